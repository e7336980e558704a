// The library's two exported functions: plain names, no work of their own.
#include "lookup/lookup.h"
#include "vantelric.h"

std::string SearchProvince(const std::string& address) { return LookupProvince(address); }

void SearchCity(const std::string& address, std::string& province, std::string& city) {
  LookupCity(address, province, city);
}
