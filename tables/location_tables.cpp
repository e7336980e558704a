#include "tables/location_tables.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "tables/large_array.h"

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

// The keys of a sort: one per row of a table, in a large array of their own.
using SortKeys = std::vector<std::uint64_t, LargeArrayAllocator<std::uint64_t>>;

// Sorts 8-byte keys by their upper half alone, keeping the order of equal
// upper halves: a radix sort, three passes of 11 bits from the lowest up,
// each stable. Faster than std::sort, which compares and swaps about
// log2(rows) times per key.
void SortByUpperHalf(SortKeys& keys) {
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  SortKeys sorted(keys.size());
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
  SortKeys keys(table.size());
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

// Numbers distinct keys in the order they are first met, 0 on: a table of
// open addressing, kept at most half full, of each number and its key's
// hash. A key is told from another with the same hash by `same_as(number)`.
struct Numbering {
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = kFree;
  };
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  std::vector<Slot> slots = std::vector<Slot>(64);
  std::uint32_t count = 0;

  template <typename SameAs>
  std::uint32_t NumberOf(std::uint64_t hash, SameAs same_as) {
    std::size_t at = SlotOf(hash);
    for (; slots[at].number != kFree; at = (at + 1) & (slots.size() - 1)) {
      if (slots[at].hash == hash && same_as(slots[at].number)) return slots[at].number;
    }
    slots[at] = {hash, count};
    if (2 * ++count > slots.size()) Grow();
    return count - 1;
  }

  std::size_t SlotOf(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15U) >> 40) & (slots.size() - 1);
  }

  void Grow() {
    std::vector<Slot> old(2 * slots.size());
    old.swap(slots);
    for (const Slot& slot : old) {
      if (slot.number == kFree) continue;
      std::size_t at = SlotOf(slot.hash);
      while (slots[at].number != kFree) at = (at + 1) & (slots.size() - 1);
      slots[at] = slot;
    }
  }
};

// A hash of a name from its size and its first and last 8 bytes (fewer for a
// shorter one), read in words: enough to tell apart the few hundred names of
// a table; names that share them are told apart by comparing them.
std::uint64_t NameHash(const std::string& name, std::uint64_t hash = 0) {
  const char* const bytes = name.data();
  const std::size_t size = name.size();
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (size >= 8) {
    std::memcpy(&first, bytes, 8);
    std::memcpy(&last, bytes + size - 8, 8);
  } else if (size >= 4) {
    std::uint32_t first_half = 0;
    std::uint32_t last_half = 0;
    std::memcpy(&first_half, bytes, 4);
    std::memcpy(&last_half, bytes + size - 4, 4);
    first = first_half;
    last = last_half;
  } else if (size > 0) {
    first = static_cast<unsigned char>(bytes[0]) |
            std::uint64_t{static_cast<unsigned char>(bytes[size / 2])} << 8 |
            std::uint64_t{static_cast<unsigned char>(bytes[size - 1])} << 16;
  }
  hash = (hash ^ first ^ size) * 0x9E3779B97F4A7C15U;
  return (hash ^ last ^ (hash >> 29)) * 0xBF58476D1CE4E5B9U;
}
std::uint64_t NamesHash(const ProvinceRange& row) { return NameHash(row.province); }
std::uint64_t NamesHash(const CityRange& row) { return NameHash(row.city, NameHash(row.province)); }

bool SameNames(const ProvinceRange& a, const ProvinceRange& b) { return a.province == b.province; }
bool SameNames(const CityRange& a, const CityRange& b) {
  return a.province == b.province && a.city == b.city;
}

// Numbers the distinct names of a table's rows from 1 on, and keeps the
// first row met with each.
template <typename Range>
struct NameNumbers {
  Numbering numbering;
  std::vector<const Range*> rows = {nullptr};  // by number; 0 stands for no row

  std::uint32_t NumberOf(const Range& row) {
    const std::uint32_t number = numbering.NumberOf(
        NamesHash(row), [&](std::uint32_t known) { return SameNames(*rows[known + 1], row); });
    if (number + 1 == rows.size()) rows.push_back(&row);
    return number + 1;
  }
};

// One past the highest address, in signed order.
constexpr std::int64_t kPastTheEnd = std::int64_t{INT32_MAX} + 1;

// One table's answer for every address, segment by segment in order of
// address, by the rule of the lookups: the candidate for a key is the last
// row whose start is not above it, which among rows of equal starts is the
// last of them in the sorted table; the candidate holds the key unless the
// key is above its end. So from its start on, up to the next row's start, a
// row answers for the addresses up to its end, and nothing holds the rest; a
// row whose end is below its start holds nothing. The first segment starts
// at the lowest address. Made as they are asked for, so that no list of
// them takes memory.
template <typename Range, typename NumberOf>
struct TableAnswers {
  const std::vector<Range>& rows;
  NumberOf number_of;
  // Where the next segment starts, or kPastTheEnd, and the number of the
  // names it answers with, 0 where no row holds the address.
  std::int64_t start = INT32_MIN;
  std::uint32_t names = 0;
  std::size_t next_row = 0;
  // Where the addresses past the end of the last row taken start, when
  // another row does not start there first; kPastTheEnd otherwise.
  std::int64_t past_row_end = kPastTheEnd;

  TableAnswers(const std::vector<Range>& sorted, NumberOf numbers)
      : rows(sorted), number_of(numbers) {
    if (!rows.empty() && rows.front().start == INT32_MIN) Advance();
  }

  // Moves on to the segment after the next one.
  void Advance() {
    if (past_row_end != kPastTheEnd) {
      start = std::exchange(past_row_end, kPastTheEnd);
      names = 0;
      return;
    }
    if (next_row == rows.size()) {
      start = kPastTheEnd;
      return;
    }
    std::size_t row = next_row;
    while (row + 1 < rows.size() && rows[row + 1].start == rows[row].start) ++row;
    next_row = row + 1;
    const Range& range = rows[row];
    const std::int64_t next_start = next_row < rows.size() ? rows[next_row].start : kPastTheEnd;
    const bool holds_any = range.end >= range.start;
    start = range.start;
    names = holds_any ? number_of(range) : 0;
    if (holds_any && std::int64_t{range.end} + 1 < next_start) {
      past_row_end = std::int64_t{range.end} + 1;
    }
  }
};

// Numbers the distinct pairs of names numbers in the order they are first
// met, the pair (0, 0) first.
struct PairIds {
  Numbering numbering;
  // By id, the pair.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> numbers;

  PairIds() { IdOf(0, 0); }

  IntervalPayload IdOf(std::uint32_t first, std::uint32_t second) {
    const std::uint64_t pair = (std::uint64_t{first} << 32) | second;
    const std::uint32_t id = numbering.NumberOf(pair, [](std::uint32_t) { return true; });
    if (id == numbers.size()) numbers.emplace_back(first, second);
    return id;
  }
};

// At every address where either table's answer changes, the id of both
// answers from there on, in order of address; neighbouring segments with the
// same id become one. The names are numbered in `province_names` and
// `city_names`, the pairs of their numbers in `ids`.
using Segments = std::vector<IntervalSegment, LargeArrayAllocator<IntervalSegment>>;

Segments MergedSegments(const std::vector<ProvinceRange>& provinces,
                        const std::vector<CityRange>& cities,
                        NameNumbers<ProvinceRange>& province_names,
                        NameNumbers<CityRange>& city_names, PairIds& ids) {
  TableAnswers province_answers(
      provinces, [&](const ProvinceRange& row) { return province_names.NumberOf(row); });
  TableAnswers city_answers(cities, [&](const CityRange& row) { return city_names.NumberOf(row); });
  Segments segments;
  segments.reserve(2 * (provinces.size() + cities.size()) + 1);
  std::uint32_t province = 0;
  std::uint32_t city = 0;
  while (province_answers.start != kPastTheEnd || city_answers.start != kPastTheEnd) {
    const std::int64_t start = std::min(province_answers.start, city_answers.start);
    if (province_answers.start == start) {
      province = province_answers.names;
      province_answers.Advance();
    }
    if (city_answers.start == start) {
      city = city_answers.names;
      city_answers.Advance();
    }
    const IntervalPayload id = ids.IdOf(province, city);
    if (segments.empty() || segments.back().payload != id) {
      segments.push_back({static_cast<Address>(start), id});
    }
  }
  return segments;
}

}  // namespace

void SortTable(std::vector<ProvinceRange>& table) { SortByStart(table); }

void SortTable(std::vector<CityRange>& table) { SortByStart(table); }

LocationIndex BuildLocationIndex(const std::vector<ProvinceRange>& provinces,
                                 const std::vector<CityRange>& cities) {
  NameNumbers<ProvinceRange> province_names;
  NameNumbers<CityRange> city_names;
  PairIds ids;
  const Segments segments = MergedSegments(provinces, cities, province_names, city_names, ids);

  LocationIndex index;
  index.ids = BuildIntervalMap(segments);
  bool any_long = false;
  for (const auto& [province, city] : ids.numbers) {
    IndexedAnswer& answer = index.answers.emplace_back();
    answer.province_found = province != 0;
    answer.city_found = city != 0;
    if (answer.province_found) answer.province = PackName(province_names.rows[province]->province);
    if (answer.city_found) {
      answer.city_province = PackName(city_names.rows[city]->province);
      answer.city = PackName(city_names.rows[city]->city);
    }
    any_long = any_long || answer.province.size == kLongName ||
               answer.city_province.size == kLongName || answer.city.size == kLongName;
  }
  for (const auto& [province, city] : ids.numbers) {
    if (!any_long) break;
    WholeNames& whole = index.whole_names.emplace_back();
    if (province != 0) whole.province = province_names.rows[province]->province;
    if (city != 0) {
      whole.city_province = city_names.rows[city]->province;
      whole.city = city_names.rows[city]->city;
    }
  }
  return index;
}

void IndexLocationTables() {
  LocationTables.index = BuildLocationIndex(LocationTables.ProvinceTable, LocationTables.CityTable);
}
