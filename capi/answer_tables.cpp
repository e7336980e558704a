#include "answer_tables.h"

#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "capi/gbk_to_utf8.h"
#include "lookup/lookup.h"

namespace {

// From `start` on, up to the next segment's start, one table's answer: the
// name numbered `name` (by NameNumbers), or 0 when no row holds the address.
struct TableSegment {
  Address start = 0;
  std::uint32_t name = 0;
};

// Numbers the distinct names of one table's answers from 1 on.
struct NameNumbers {
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::vector<std::string> names = {std::string()};  // by number; 0 stands for no row
  std::uint32_t last = 0;                            // neighbouring rows mostly share their names

  std::uint32_t NumberOf(const std::string& name) {
    if (last != 0 && names[last] == name) return last;
    auto at = numbers.find(name);
    if (at == numbers.end()) {
      at = numbers.emplace(name, static_cast<std::uint32_t>(names.size())).first;
      names.push_back(name);
    }
    last = at->second;
    return last;
  }
};

// One table's answer for every address, by the search rule: the candidate
// for a key is the last row whose start is not above it, which among rows of
// equal starts is the last of them in the sorted table; the candidate holds
// the key unless the key is above its end. So from its start on, up to the
// next row's start, a row answers for the addresses up to its end, and
// nothing holds the rest; a row whose end is below its start holds nothing.
// A segment that starts where the one before did replaces it, which leaves
// of rows with equal starts the last. The segments are in order of start,
// the first at the lowest address.
template <typename Range, typename NameOf>
std::vector<TableSegment> TableSegments(const std::vector<Range>& sorted, NameNumbers& numbers,
                                        NameOf name_of) {
  std::vector<TableSegment> segments;
  segments.reserve(2 * sorted.size() + 1);
  segments.push_back({INT32_MIN, 0});
  auto add = [&segments](std::int64_t start, std::uint32_t name) {
    if (segments.back().start == start) {
      segments.back().name = name;
    } else {
      segments.push_back({static_cast<Address>(start), name});
    }
  };
  constexpr std::int64_t kPastTheEnd = std::int64_t{INT32_MAX} + 1;
  for (std::size_t row = 0; row < sorted.size(); ++row) {
    const Range& range = sorted[row];
    const std::int64_t next = row + 1 < sorted.size() ? sorted[row + 1].start : kPastTheEnd;
    const bool holds_any = range.end >= range.start;
    add(range.start, holds_any ? numbers.NumberOf(name_of(range)) : 0);
    if (holds_any && std::int64_t{range.end} + 1 < next) add(std::int64_t{range.end} + 1, 0);
  }
  return segments;
}

// Calls `each(start, region, city)` at every address where either table's
// answer changes, with both answers from there on, in order of address.
// Both lists start at the lowest address.
template <typename Each>
void Merge(const std::vector<TableSegment>& regions, const std::vector<TableSegment>& cities,
           Each each) {
  std::size_t r = 0;
  std::size_t c = 0;
  std::uint32_t region = 0;
  std::uint32_t city = 0;
  while (r < regions.size() || c < cities.size()) {
    const bool region_first =
        c == cities.size() || (r < regions.size() && regions[r].start <= cities[c].start);
    const Address start = region_first ? regions[r].start : cities[c].start;
    if (r < regions.size() && regions[r].start == start) region = regions[r++].name;
    if (c < cities.size() && cities[c].start == start) city = cities[c++].name;
    each(start, region, city);
  }
}

// The names the answers point to, each kept once: first gathered with their
// places, then laid out in one block whose storage stays where it is.
struct NameBlock {
  std::string bytes;
  std::unordered_map<std::string, std::size_t> places;

  std::size_t PlaceOf(const std::string& name) {
    const auto [at, added] = places.emplace(name, bytes.size());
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
};

PlacedAnswer Placed(NameBlock& block, const std::string& region, int region_result,
                    const std::string& city, int city_result, unsigned id) {
  PlacedAnswer placed;
  placed.region = block.PlaceOf(region);
  placed.city = block.PlaceOf(city);
  placed.entry.answer.region_result = region_result;
  placed.entry.answer.city_result = city_result;
  placed.entry.answer.id = id;
  placed.entry.region_size = static_cast<std::uint32_t>(region.size());
  placed.entry.city_size = static_cast<std::uint32_t>(city.size());
  return placed;
}

}  // namespace

AnswerTables BuildAnswerTables(const std::vector<ProvinceRange>& provinces,
                               const std::vector<CityRange>& cities, iconv_t to_utf8) {
  NameNumbers region_names;
  NameNumbers city_names;
  const std::vector<TableSegment> regions =
      TableSegments(provinces, region_names,
                    [](const ProvinceRange& row) -> const std::string& { return row.province; });
  const std::vector<TableSegment> city_segments = TableSegments(
      cities, city_names, [](const CityRange& row) -> const std::string& { return row.city; });

  // Ids in the order the answers are first met, from the lowest address on;
  // neighbouring segments with the same answer become one.
  std::unordered_map<std::uint64_t, IntervalPayload> ids;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> answer_of_id = {{0, 0}};
  std::vector<IntervalSegment> segments;
  segments.reserve(regions.size() + city_segments.size());
  Merge(regions, city_segments, [&](Address start, std::uint32_t region, std::uint32_t city) {
    const std::uint64_t answer = (std::uint64_t{region} << 32) | city;
    auto at = ids.find(answer);
    if (at == ids.end()) {
      if (answer_of_id.size() > kLargestAnswerId) {
        throw std::length_error("the range texts give more distinct answers than ids can number");
      }
      at = ids.emplace(answer, static_cast<IntervalPayload>(answer_of_id.size())).first;
      answer_of_id.emplace_back(region, city);
    }
    if (segments.empty() || segments.back().payload != at->second) {
      segments.push_back({start, at->second});
    }
  });

  AnswerTables tables;
  tables.ids = BuildIntervalMap(segments);
  const bool utf8 = to_utf8 != reinterpret_cast<iconv_t>(-1);
  NameBlock block;
  std::vector<PlacedAnswer> placed[2];
  for (const int encoding : {VANTELRIC_GBK, VANTELRIC_UTF8}) {
    if (encoding == VANTELRIC_UTF8 && !utf8) continue;
    auto in_encoding = [&](const std::string& gbk) {
      return encoding == VANTELRIC_UTF8 ? GbkToUtf8(to_utf8, gbk) : gbk;
    };
    placed[encoding].push_back(
        Placed(block, "", VANTELRIC_NOT_AN_ADDRESS, "", VANTELRIC_NOT_AN_ADDRESS, kNotAnAddressId));
    for (std::size_t id = 1; id < answer_of_id.size(); ++id) {
      const auto [region, city] = answer_of_id[id];
      placed[encoding].push_back(Placed(
          block, in_encoding(region != 0 ? region_names.names[region] : kOverseasName),
          region != 0 ? VANTELRIC_FOUND : VANTELRIC_NOT_FOUND, in_encoding(city_names.names[city]),
          city != 0 ? VANTELRIC_FOUND : VANTELRIC_NOT_FOUND, static_cast<unsigned>(id)));
    }
  }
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
