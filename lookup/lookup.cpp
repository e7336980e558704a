#include "lookup/lookup.h"

#include <algorithm>

#include "tables/location_tables.h"

namespace {

// Position of the row that holds key.start, or -1.
template <typename Range>
long FindRangeIn(const std::vector<Range>& table, const Range& key) {
  const auto after = std::upper_bound(table.begin(), table.end(), key);
  if (after == table.begin()) return -1;
  const auto candidate = after - 1;
  if (key.start > candidate->end) return -1;
  return static_cast<long>(candidate - table.begin());
}

}  // namespace

std::string LookupProvince(const std::string& address) {
  const std::vector<ProvinceRange>& table = LocationTables.ProvinceTable;
  const ProvinceRange key = MakeProvinceRange(address, address, std::string());
  const long row = FindRangeIn(table, key);
  if (row < 0) return std::string(kOverseasName);
  return table[static_cast<std::size_t>(row)].province;
}

void LookupCity(const std::string& address, std::string& province, std::string& city) {
  const std::vector<CityRange>& table = LocationTables.CityTable;
  const CityRange key = MakeCityRange(address, address, std::string(), std::string());
  const long row = FindRangeIn(table, key);
  if (row < 0) return;
  const CityRange& hit = table[static_cast<std::size_t>(row)];
  province = hit.province;
  city = hit.city;
}
