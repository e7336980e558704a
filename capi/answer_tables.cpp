#include "answer_tables.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "capi/gbk_to_utf8.h"
#include "lookup/lookup.h"
#include "tables/location_tables.h"

namespace {

// The names the answers point to, each kept once: first gathered with their
// places, then laid out in one block whose storage stays where it is.
struct NameBlock {
  std::string bytes;
  std::unordered_map<std::string, std::size_t> places;

  std::size_t PlaceOf(std::string_view name) {
    const auto [at, added] = places.emplace(std::string(name), bytes.size());
    if (added) {
      bytes += name;
      bytes += '\0';
    }
    return at->second;
  }
};

// An answer being put together: its names by place in the NameBlock.
struct PlacedAnswer {
  std::size_t region = 0;
  std::size_t city = 0;
  AnswerEntry entry;

  // What tells answers apart: the places of their names (one per distinct
  // name) and their results.
  bool operator==(const PlacedAnswer& other) const {
    return region == other.region && city == other.city &&
           entry.answer.region_result == other.entry.answer.region_result &&
           entry.answer.city_result == other.entry.answer.city_result;
  }
};

struct PlacedAnswerHash {
  std::size_t operator()(const PlacedAnswer& answer) const {
    const std::size_t results = static_cast<std::size_t>(answer.entry.answer.region_result * 8 +
                                                         answer.entry.answer.city_result);
    return std::hash<std::size_t>()((answer.region * 0x9E3779B97F4A7C15U) ^ (answer.city << 4) ^
                                    results);
  }
};

PlacedAnswer Placed(NameBlock& block, std::string_view region, int region_result,
                    std::string_view city, int city_result) {
  PlacedAnswer placed;
  placed.region = block.PlaceOf(region);
  placed.city = block.PlaceOf(city);
  placed.entry.answer.region_result = region_result;
  placed.entry.answer.city_result = city_result;
  placed.entry.region_size = static_cast<std::uint32_t>(region.size());
  placed.entry.city_size = static_cast<std::uint32_t>(city.size());
  return placed;
}

// The answer this interface gives for the index's answer `id`: the region as
// SearchProvince gives it (the miss answer when no row holds the address),
// the city as SearchCity does (empty when none holds it), in GBK.
PlacedAnswer PlacedIndexAnswer(NameBlock& block, const LocationIndex& index, std::size_t id) {
  const IndexedAnswer& answer = index.answers[id];
  auto name = [&](const PackedName& packed, std::string WholeNames::*whole) -> std::string_view {
    if (packed.size == kLongName) return index.whole_names[id].*whole;
    return std::string_view(packed.bytes.data(), packed.size);
  };
  return Placed(block,
                answer.province_found ? name(answer.province, &WholeNames::province)
                                      : std::string_view(kOverseasName),
                answer.province_found ? VANTELRIC_FOUND : VANTELRIC_NOT_FOUND,
                answer.city_found ? name(answer.city, &WholeNames::city) : std::string_view(),
                answer.city_found ? VANTELRIC_FOUND : VANTELRIC_NOT_FOUND);
}

// The same answers in UTF-8, each name converted once.
std::vector<PlacedAnswer> InUtf8(NameBlock& block, const std::vector<PlacedAnswer>& gbk,
                                 iconv_t to_utf8) {
  std::unordered_map<std::size_t, std::pair<std::size_t, std::uint32_t>> converted;
  auto convert = [&](std::size_t place, std::uint32_t& size) {
    auto [at, added] = converted.emplace(place, std::pair<std::size_t, std::uint32_t>());
    if (added) {
      const std::string utf8 =
          GbkToUtf8(to_utf8, std::string_view(block.bytes).substr(place, size));
      at->second = {block.PlaceOf(utf8), static_cast<std::uint32_t>(utf8.size())};
    }
    size = at->second.second;
    return at->second.first;
  };
  std::vector<PlacedAnswer> utf8 = gbk;
  for (PlacedAnswer& answer : utf8) {
    answer.region = convert(answer.region, answer.entry.region_size);
    answer.city = convert(answer.city, answer.entry.city_size);
  }
  return utf8;
}

}  // namespace

AnswerTables BuildAnswerTables(const std::vector<ProvinceRange>& provinces,
                               const std::vector<CityRange>& cities, iconv_t to_utf8) {
  LocationIndex index = BuildLocationIndex(provinces, cities);

  // The index tells apart more than this interface answers (the city row's
  // province, which table found what): its ids are numbered anew, equal
  // answers sharing one, from 1 on in the order of the index's, with 0 kept
  // for "not an address".
  NameBlock block;
  std::vector<PlacedAnswer> placed[2];
  placed[VANTELRIC_GBK].push_back(
      Placed(block, "", VANTELRIC_NOT_AN_ADDRESS, "", VANTELRIC_NOT_AN_ADDRESS));
  std::unordered_map<PlacedAnswer, IntervalPayload, PlacedAnswerHash> id_of_answer;
  std::vector<IntervalPayload> id_of_index_id(index.answers.size());
  for (std::size_t index_id = 0; index_id < index.answers.size(); ++index_id) {
    const PlacedAnswer answer = PlacedIndexAnswer(block, index, index_id);
    const auto next_id = static_cast<IntervalPayload>(placed[VANTELRIC_GBK].size());
    const auto [at, added] = id_of_answer.emplace(answer, next_id);
    if (added) {
      if (next_id > kLargestAnswerId) {
        throw std::length_error("the range texts give more distinct answers than ids can number");
      }
      placed[VANTELRIC_GBK].push_back(answer);
      placed[VANTELRIC_GBK].back().entry.answer.id = next_id;
    }
    id_of_index_id[index_id] = at->second;
  }
  if (to_utf8 != reinterpret_cast<iconv_t>(-1)) {
    placed[VANTELRIC_UTF8] = InUtf8(block, placed[VANTELRIC_GBK], to_utf8);
  }

  AnswerTables tables;
  tables.ids = std::move(index.ids);
  RemapPayloads(tables.ids, id_of_index_id);
  tables.names.assign(block.bytes.begin(), block.bytes.end());
  for (const int encoding : {VANTELRIC_GBK, VANTELRIC_UTF8}) {
    for (PlacedAnswer& answer : placed[encoding]) {
      answer.entry.answer.region = tables.names.data() + answer.region;
      answer.entry.answer.city = tables.names.data() + answer.city;
      tables.entries[encoding].push_back(answer.entry);
    }
  }
  return tables;
}
