// Prints, for each address argument, the address, its region and its city as
// the library answers them (GBK bytes), TAB-separated.
#include <cstdio>
#include <string>

#include "vantelric.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string address = argv[i];
    const std::string region = SearchProvince(address);
    std::string province;
    std::string city;
    SearchCity(address, province, city);
    std::printf("%s\t%s\t%s\n", address.c_str(), region.c_str(), city.c_str());
  }
  return 0;
}
