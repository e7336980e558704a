// The range search behind the exported functions.
#pragma once

#include <string>

// "海外" in GBK: the province answer for an address that no row holds.
inline constexpr char kOverseasName[] = "\xBA\xA3\xCD\xE2";

// Both lookups search their table, sorted by start, for the candidate: the
// last row whose start is not above the key (signed). The candidate holds the
// key unless the key is above its end. No earlier row is ever considered, so
// of overlapping rows the later start wins. The address text is converted as
// AddressFromText does.

// The province name of the ProvinceTable row that holds the address, or
// kOverseasName.
std::string LookupProvince(const std::string& address);

// On a hit in CityTable assigns the row's province to `province`, then its
// city to `city`. On a miss writes neither. The key is made from `address`
// before anything is written, so `address` may also be an output.
void LookupCity(const std::string& address, std::string& province, std::string& city);
