#include "tables/range_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t kShortestLine = 2;
constexpr std::size_t kProvinceFields = 4;
constexpr std::size_t kCityFields = 5;
// Fields kept per line: as many as a row has. A line with more is counted,
// not kept.
constexpr std::size_t kKeptFields = kCityFields;

using Fields = std::array<std::string_view, kKeptFields>;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The classic locale's white space, which std::isspace(c, std::locale::
// classic()) gives: TAB, LF, VT, FF, CR and space. Spelled out so that bytes
// of GBK names (0x80 and up) never count, whatever locale the host has set.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The first `c` in [first, last), or last. memchr looks at many bytes a step,
// where a loop over bytes would take one.
const char* Find(const char* first, const char* last, char c) {
  const void* found = std::memchr(first, c, static_cast<std::size_t>(last - first));
  return found != nullptr ? static_cast<const char*>(found) : last;
}

// Calls `take_fields(fields, count)` for every line long enough to be a row,
// in text order. The fields are views into `text`; `count` is the number of
// fields of the line, of which the first kKeptFields are in `fields`.
template <typename TakeFields>
void ForEachLineFields(std::string_view text, TakeFields take_fields) {
  const char* at = text.data();
  const char* const text_end = at + text.size();
  // The next LF at or after `at`. Searched again only once passed, so that a
  // text without LF is searched through once, not once per line.
  const char* next_lf = Find(at, text_end, '\n');
  Fields fields;
  while (at != text_end) {
    // A run of line ends only separates lines.
    if (IsLineEnd(*at)) {
      ++at;
      continue;
    }
    if (next_lf < at) next_lf = Find(at, text_end, '\n');
    const char* const line_end = Find(at, next_lf, '\r');
    const char* first = at;
    const char* last = line_end;
    at = line_end;
    while (first != last && IsWhiteSpace(*first)) ++first;
    while (last != first && IsWhiteSpace(*(last - 1))) --last;
    if (static_cast<std::size_t>(last - first) < kShortestLine) continue;
    std::size_t count = 0;
    for (const char* field = first;;) {
      const char* const tab = Find(field, last, '\t');
      if (count < kKeptFields) {
        fields[count] = std::string_view(field, static_cast<std::size_t>(tab - field));
      }
      ++count;
      if (tab == last) break;
      field = tab + 1;
    }
    take_fields(fields, count);
  }
}

// An upper bound of the rows of a text whose lines end in LF, alone or after
// CR, as shipped: one row at most per LF, and one more for a last line
// without it. A row also takes at least `field_count + 1` bytes, which keeps
// the bound of a text of little but LFs down to its length.
std::size_t RowsAtMost(std::string_view text, std::size_t field_count) {
  std::size_t lines = 1;
  const char* const text_end = text.data() + text.size();
  for (const char* at = Find(text.data(), text_end, '\n'); at != text_end;
       at = Find(at + 1, text_end, '\n')) {
    ++lines;
  }
  return std::min(lines, text.size() / (field_count + 1) + 1);
}

// Appends a record, made by `fill` from the fields, for every line of `text`
// with `field_count` fields, in text order. The storage is reserved once, up
// front: growing it by doubling would leave up to half of it unused and write
// twice as many fresh pages. When that left more than a row unused (lines
// that were not rows, or lines ending in CR alone, which the bound does not
// see), the rest is given back.
template <typename Range, typename Fill>
void AppendRows(std::string_view text, std::size_t field_count, std::vector<Range>& table,
                Fill fill) {
  table.reserve(table.size() + RowsAtMost(text, field_count));
  ForEachLineFields(text, [&](const Fields& fields, std::size_t count) {
    if (count == field_count) fill(table.emplace_back(), fields);
  });
  if (table.capacity() > table.size() + 1) table.shrink_to_fit();
}

}  // namespace

void AppendProvinceRowsInPlace(std::string_view text, std::vector<ProvinceRange>& table) {
  AppendRows(text, kProvinceFields, table, [](ProvinceRange& row, const Fields& fields) {
    row.start = AddressFromTextView(fields[0]);
    row.end = AddressFromTextView(fields[1]);
    row.province = fields[3];
  });
}

void AppendCityRowsInPlace(std::string_view text, std::vector<CityRange>& table) {
  AppendRows(text, kCityFields, table, [](CityRange& row, const Fields& fields) {
    row.start = AddressFromTextView(fields[0]);
    row.end = AddressFromTextView(fields[1]);
    row.province = fields[4];
    row.city = fields[3];
  });
}

void AppendProvinceRows(const std::string& text, std::vector<ProvinceRange>& table) {
  AppendProvinceRowsInPlace(text, table);
}

void AppendCityRows(const std::string& text, std::vector<CityRange>& table) {
  AppendCityRowsInPlace(text, table);
}
