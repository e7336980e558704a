// vantelric: prints the province-level region and the city of IPv4 addresses.
#include "vantelric.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kUsage[] = "usage: vantelric ADDRESS...\n";

constexpr char kHelp[] =
    "usage: vantelric ADDRESS...\n"
    "\n"
    "Prints one line per IPv4 address (dotted decimal, such as 58.67.160.1):\n"
    "the address, its province-level region and its city, separated by TABs,\n"
    "in UTF-8. An address outside the known ranges gets the region 海外 and\n"
    "no city.\n"
    "\n"
    "  -h, --help  show this help and exit\n";

// Converts GBK bytes to UTF-8. The names come from the library's own data,
// which is valid GBK; a byte sequence iconv cannot convert is replaced by
// U+FFFD so that nothing is silently dropped.
std::string GbkToUtf8(iconv_t converter, const std::string& gbk) {
  std::string utf8;
  char buffer[256];
  char* in = const_cast<char*>(gbk.data());
  std::size_t in_left = gbk.size();
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      utf8 += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  return utf8;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  const iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "vantelric: cannot convert GBK to UTF-8: %s\n", std::strerror(errno));
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string address = argv[i];
    const std::string region = SearchProvince(address);
    std::string province;
    std::string city;
    SearchCity(address, province, city);
    const std::string line =
        address + '\t' + GbkToUtf8(converter, region) + '\t' + GbkToUtf8(converter, city) + '\n';
    std::fputs(line.c_str(), stdout);
  }
  iconv_close(converter);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
