#include "tables/location_tables.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/platform.h"

// Constructed before the platform calls the entry function that fills it, and
// so destroyed after the entry function's detach call.
VANTELRIC_CONSTRUCT_BEFORE_ATTACH LocationTableStore LocationTables;

LocationTableStore::~LocationTableStore() {
  if (!TeardownMayFree()) return;
  ProvinceTable.clear();
  index.~LocationIndex();
  CityTable.~vector();
  ProvinceTable.~vector();
}

namespace {

constexpr std::uint32_t kRowBits = 0xFFFFFFFFU;

// Sorts 8-byte keys by their upper half alone, keeping the order of equal
// upper halves: a radix sort, three passes of 11 bits from the lowest up,
// each stable. Faster than std::sort, which compares and swaps about
// log2(rows) times per key.
void SortByUpperHalf(std::vector<std::uint64_t>& keys) {
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::vector<std::uint64_t> sorted(keys.size());
  std::vector<std::size_t> next(kDigits);
  for (int shift = 32; shift < 64; shift += kDigitBits) {
    std::fill(next.begin(), next.end(), 0);
    for (const std::uint64_t key : keys) ++next[(key >> shift) & (kDigits - 1)];
    std::size_t place = 0;
    for (std::size_t& slot : next) place += std::exchange(slot, place);
    for (const std::uint64_t key : keys) sorted[next[(key >> shift) & (kDigits - 1)]++] = key;
    keys.swap(sorted);
  }
}

// Asks for the memory of an object ahead of its use. GCC and Clang have a way
// to say so; elsewhere the moves that need it simply wait for it.
template <typename T>
void Prefetch(const T& object) {
#if defined(__GNUC__)
  const char* const bytes = reinterpret_cast<const char*>(&object);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + sizeof(T) - 1);
#else
  static_cast<void>(object);
#endif
}

// Sorts by sorting one 8-byte key per row (its start, then its place) and then
// moving each record once into its place. std::sort on the records themselves
// moves every record about log2(rows) times, names and all.
template <typename Range>
void SortByStart(std::vector<Range>& table) {
  std::vector<std::uint64_t> keys(table.size());
  for (std::size_t row = 0; row < table.size(); ++row) {
    keys[row] = (std::uint64_t{interval_map_geometry::InSignedOrder(table[row].start)} << 32) | row;
  }
  SortByUpperHalf(keys);
  auto source = [&keys](std::size_t row) { return static_cast<std::size_t>(keys[row] & kRowBits); };
  // Row `to` takes the record now at source(to). Each cycle of that
  // permutation is followed once; a placed row's key is set to name itself
  // as its source, which marks it done. The records come from all over the
  // table, so the one needed some steps ahead on the cycle is asked for
  // early: waiting for each in turn took most of the sort's time.
  constexpr int kStepsAhead = 8;
  for (std::size_t first = 0; first < keys.size(); ++first) {
    if (source(first) == first) continue;
    Range held = std::move(table[first]);
    std::size_t ahead = first;
    for (int step = 0; step < kStepsAhead; ++step) ahead = source(ahead);
    std::size_t to = first;
    for (;;) {
      ahead = source(ahead);
      Prefetch(table[ahead]);
      const std::size_t from = source(to);
      keys[to] = to;
      if (from == first) break;
      table[to] = std::move(table[from]);
      to = from;
    }
    table[to] = std::move(held);
  }
}

// The names of a row, as one key: a view of each, valid while the table is.
std::string_view NamesOf(const ProvinceRange& row) { return row.province; }
std::pair<std::string_view, std::string_view> NamesOf(const CityRange& row) {
  return {row.province, row.city};
}

struct NamesHash {
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>()(name);
  }
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& names) const {
    return (*this)(names.first) * 31 + (*this)(names.second);
  }
};

// Numbers the distinct names of a table's rows from 1 on, and keeps the
// first row met with each.
template <typename Range>
struct NameNumbers {
  std::unordered_map<decltype(NamesOf(std::declval<const Range&>())), std::uint32_t, NamesHash>
      numbers;
  std::vector<const Range*> rows = {nullptr};  // by number; 0 stands for no row
  std::uint32_t last = 0;                      // neighbouring rows mostly share their names

  std::uint32_t NumberOf(const Range& row) {
    if (last != 0 && NamesOf(*rows[last]) == NamesOf(row)) return last;
    const auto [at, added] = numbers.emplace(NamesOf(row), static_cast<std::uint32_t>(rows.size()));
    if (added) rows.push_back(&row);
    last = at->second;
    return last;
  }
};

// From `start` on, up to the next segment's start, one table's answer: the
// names numbered `names`, or 0 where no row holds the address.
struct TableSegment {
  Address start = 0;
  std::uint32_t names = 0;
};

// One table's answer for every address, by the rule of the lookups: the
// candidate for a key is the last row whose start is not above it, which
// among rows of equal starts is the last of them in the sorted table; the
// candidate holds the key unless the key is above its end. So from its start
// on, up to the next row's start, a row answers for the addresses up to its
// end, and nothing holds the rest; a row whose end is below its start holds
// nothing. A segment that starts where the one before did replaces it,
// which leaves of rows with equal starts the last. The segments are in order
// of start, the first at the lowest address.
template <typename Range, typename NumberOf>
std::vector<TableSegment> TableSegments(const std::vector<Range>& sorted, NumberOf number_of) {
  std::vector<TableSegment> segments;
  segments.reserve(2 * sorted.size() + 1);
  segments.push_back({INT32_MIN, 0});
  auto add = [&segments](std::int64_t start, std::uint32_t names) {
    if (segments.back().start == start) {
      segments.back().names = names;
    } else {
      segments.push_back({static_cast<Address>(start), names});
    }
  };
  constexpr std::int64_t kPastTheEnd = std::int64_t{INT32_MAX} + 1;
  for (std::size_t row = 0; row < sorted.size(); ++row) {
    const Range& range = sorted[row];
    const std::int64_t next = row + 1 < sorted.size() ? sorted[row + 1].start : kPastTheEnd;
    const bool holds_any = range.end >= range.start;
    add(range.start, holds_any ? number_of(range) : 0);
    if (holds_any && std::int64_t{range.end} + 1 < next) add(std::int64_t{range.end} + 1, 0);
  }
  return segments;
}

// Calls `each(start, a, b)` at every address where either list's answer
// changes, with both answers from there on, in order of address. Both lists
// start at the lowest address.
template <typename Each>
void MergeSegments(const std::vector<TableSegment>& a_list, const std::vector<TableSegment>& b_list,
                   Each each) {
  std::size_t a = 0;
  std::size_t b = 0;
  std::uint32_t a_names = 0;
  std::uint32_t b_names = 0;
  while (a < a_list.size() || b < b_list.size()) {
    const bool a_first =
        b == b_list.size() || (a < a_list.size() && a_list[a].start <= b_list[b].start);
    const Address start = a_first ? a_list[a].start : b_list[b].start;
    if (a < a_list.size() && a_list[a].start == start) a_names = a_list[a++].names;
    if (b < b_list.size() && b_list[b].start == start) b_names = b_list[b++].names;
    each(start, a_names, b_names);
  }
}

PackedName Packed(const std::string& name) {
  PackedName packed;
  if (name.size() > kPackedNameRoom) {
    packed.size = kLongName;
    return packed;
  }
  std::copy(name.begin(), name.end(), packed.bytes.begin());
  packed.size = static_cast<std::uint8_t>(name.size());
  return packed;
}

}  // namespace

void SortTable(std::vector<ProvinceRange>& table) { SortByStart(table); }

void SortTable(std::vector<CityRange>& table) { SortByStart(table); }

LocationIndex BuildLocationIndex(const std::vector<ProvinceRange>& provinces,
                                 const std::vector<CityRange>& cities) {
  NameNumbers<ProvinceRange> province_names;
  NameNumbers<CityRange> city_names;
  const std::vector<TableSegment> province_segments = TableSegments(
      provinces, [&](const ProvinceRange& row) { return province_names.NumberOf(row); });
  const std::vector<TableSegment> city_segments =
      TableSegments(cities, [&](const CityRange& row) { return city_names.NumberOf(row); });

  // Ids in the order the pairs of answers are first met, from the lowest
  // address on; 0 for the pair of no row in either table.
  std::unordered_map<std::uint64_t, IntervalPayload> ids = {{0, 0}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> numbers_of_id = {{0, 0}};
  std::vector<IntervalSegment> segments;
  segments.reserve(std::max(province_segments.size(), city_segments.size()) + 1);
  MergeSegments(province_segments, city_segments,
                [&](Address start, std::uint32_t province, std::uint32_t city) {
                  const std::uint64_t pair = (std::uint64_t{province} << 32) | city;
                  auto at = ids.find(pair);
                  if (at == ids.end()) {
                    at =
                        ids.emplace(pair, static_cast<IntervalPayload>(numbers_of_id.size())).first;
                    numbers_of_id.emplace_back(province, city);
                  }
                  if (segments.empty() || segments.back().payload != at->second) {
                    segments.push_back({start, at->second});
                  }
                });

  LocationIndex index;
  index.ids = BuildIntervalMap(segments);
  index.answers.resize(numbers_of_id.size());
  bool any_long = false;
  for (std::size_t id = 0; id < numbers_of_id.size(); ++id) {
    const auto [province, city] = numbers_of_id[id];
    IndexedAnswer& answer = index.answers[id];
    answer.province_found = province != 0;
    answer.city_found = city != 0;
    if (answer.province_found) answer.province = Packed(province_names.rows[province]->province);
    if (answer.city_found) {
      answer.city_province = Packed(city_names.rows[city]->province);
      answer.city = Packed(city_names.rows[city]->city);
    }
    any_long = any_long || answer.province.size == kLongName ||
               answer.city_province.size == kLongName || answer.city.size == kLongName;
  }
  if (any_long) {
    index.whole_names.resize(numbers_of_id.size());
    for (std::size_t id = 0; id < numbers_of_id.size(); ++id) {
      const auto [province, city] = numbers_of_id[id];
      WholeNames& whole = index.whole_names[id];
      if (province != 0) whole.province = province_names.rows[province]->province;
      if (city != 0) {
        whole.city_province = city_names.rows[city]->province;
        whole.city = city_names.rows[city]->city;
      }
    }
  }
  return index;
}

void IndexLocationTables() {
  LocationTables.index = BuildLocationIndex(LocationTables.ProvinceTable, LocationTables.CityTable);
}
