#include "tables/location_tables.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

// Constructed before the platform calls the entry function that fills it, and
// so destroyed after the entry function's detach call.
VANTELRIC_CONSTRUCT_BEFORE_ATTACH LocationTableStore LocationTables;

LocationTableStore::~LocationTableStore() {
  if (!TeardownMayFree()) return;
  ProvinceTable.clear();
  CityIndex.~RangeIndex();
  ProvinceIndex.~RangeIndex();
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
    keys[row] = (std::uint64_t{InSignedOrder(table[row].start)} << 32) | row;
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

bool SameNames(const ProvinceRange& a, const ProvinceRange& b) { return a.province == b.province; }
bool SameNames(const CityRange& a, const CityRange& b) {
  return a.province == b.province && a.city == b.city;
}

// FNV-1a over a name's bytes, chained over the names of a row: enough to
// spread the few hundred distinct names of a table over the slots below.
std::uint32_t NameHash(const std::string& name, std::uint32_t hash = 2166136261U) {
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  return hash;
}
std::uint32_t NameHash(const ProvinceRange& row) { return NameHash(row.province); }
std::uint32_t NameHash(const CityRange& row) { return NameHash(row.city, NameHash(row.province)); }

template <typename Range>
RangeIndex BuildIndex(const std::vector<Range>& sorted) {
  RangeIndex index;
  index.table = sorted.data();
  index.rows = sorted.size();
  if (sorted.empty()) return index;
  const auto rows = static_cast<std::uint32_t>(sorted.size());
  index.startLows.resize(rows);
  index.found.resize(rows);
  // The first row met with each pair of names, found by a hash of the names
  // in a small open-addressed table of rows. A pair that finds no room within
  // a few slots, which takes thousands of pairs, is served by its own rows.
  constexpr std::uint32_t kNameSlots = 4096;  // the top 12 bits of a hash
  constexpr int kProbes = 8;
  constexpr std::uint32_t kFree = 0xFFFFFFFFU;
  std::vector<std::uint32_t> named(kNameSlots, kFree);
  for (std::uint32_t row = 0; row < rows; ++row) {
    const Range& range = sorted[row];
    std::uint32_t same = row;
    std::uint32_t at = NameHash(range) >> 20;
    for (int probe = 0; probe < kProbes; ++probe, at = (at + 1) % kNameSlots) {
      if (named[at] == kFree) named[at] = row;
      if (SameNames(sorted[named[at]], range)) {
        same = named[at];
        break;
      }
    }
    index.startLows[row] = LowOf(range.start);
    index.found[row] = {range.end, same};
  }
  index.firstOfBucket.resize(std::size_t{kBuckets} + 1);
  std::uint32_t row = 0;
  for (std::uint32_t bucket = 0; bucket <= kBuckets; ++bucket) {
    while (row < rows && BucketOf(sorted[row].start) < bucket) ++row;
    index.firstOfBucket[bucket] = row;
  }
  return index;
}

}  // namespace

void SortTable(std::vector<ProvinceRange>& table) {
  SortByStart(table);
  if (&table == &LocationTables.ProvinceTable) LocationTables.ProvinceIndex = BuildIndex(table);
}

void SortTable(std::vector<CityRange>& table) {
  SortByStart(table);
  if (&table == &LocationTables.CityTable) LocationTables.CityIndex = BuildIndex(table);
}
