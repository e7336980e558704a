// A second, independent reading of range texts, of the search rule and of
// address text, for the fuzzers, the bad-input tests and the stress tests to
// hold the library against. It shares no code with the library: lines,
// trimming and fields are cut by hand byte by byte, addresses go straight to
// inet_addr (or to inet_pton for the strict reading), and the search looks at
// every row.
#pragma once

#include <arpa/inet.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// One row as the rules read it. `city` stays empty for province texts.
struct Row {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::string province;
  std::string city;
};

// The address value of a text: ntohl(inet_addr(text)) as a signed value.
// inet_addr sees the text up to its first zero byte.
inline std::int32_t Address(const std::string& text) {
  return static_cast<std::int32_t>(ntohl(inet_addr(text.c_str())));
}

// The plain dotted form by other means: inet_pton takes exactly four decimal
// numbers of 0 to 255 joined by dots, with no leading zeros. A text holding a
// zero byte is no address (inet_pton would see only the part before it).
// Returns whether the text is in that form, and sets `value` when it is.
inline bool PlainAddress(const std::string& text, std::int32_t& value) {
  if (text.find('\0') != std::string::npos) return false;
  in_addr network{};
  if (inet_pton(AF_INET, text.c_str(), &network) != 1) return false;
  value = static_cast<std::int32_t>(ntohl(network.s_addr));
  return true;
}

// The strict reading of our own interfaces, by other means: a text of at
// most 256 bytes, spaces and TABs cut from both ends, one "::ffff:" (in any
// case) cut from the front, and the rest read by PlainAddress.
inline bool StrictAddress(const std::string& text, std::int32_t& value) {
  if (text.size() > 256) return false;
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  std::string rest = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  if (rest.size() >= 7 && strncasecmp(rest.c_str(), "::ffff:", 7) == 0) rest.erase(0, 7);
  return PlainAddress(rest, value);
}

inline bool IsLineEnd(char byte) { return byte == '\r' || byte == '\n'; }

// The classic locale's white space: TAB, LF, VT, FF, CR and space.
inline bool IsClassicSpace(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value == ' ' || (value >= 0x09 && value <= 0x0D);
}

// The rows of a text whose rows have `field_count` fields: 4 for a province
// text (start, end, count, province), 5 for a city text (start, end, count,
// city, province). In text order.
inline std::vector<Row> ReadRows(const std::string& text, std::size_t field_count) {
  std::vector<Row> rows;
  std::size_t line_begin = 0;
  while (line_begin < text.size()) {
    std::size_t line_end = line_begin;
    while (line_end < text.size() && !IsLineEnd(text[line_end])) ++line_end;
    std::size_t first = line_begin;
    std::size_t last = line_end;
    while (first < last && IsClassicSpace(text[first])) ++first;
    while (last > first && IsClassicSpace(text[last - 1])) --last;
    if (last - first >= 2) {
      std::vector<std::string> fields(1);
      for (std::size_t i = first; i < last; ++i) {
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

// The row of a table sorted by start that holds `key`, or null: the last row
// whose start is not above the key, when the key is not above its end. Every
// row is looked at; works on library records and on Rows alike.
template <typename Range>
const Range* Holder(const std::vector<Range>& sorted, std::int32_t key) {
  const Range* candidate = nullptr;
  for (const Range& row : sorted) {
    if (row.start <= key) candidate = &row;
  }
  if (candidate == nullptr || key > candidate->end) return nullptr;
  return candidate;
}

// Printable form of arbitrary bytes for failure messages: printable ASCII
// as is, everything else as \xHH; at most `limit` bytes, then the length.
inline std::string Escaped(const std::string& bytes, std::size_t limit = 200) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto value = static_cast<unsigned char>(bytes[i]);
    if (value >= 0x20 && value < 0x7F && value != '"' && value != '\\') {
      out += static_cast<char>(value);
    } else {
      out += "\\x";
      out += kHex[value >> 4];
      out += kHex[value & 0xF];
    }
  }
  out += '"';
  if (bytes.size() > limit) out += " (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace reference
