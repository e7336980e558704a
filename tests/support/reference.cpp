/*
 * Reads range texts and address text without the library's code: lines and TAB-separated fields
 * are cut byte by byte, addresses go to inet_addr or inet_pton, and rows are sorted by signed
 * start for the lookup rule in the header. The strict readers trim spaces and TABs and hand the
 * rest to PlainAddress, or to the IPv6 parser.
 */
#include "tests/support/reference.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <strings.h>
#endif

#include "tables/address.h"

namespace reference {

namespace {

bool IsLineEnd(char byte) { return byte == '\r' || byte == '\n'; }

// The classic locale's white space: TAB, LF, VT, FF, CR and space.
bool IsClassicSpace(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value == ' ' || (value >= 0x09 && value <= 0x0D);
}

}  // namespace

std::int32_t Address(const std::string& text) {
  return static_cast<std::int32_t>(ntohl(inet_addr(text.c_str())));
}

#if !defined(_WIN32)
bool PlainAddress(const std::string& text, std::int32_t& value) {
  // inet_pton reads a C string, so a zero byte would hide the rest of the text.
  if (text.find('\0') != std::string::npos) return false;
  in_addr network{};
  if (inet_pton(AF_INET, text.c_str(), &network) != 1) return false;
  value = static_cast<std::int32_t>(ntohl(network.s_addr));
  return true;
}

bool StrictAddress(const std::string& text, std::int32_t& value) {
  if (text.size() > kLongestAddressText) return false;
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  std::string rest = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  if (rest.size() >= 7 && strncasecmp(rest.c_str(), "::ffff:", 7) == 0) rest.erase(0, 7);
  return PlainAddress(rest, value);
}

bool StrictIpAddress(const std::string& text, IpValue& value) {
  if (text.size() > kLongestAddressText || text.find('\0') != std::string::npos) return false;
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const std::string rest = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  IpValue read;
  if (PlainAddress(rest, read.ipv4)) {
    value = read;
    return true;
  }
  unsigned char bytes[16] = {};
  if (inet_pton(AF_INET6, rest.c_str(), bytes) != 1) return false;
  read.is_ipv6 = true;
  // Bytes 0 to 7 build high and bytes 8 to 15 build low, most significant byte first.
  for (int i = 0; i < 8; ++i) read.high = read.high << 8 | bytes[i];
  for (int i = 8; i < 16; ++i) read.low = read.low << 8 | bytes[i];
  value = read;
  return true;
}
#endif

std::vector<Row> ReadRows(const std::string& text, std::size_t field_count) {
  std::vector<Row> rows;
  std::size_t line_begin = 0;
  while (line_begin < text.size()) {
    std::size_t line_end = line_begin;
    while (line_end < text.size() && !IsLineEnd(text[line_end])) ++line_end;
    std::size_t first = line_begin;
    std::size_t last = line_end;
    while (first < last && IsClassicSpace(text[first])) ++first;
    while (last > first && IsClassicSpace(text[last - 1])) --last;
    // After trimming, a line shorter than two bytes holds no row.
    if (last - first >= 2) {
      std::vector<std::string> fields(1);
      for (std::size_t i = first; i < last; ++i) {
        // Each TAB starts a new field, so a line with n TABs has n + 1 fields; a line with any
        // other count than field_count is dropped.
        if (text[i] == '\t') {
          fields.emplace_back();
        } else {
          fields.back() += text[i];
        }
      }
      if (fields.size() == field_count) {
        Row row;
        row.start = Address(fields[0]);
        row.end = Address(fields[1]);
        // The province is the last field: field 3 of a province text, field 4 of a city text,
        // whose city is field 3.
        row.province = fields[field_count - 1];
        if (field_count == 5) row.city = fields[3];
        rows.push_back(row);
      }
    }
    // A run of line ends gives empty lines here, which are too short to count.
    line_begin = line_end + 1;
  }
  return rows;
}

std::vector<Row> SortedRowsOfFile(const std::string& path, std::size_t field_count) {
  if (path.empty()) return {};
  std::vector<Row> rows = ReadRows(test_support::ReadFile(path), field_count);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.start < b.start; });
  return rows;
}

bool HasEqualStarts(const std::vector<Row>& sorted) {
  return std::adjacent_find(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) {
           return a.start == b.start;
         }) != sorted.end();
}

}  // namespace reference
