// Helpers shared by the tests: dotted text for address values, and an
// independent reading of the range texts in data/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// Dotted decimal text of a host-order address value.
inline std::string DottedText(std::uint32_t host_order) {
  return std::to_string(host_order >> 24) + '.' + std::to_string((host_order >> 16) & 0xFF) + '.' +
         std::to_string((host_order >> 8) & 0xFF) + '.' + std::to_string(host_order & 0xFF);
}

// Parses exactly four dotted decimal numbers, without using the platform.
inline std::int32_t ParseDotted(const std::string& text) {
  std::uint32_t value = 0;
  std::istringstream in(text);
  for (int part = 0; part < 4; ++part) {
    unsigned number = 0;
    in >> number;
    if (part < 3) in.get();
    value = (value << 8) | number;
  }
  return static_cast<std::int32_t>(value);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One row of a range text, read independently of the library: the text is
// known to be in its strict layout (CR LF line ends, single TABs).
struct TextRow {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::string province;
  std::string city;
};

inline std::vector<std::string> SplitOn(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    pieces.push_back(text.substr(from, at - from));
    if (at == std::string::npos) return pieces;
    from = at + separator.size();
  }
}

// Rows of a data file: 4 fields (province text) or 5 (city text).
inline std::vector<TextRow> ReadDataRows(const std::string& path, std::size_t fields) {
  std::vector<TextRow> rows;
  for (const std::string& line : SplitOn(ReadFile(path), "\r\n")) {
    const std::vector<std::string> parts = SplitOn(line, "\t");
    if (parts.size() != fields) continue;
    TextRow row;
    row.start = ParseDotted(parts[0]);
    row.end = ParseDotted(parts[1]);
    row.province = parts[fields - 1];
    if (fields == 5) row.city = parts[3];
    rows.push_back(row);
  }
  return rows;
}

// The row of a table sorted by start that holds `key`, by the plain rule:
// std::upper_bound over the starts, then the candidate's end. Null on a miss.
template <typename Range>
const Range* PlainHolder(const std::vector<Range>& sorted, std::int32_t key) {
  const auto after =
      std::upper_bound(sorted.begin(), sorted.end(), key,
                       [](std::int32_t value, const Range& row) { return value < row.start; });
  if (after == sorted.begin() || key > (after - 1)->end) return nullptr;
  return &*(after - 1);
}

}  // namespace test_support
