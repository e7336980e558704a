#include "lookup/lookup.h"

#include <algorithm>

#include "tables/location_tables.h"

namespace {

// The number of rows of `index` that start at or below `key`: where
// std::upper_bound would put the key among the starts. 0 for an empty index.
std::size_t CountStartsAtOrBelow(const RangeIndex& index, Address key) {
  if (index.firstOfBucket.empty()) return 0;
  const std::uint32_t bucket = BucketOf(key);
  const std::uint16_t low = LowOf(key);
  const std::uint16_t* const lows = index.startLows.data();
  const std::uint16_t* base = lows + index.firstOfBucket[bucket];
  std::size_t count = index.firstOfBucket[bucket + 1] - index.firstOfBucket[bucket];
  // Within the bucket, halve the rows still in question with no branch on the
  // comparison, which the processor could not predict: every start before
  // `base` is at or below the key, every one from `base + count` on above it.
  while (count > 1) {
    const std::size_t half = count / 2;
    base = base[half] <= low ? base + half : base;
    count -= half;
  }
  const bool last_at_or_below = count == 1 && *base <= low;
  return static_cast<std::size_t>(base - lows) + (last_at_or_below ? 1U : 0U);
}

// The row whose names answer for `key`, or null when no row holds it. A row
// holds the key when it is the last row whose start is at or below the key
// and the key is not above its end.
//
// The search runs in the table's index while the index was made from the
// table as it is (same storage, same size): it finds the same row, and the
// names come from a row with the same names. Otherwise, as for a table
// filled and not sorted since, the table itself is searched.
template <typename Range>
const Range* FindNames(const std::vector<Range>& table, const RangeIndex& index, Address key) {
  if (index.table == table.data() && index.rows == table.size()) {
    const std::size_t rows = CountStartsAtOrBelow(index, key);
    if (rows == 0) return nullptr;
    const RangeIndex::Found& candidate = index.found[rows - 1];
    if (key > candidate.end) return nullptr;
    return &table[candidate.sameNamesAs];
  }
  const auto after =
      std::upper_bound(table.begin(), table.end(), key,
                       [](Address value, const Range& row) { return value < row.start; });
  if (after == table.begin() || key > (after - 1)->end) return nullptr;
  return &*(after - 1);
}

}  // namespace

std::string LookupProvince(const std::string& address) {
  const Address key = AddressFromText(address);
  const ProvinceRange* found =
      FindNames(LocationTables.ProvinceTable, LocationTables.ProvinceIndex, key);
  if (found == nullptr) return std::string(kOverseasName);
  return found->province;
}

void LookupCity(const std::string& address, std::string& province, std::string& city) {
  const Address key = AddressFromText(address);
  const CityRange* found = FindNames(LocationTables.CityTable, LocationTables.CityIndex, key);
  if (found == nullptr) return;
  province = found->province;
  city = found->city;
}
