// The independent reading that the tests, benchmarks and fuzzers hold the
// library against: of range texts, of address text and of the lookup rule.
// It shares no code with the library: lines, trimming and fields are cut by
// hand byte by byte, addresses go straight to the platform's inet_addr (or to
// inet_pton for the strict reading), and the rule is applied by walking over
// every row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "lookup/lookup.h"
#include "tests/support/text.h"

namespace reference {

// SearchProvince's answer when no row holds the address, as the library
// defines it.
inline const std::string kOverseas = kOverseasName;

// One row as the rules read it. `city` stays empty for province texts.
struct Row {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::string province;
  std::string city;
};

// The address value of a text: ntohl(inet_addr(text)) of the platform, as a
// signed value. inet_addr sees the text up to its first zero byte.
std::int32_t Address(const std::string& text);

#if !defined(_WIN32)
// The plain dotted form by other means: inet_pton takes exactly four decimal
// numbers of 0 to 255 joined by dots, with no leading zeros. A text holding a
// zero byte is no address (inet_pton would see only the part before it).
// Returns whether the text is in that form, and sets `value` when it is.
bool PlainAddress(const std::string& text, std::int32_t& value);

// The strict reading of our own interfaces, by other means: a text of at
// most kLongestAddressText bytes, spaces and TABs cut from both ends, one "::ffff:" (in any
// case) cut from the front, and the rest read by PlainAddress.
bool StrictAddress(const std::string& text, std::int32_t& value);

// An address of either family as the strict reading of both takes it.
struct IpValue {
  bool is_ipv6 = false;
  std::int32_t ipv4 = 0;   // when !is_ipv6
  std::uint64_t high = 0;  // when is_ipv6: the first 64 bits
  std::uint64_t low = 0;   // and the last 64

  friend bool operator==(const IpValue&, const IpValue&) = default;
};

// The strict reading of both families by other means: a text of at most
// kLongestAddressText bytes without a zero byte, spaces and TABs cut from
// both ends, and the rest read by inet_pton as an IPv4 address (the plain
// form) or else as an IPv6 address.
bool StrictIpAddress(const std::string& text, IpValue& value);
#endif

// The rows of a text whose rows have `field_count` fields: 4 for a province
// text (start, end, count, province), 5 for a city text (start, end, count,
// city, province). In text order.
std::vector<Row> ReadRows(const std::string& text, std::size_t field_count);

// The rows of the text file at `path` as the search sees them: by signed
// start, rows with equal starts in text order. None when `path` is empty, as
// for a library built without that text.
std::vector<Row> SortedRowsOfFile(const std::string& path, std::size_t field_count);

// Whether two rows of a sorted table share a start. Which of them the
// library's sort puts last is not specified, so answers for keys at or above
// that start depend on it.
bool HasEqualStarts(const std::vector<Row>& sorted);

// For each key, the row of `sorted` that holds it, or null: the last row
// whose start is not above the key, when the key is not above that row's
// end. No earlier row is considered, so of overlapping rows the later start
// wins. Every row is looked at, once for all the keys, which are taken in
// increasing order. `sorted` is in signed start order (rows with equal starts
// in any order); it may hold library records or Rows alike.
template <typename Range>
std::vector<const Range*> Holders(const std::vector<Range>& sorted,
                                  const std::vector<std::int32_t>& keys) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<const Range*> holders(keys.size(), nullptr);
  std::size_t passed = 0;  // rows whose start is at or below the key
  for (const std::size_t at : order) {
    const std::int32_t key = keys[at];
    while (passed < sorted.size() && sorted[passed].start <= key) ++passed;
    if (passed > 0 && key <= sorted[passed - 1].end) holders[at] = &sorted[passed - 1];
  }
  return holders;
}

// The same for one key.
template <typename Range>
const Range* Holder(const std::vector<Range>& sorted, std::int32_t key) {
  return Holders(sorted, {key}).front();
}

// For every `step`-th row: the address before its start, its start, its end
// and the address after its end, so that a row's edges and the gaps and
// neighbours beside it are all asked about.
template <typename Range>
std::vector<std::int32_t> RowEdges(const std::vector<Range>& rows, std::size_t step = 1) {
  std::vector<std::int32_t> keys;
  for (std::size_t i = 0; i < rows.size(); i += step) {
    const auto start = static_cast<std::uint32_t>(rows[i].start);
    const auto end = static_cast<std::uint32_t>(rows[i].end);
    for (const std::uint32_t key : {start - 1, start, end, end + 1}) {
      keys.push_back(static_cast<std::int32_t>(key));
    }
  }
  return keys;
}

// A row, a library record or a Row, for failure messages.
template <typename Range>
std::string RowText(const Range& row) {
  std::string text = test_support::DottedText(static_cast<std::uint32_t>(row.start)) + ".." +
                     test_support::DottedText(static_cast<std::uint32_t>(row.end)) + ' ' +
                     test_support::Escaped(row.province);
  if constexpr (requires { row.city; }) text += ' ' + test_support::Escaped(row.city);
  return text;
}

// Where the rows of a table differ from the rows the reading expects: the
// first differing row, or "" when they are the same rows in the same order.
template <typename Range>
std::string FirstDifference(const std::vector<Range>& rows, const std::vector<Row>& expected) {
  for (std::size_t i = 0; i < std::max(rows.size(), expected.size()); ++i) {
    if (i >= rows.size()) return "row " + std::to_string(i) + " is missing";
    if (i >= expected.size()) return "row " + std::to_string(i) + " is one too many";
    const Range& row = rows[i];
    bool same = row.start == expected[i].start && row.end == expected[i].end &&
                row.province == expected[i].province;
    if constexpr (requires { row.city; }) same = same && row.city == expected[i].city;
    if (!same) {
      return "row " + std::to_string(i) + " is " + RowText(row) + ", the independent reading has " +
             RowText(expected[i]);
    }
  }
  return "";
}

}  // namespace reference
