// Range records: one row of the province table or of the city table.
#pragma once

#include <string>

#include "tables/address.h"

// An address range and the province-level region that holds it. The name is
// GBK bytes, carried unchanged. Nothing is enforced: start may exceed end and
// the name may be empty.
struct ProvinceRange {
  Address start = 0;
  Address end = 0;  // inclusive
  std::string province;
};

// An address range with its province-level region and city, GBK bytes.
struct CityRange {
  Address start = 0;
  Address end = 0;  // inclusive
  std::string province;
  std::string city;
};

// Range order: by signed start alone. Records with equal starts are
// equivalent; end and names never take part. The sort and the search both
// rely on this being the only order.
inline bool operator<(const ProvinceRange& a, const ProvinceRange& b) { return a.start < b.start; }
inline bool operator<(const CityRange& a, const CityRange& b) { return a.start < b.start; }

// Builds a record: start and end through AddressFromText (start first), the
// name copied whole.
ProvinceRange MakeProvinceRange(const std::string& startText, const std::string& endText,
                                const std::string& province);

// Builds a record: start and end through AddressFromText (start first), then
// the province and the city copied whole, in that order.
CityRange MakeCityRange(const std::string& startText, const std::string& endText,
                        const std::string& province, const std::string& city);
