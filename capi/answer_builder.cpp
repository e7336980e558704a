#include "capi/answer_builder.h"

#include <iconv.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <tuple>
#include <utility>

#include "capi/answer_data.h"
#include "capi/gbk_to_utf8.h"
#include "lookup/lookup.h"
#include "tables/address.h"
#include "tables/interval_map.h"
#include "tables/location_tables.h"
#include "tables/range_text.h"
#include "tables/ranges.h"
#include "vantelric_c.h"

namespace {

using answer_data::AnswerRecord;
using answer_data::Header;
using answer_data::Ipv6Piece;

__extension__ typedef unsigned __int128 Bits128;

constexpr Bits128 kAllOnes128 = ~Bits128{0};

Bits128 Make128(std::uint64_t high, std::uint64_t low) { return Bits128{high} << 64 | low; }

// One answer, its names in GBK.
struct Answer {
  int region_result = VANTELRIC_FOUND;
  std::string region;
  int city_result = VANTELRIC_FOUND;
  std::string city;
  int carrier_result = VANTELRIC_FOUND;
  std::string carrier;

  auto Key() const {
    return std::tie(region_result, region, city_result, city, carrier_result, carrier);
  }
  bool operator<(const Answer& other) const { return Key() < other.Key(); }
};

// The distinct answers, numbered in the order they are first met.
struct AnswerIds {
  std::vector<Answer> answers;
  std::map<Answer, std::uint32_t> ids;

  std::uint32_t IdOf(const Answer& answer) {
    const auto [at, added] = ids.emplace(answer, static_cast<std::uint32_t>(answers.size()));
    if (added) answers.push_back(answer);
    return at->second;
  }
};

// Where a table's answer changes, in signed order: from `start` on, up to the
// next cut, the addresses are held by row `row` of the sorted table, or by
// none (-1). The first cut is at the lowest address.
struct Cut {
  Address start = 0;
  std::int64_t row = -1;
};

// The cuts of a table sorted by SortTable, by the rule of the lookups: the
// last row whose start is not above the address holds it unless the address
// is above its end; no earlier row is considered.
template <typename Range>
std::vector<Cut> CutsOf(const std::vector<Range>& rows) {
  std::vector<Cut> cuts{{INT32_MIN, -1}};
  auto add = [&cuts](Address start, std::int64_t row) {
    if (cuts.back().start == start) {
      cuts.back().row = row;
    } else {
      cuts.push_back({start, row});
    }
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t start = rows[i].start;
    const std::int64_t end = rows[i].end;
    const std::int64_t next =
        i + 1 < rows.size() ? std::int64_t{rows[i + 1].start} : std::int64_t{INT32_MAX} + 1;
    if (end < start) {
      add(rows[i].start, -1);
      continue;
    }
    add(rows[i].start, static_cast<std::int64_t>(i));
    if (end + 1 < next) add(static_cast<Address>(end + 1), -1);
  }
  return cuts;
}

// The three tables' cuts walked together: the answer from each cut of any of
// them on.
struct Ipv4Segment {
  Address start = 0;
  std::uint32_t id = 0;
};

std::vector<Ipv4Segment> MergedSegments(const std::vector<ProvinceRange>& provinces,
                                        const std::vector<CityRange>& cities,
                                        const std::vector<ProvinceRange>& carriers,
                                        AnswerIds& ids) {
  const std::vector<Cut> tables[3] = {CutsOf(provinces), CutsOf(cities), CutsOf(carriers)};
  std::vector<Address> starts;
  for (const std::vector<Cut>& cuts : tables) {
    for (const Cut& cut : cuts) starts.push_back(cut.start);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::size_t at[3] = {0, 0, 0};
  std::vector<Ipv4Segment> segments;
  for (const Address start : starts) {
    for (int table = 0; table < 3; ++table) {
      while (at[table] + 1 < tables[table].size() && tables[table][at[table] + 1].start <= start) {
        ++at[table];
      }
    }
    const std::int64_t province = tables[0][at[0]].row;
    const std::int64_t city = tables[1][at[1]].row;
    const std::int64_t carrier = tables[2][at[2]].row;
    Answer answer;
    if (province >= 0) {
      answer.region = provinces[static_cast<std::size_t>(province)].province;
    } else {
      answer.region_result = VANTELRIC_NOT_FOUND;
      answer.region = kOverseasName;
    }
    if (city >= 0) {
      answer.city = cities[static_cast<std::size_t>(city)].city;
    } else {
      answer.city_result = VANTELRIC_NOT_FOUND;
    }
    if (carrier >= 0) {
      answer.carrier = carriers[static_cast<std::size_t>(carrier)].province;
    } else {
      answer.carrier_result = VANTELRIC_NOT_FOUND;
    }
    const std::uint32_t id = ids.IdOf(answer);
    if (segments.empty() || segments.back().id != id) segments.push_back({start, id});
  }
  return segments;
}

// The runs of the segments in ascending unsigned order of address: the
// widest ranges whose addresses share an answer, by their first addresses.
struct Run {
  std::uint32_t first = 0;
  std::uint32_t id = 0;
};

std::vector<Run> RunsOf(const std::vector<Ipv4Segment>& segments) {
  // Each segment reaches up to the next one's start, in signed order; the
  // one that holds 255.255.255.255 goes on at 0.0.0.0.
  std::vector<Run> pieces;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::int64_t start = i == 0 ? INT32_MIN : segments[i].start;
    const std::int64_t end =
        i + 1 < segments.size() ? std::int64_t{segments[i + 1].start} - 1 : std::int64_t{INT32_MAX};
    pieces.push_back({static_cast<std::uint32_t>(start), segments[i].id});
    if (start < 0 && end >= 0) pieces.push_back({0, segments[i].id});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const Run& a, const Run& b) { return a.first < b.first; });
  std::vector<Run> runs;
  for (const Run& piece : pieces) {
    if (runs.empty() || runs.back().id != piece.id) runs.push_back(piece);
  }
  return runs;
}

// One range of the IPv6 text.
struct Ipv6Range {
  Bits128 first = 0;
  Bits128 last = 0;
  std::uint32_t id = 0;
};

std::string LineError(std::size_t line, const std::string& what) {
  return "IPv6 ranges, line " + std::to_string(line) + ": " + what;
}

// The ranges of the IPv6 text: lines of exactly five TAB-separated fields
// (first, last, region, city, carrier), ending at CR LF, LF or CR; empty
// lines are skipped. The ranges must ascend without overlapping.
bool ReadIpv6Ranges(std::string_view text, AnswerIds& ids, std::vector<Ipv6Range>& ranges,
                    std::string& error) {
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end);
    if (text.starts_with("\r\n")) {
      text.remove_prefix(2);
    } else if (!text.empty()) {
      text.remove_prefix(1);
    }
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (fields.size() != 5) {
      error = LineError(number, std::to_string(fields.size()) + " fields, not 5");
      return false;
    }
    Ipv6Address first;
    Ipv6Address last;
    if (!ReadIpv6(fields[0], first) || !ReadIpv6(fields[1], last)) {
      error = LineError(number, "an address that is not an IPv6 address");
      return false;
    }
    Ipv6Range range{Make128(first.high, first.low), Make128(last.high, last.low), 0};
    if (range.last < range.first) {
      error = LineError(number, "the last address is below the first");
      return false;
    }
    if (!ranges.empty() && range.first <= ranges.back().last) {
      error = LineError(number, "overlaps or comes before the range before it");
      return false;
    }
    if (fields[2].empty()) {
      error = LineError(number, "no region");
      return false;
    }
    Answer answer;
    answer.region = fields[2];
    answer.city = fields[3];
    answer.city_result = fields[3].empty() ? VANTELRIC_NOT_FOUND : VANTELRIC_FOUND;
    answer.carrier = fields[4];
    answer.carrier_result = fields[4].empty() ? VANTELRIC_NOT_FOUND : VANTELRIC_FOUND;
    range.id = ids.IdOf(answer);
    ranges.push_back(range);
  }
  return true;
}

// The IPv6 blocks that carry an IPv4 address, in ascending order.
struct CarrierBlock {
  Bits128 first;
  Bits128 last;
  answer_data::PieceKind kind;
};

std::vector<CarrierBlock> CarrierBlocks() {
  const Bits128 mapped = Make128(0, 0x0000FFFF00000000U);
  const Bits128 nat64 = Make128(0x0064FF9B00000000U, 0);
  const Bits128 teredo = Make128(0x2001000000000000U, 0);
  const Bits128 six_to_four = Make128(0x2002000000000000U, 0);
  return {
      {mapped, mapped | 0xFFFFFFFFU, answer_data::kPieceMapped},
      {nat64, nat64 | 0xFFFFFFFFU, answer_data::kPieceNat64},
      {teredo, teredo | (kAllOnes128 >> 32), answer_data::kPieceTeredo},
      {six_to_four, six_to_four | (kAllOnes128 >> 16), answer_data::kPiece6to4},
  };
}

// The IPv6 space in pieces: the IPv6 ranges, the gaps between them (answered
// by `gap_id`), and the blocks that carry an IPv4 address laid over both.
// Neighbouring pieces with the same answer are one.
std::vector<Ipv6Piece> PiecesOf(const std::vector<Ipv6Range>& ranges, std::uint32_t gap_id) {
  struct Span {
    Bits128 first;
    Bits128 last;
    std::uint32_t id;
  };
  // The ranges and the gaps between them, covering the whole space.
  std::vector<Span> spans;
  Bits128 next = 0;
  bool space_left = true;
  for (const Ipv6Range& range : ranges) {
    if (range.first > next) spans.push_back({next, range.first - 1, gap_id});
    spans.push_back({range.first, range.last, range.id});
    space_left = range.last != kAllOnes128;
    next = range.last + 1;
  }
  if (space_left) spans.push_back({next, kAllOnes128, gap_id});

  std::vector<Ipv6Piece> pieces;
  auto add = [&pieces](Bits128 first, std::uint32_t kind, std::uint32_t id) {
    if (!pieces.empty() && pieces.back().kind == kind && pieces.back().id == id) return;
    pieces.push_back(
        {static_cast<std::uint64_t>(first >> 64), static_cast<std::uint64_t>(first), kind, id});
  };
  const std::vector<CarrierBlock> blocks = CarrierBlocks();
  for (const Span& span : spans) {
    Bits128 from = span.first;
    bool done = false;
    for (const CarrierBlock& block : blocks) {
      if (block.last < from || block.first > span.last) continue;
      if (block.first > from) add(from, answer_data::kPieceAnswer, span.id);
      add(std::max(block.first, from), block.kind, 0);
      if (block.last >= span.last) {
        done = true;
        break;
      }
      from = block.last + 1;
    }
    if (!done) add(from, answer_data::kPieceAnswer, span.id);
  }
  return pieces;
}

// The names, each once and zero-terminated, in the order first met.
struct Names {
  std::string bytes;
  std::map<std::string, std::uint32_t> places;

  std::uint32_t PlaceOf(const std::string& name) {
    const auto [at, added] = places.emplace(name, static_cast<std::uint32_t>(bytes.size()));
    if (added) {
      bytes += name;
      bytes += '\0';
    }
    return at->second;
  }
};

// The block being written: parts appended at offsets aligned for them.
struct Block {
  std::vector<unsigned char> bytes;

  std::uint64_t Append(const void* data, std::size_t size, std::size_t alignment) {
    while (bytes.size() % alignment != 0) bytes.push_back(0);
    const std::uint64_t offset = bytes.size();
    const auto* from = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), from, from + size);
    return offset;
  }

  template <typename T>
  std::uint64_t AppendAll(std::span<const T> items) {
    return Append(items.data(), items.size_bytes(), alignof(T) < 8 ? 8 : alignof(T));
  }
};

}  // namespace

std::vector<unsigned char> BuildAnswerData(const AnswerSources& sources, std::string& error) {
  std::vector<ProvinceRange> provinces;
  AppendProvinceRowsInPlace(sources.province_text, provinces);
  SortTable(provinces);
  std::vector<CityRange> cities;
  AppendCityRowsInPlace(sources.city_text, cities);
  SortTable(cities);
  std::vector<ProvinceRange> carriers;
  AppendProvinceRowsInPlace(sources.carrier_text, carriers);
  SortTable(carriers);

  AnswerIds ids;
  Answer not_an_address{VANTELRIC_NOT_AN_ADDRESS, "", VANTELRIC_NOT_AN_ADDRESS, "",
                        VANTELRIC_NOT_AN_ADDRESS, ""};
  Answer no_data{VANTELRIC_NO_DATA, "", VANTELRIC_NO_DATA, "", VANTELRIC_NO_DATA, ""};
  ids.IdOf(not_an_address);
  ids.IdOf(no_data);
  const std::vector<Ipv4Segment> segments = MergedSegments(provinces, cities, carriers, ids);
  const std::vector<Run> runs = RunsOf(segments);

  std::vector<Ipv6Range> ipv6_ranges;
  if (!ReadIpv6Ranges(sources.ipv6_text, ids, ipv6_ranges, error)) return {};
  // Where IPv6 ranges were given, an address none holds is a miss, as an
  // IPv4 address is; without any, its answer is unknown.
  const Answer miss{
      VANTELRIC_NOT_FOUND, kOverseasName, VANTELRIC_NOT_FOUND, "", VANTELRIC_NOT_FOUND, ""};
  const std::uint32_t gap_id = ipv6_ranges.empty() ? answer_data::kNoDataId : ids.IdOf(miss);
  const std::vector<Ipv6Piece> pieces = PiecesOf(ipv6_ranges, gap_id);
  if (ids.answers.size() - 1 > answer_data::kLargestId) {
    error = "the range texts give " + std::to_string(ids.answers.size()) +
            " distinct answers, more than ids number";
    return {};
  }

  // The map of every IPv4 address to its id.
  std::vector<IntervalSegment> map_segments;
  for (const Ipv4Segment& segment : segments) map_segments.push_back({segment.start, segment.id});
  const IntervalMap map = BuildIntervalMap(map_segments);

  // The runs' first addresses, and for each block of addresses the number of
  // runs that start below it.
  std::vector<std::uint32_t> run_firsts;
  for (const Run& run : runs) run_firsts.push_back(run.first);
  std::vector<std::uint32_t> run_blocks(answer_data::kRunBlocks + 1);
  for (std::size_t block = 0; block <= answer_data::kRunBlocks; ++block) {
    const std::uint64_t block_first = std::uint64_t{block} << (32 - answer_data::kRunBlockBits);
    run_blocks[block] = static_cast<std::uint32_t>(
        std::lower_bound(run_firsts.begin(), run_firsts.end(), block_first,
                         [](std::uint32_t a, std::uint64_t b) { return a < b; }) -
        run_firsts.begin());
  }

  // The names in both encodings.
  const iconv_t to_utf8 = iconv_open("UTF-8", "GBK");
  if (to_utf8 == reinterpret_cast<iconv_t>(-1)) {
    error = "this system's iconv cannot convert GBK to UTF-8";
    return {};
  }
  Names names;
  std::vector<AnswerRecord> records[2];
  for (const Answer& answer : ids.answers) {
    for (const int encoding : {VANTELRIC_UTF8, VANTELRIC_GBK}) {
      auto place = [&](const std::string& gbk, std::uint32_t& at, std::uint8_t& size) {
        const std::string name = encoding == VANTELRIC_GBK ? gbk : GbkToUtf8(to_utf8, gbk);
        if (name.size() + 1 > VANTELRIC_ANSWER_SIZE_MAX) {
          error = "a name of " + std::to_string(name.size()) +
                  " bytes, longer than an answer buffer holds";
          return false;
        }
        at = names.PlaceOf(name);
        size = static_cast<std::uint8_t>(name.size());
        return true;
      };
      AnswerRecord record{};
      if (!place(answer.region, record.region, record.region_size) ||
          !place(answer.city, record.city, record.city_size) ||
          !place(answer.carrier, record.carrier, record.carrier_size)) {
        iconv_close(to_utf8);
        return {};
      }
      record.region_result = static_cast<std::uint8_t>(answer.region_result);
      record.city_result = static_cast<std::uint8_t>(answer.city_result);
      record.carrier_result = static_cast<std::uint8_t>(answer.carrier_result);
      records[encoding].push_back(record);
    }
  }
  iconv_close(to_utf8);

  Block block;
  Header header{};
  std::memcpy(header.magic, answer_data::kMagic, sizeof header.magic);
  header.format_version = answer_data::kFormatVersion;
  block.Append(&header, sizeof header, 8);
  header.answer_count = static_cast<std::uint32_t>(ids.answers.size());
  header.map_payload_bound = map.payload_bound;
  header.map_third_first = map.third_first;
  if (!map.narrow.empty()) {
    header.map_offset = block.AppendAll(std::span<const std::uint16_t>(map.narrow));
    header.map_count = map.narrow.size();
  } else {
    header.map_wide = 1;
    header.map_offset = block.AppendAll(std::span<const std::uint32_t>(map.wide));
    header.map_count = map.wide.size();
  }
  header.run_offset = block.AppendAll(std::span<const std::uint32_t>(run_firsts));
  header.run_count = run_firsts.size();
  header.run_block_offset = block.AppendAll(std::span<const std::uint32_t>(run_blocks));
  header.piece_offset = block.AppendAll(std::span<const Ipv6Piece>(pieces));
  header.piece_count = pieces.size();
  std::vector<std::uint64_t> piece_highs;
  for (const Ipv6Piece& piece : pieces) piece_highs.push_back(piece.first_high);
  std::vector<std::uint32_t> piece_blocks(answer_data::kPieceBlocks + 1);
  for (std::size_t at = 0; at <= answer_data::kPieceBlocks; ++at) {
    const Bits128 block_first = Bits128{at} << (128 - answer_data::kPieceBlockBits);
    piece_blocks[at] = static_cast<std::uint32_t>(
        std::lower_bound(pieces.begin(), pieces.end(), block_first,
                         [](const Ipv6Piece& piece, Bits128 first) {
                           return Make128(piece.first_high, piece.first_low) < first;
                         }) -
        pieces.begin());
  }
  header.piece_high_offset = block.AppendAll(std::span<const std::uint64_t>(piece_highs));
  header.piece_block_offset = block.AppendAll(std::span<const std::uint32_t>(piece_blocks));
  header.ipv6_range_count = ipv6_ranges.size();
  for (const int encoding : {VANTELRIC_UTF8, VANTELRIC_GBK}) {
    header.answer_offset[encoding] =
        block.AppendAll(std::span<const AnswerRecord>(records[encoding]));
  }
  header.name_offset = block.Append(names.bytes.data(), names.bytes.size(), 8);
  header.name_size = names.bytes.size();
  std::memcpy(block.bytes.data(), &header, sizeof header);
  return std::move(block.bytes);
}
