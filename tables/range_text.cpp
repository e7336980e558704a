#include "tables/range_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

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

// Bytes are looked at 8 at a time: the byte of a word that equals a given
// byte is found by making it zero and finding the zero bytes, exactly (no
// borrow from one byte to the next).
constexpr std::uint64_t kEachByte = 0x0101010101010101U;
constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7FU;

// The top bit of each byte of `word` that equals `byte`, and no other bit.
std::uint64_t BytesEqualTo(std::uint64_t word, char byte) {
  const std::uint64_t zeros = word ^ (kEachByte * static_cast<unsigned char>(byte));
  return ~(((zeros & kLow7Bits) + kLow7Bits) | zeros | kLow7Bits);
}

std::uint64_t Word(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Where the first byte that a bit of `found` marks lies in its word.
std::size_t FirstMarked(std::uint64_t found) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(found)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(found)) / 8;
  }
}

// The first byte in [first, last) that `marks` marks in each word, or last.
// Reads no byte outside.
template <typename Marks, typename IsMarked>
const char* FindMarked(const char* first, const char* last, Marks marks, IsMarked is_marked) {
  for (; last - first >= 8; first += 8) {
    const std::uint64_t found = marks(Word(first));
    if (found != 0) return first + FirstMarked(found);
  }
  while (first != last && !is_marked(*first)) ++first;
  return first;
}

// The first CR or LF in [first, last), or last.
const char* FindLineEnd(const char* first, const char* last) {
  return FindMarked(
      first, last,
      [](std::uint64_t word) { return BytesEqualTo(word, '\r') | BytesEqualTo(word, '\n'); },
      IsLineEnd);
}

// The first TAB in [first, last), or last.
const char* FindTab(const char* first, const char* last) {
  return FindMarked(
      first, last, [](std::uint64_t word) { return BytesEqualTo(word, '\t'); },
      [](char c) { return c == '\t'; });
}

// Calls `take_fields(fields, count)` for every line long enough to be a row,
// in text order. The fields are views into `text`; `count` is the number of
// fields of the line, of which the first kKeptFields are in `fields`.
template <typename TakeFields>
void ForEachLineFields(std::string_view text, TakeFields take_fields) {
  const char* at = text.data();
  const char* const text_end = at + text.size();
  Fields fields;
  while (at != text_end) {
    // A run of line ends only separates lines.
    if (IsLineEnd(*at)) {
      ++at;
      continue;
    }
    const char* const line_end = FindLineEnd(at, text_end);
    const char* first = at;
    const char* last = line_end;
    at = line_end;
    while (first != last && IsWhiteSpace(*first)) ++first;
    while (last != first && IsWhiteSpace(*(last - 1))) --last;
    if (static_cast<std::size_t>(last - first) < kShortestLine) continue;
    std::size_t count = 0;
    for (const char* field = first;;) {
      const char* const tab = FindTab(field, last);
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
  const char* at = text.data();
  const char* const text_end = at + text.size();
  for (; text_end - at >= 8; at += 8) {
    // One bit per LF, the top one of its byte: moved to the bottom, the
    // multiplication adds them up in the top byte.
    lines += static_cast<std::size_t>(((BytesEqualTo(Word(at), '\n') >> 7) * kEachByte) >> 56);
  }
  lines += static_cast<std::size_t>(std::count(at, text_end, '\n'));
  return std::min(lines, text.size() / (field_count + 1) + 1);
}

// Appends a record, made by `fill` from the fields, for every line of `text`
// with `field_count` fields, in text order. The storage is reserved once, up
// front: growing it by doubling would leave up to half of it unused and write
// twice as many fresh pages, which are made ready at once. When that left
// more than a row unused (lines that were not rows, or lines ending in CR
// alone, which the bound does not see), the rest is given back.
template <typename Range, typename Fill>
void AppendRows(std::string_view text, std::size_t field_count, std::vector<Range>& table,
                Fill fill) {
  table.reserve(table.size() + RowsAtMost(text, field_count));
  PrepareFreshMemory(table.data() + table.size(),
                     (table.capacity() - table.size()) * sizeof(Range));
  ForEachLineFields(text, [&](const Fields& fields, std::size_t count) {
    if (count == field_count) fill(table.emplace_back(), fields);
  });
  if (table.capacity() > table.size() + 1) table.shrink_to_fit();
}

// Makes a fresh string hold `name`. A name that fits in the room the string
// has (the inline room of a fresh one) is copied in directly, without the
// general assignment's checks; a longer one is assigned.
void SetName(std::string& to, std::string_view name) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  if (name.size() <= to.capacity()) {
    to.resize_and_overwrite(name.size(), [name](char* bytes, std::size_t size) {
      std::memcpy(bytes, name.data(), size);
      return size;
    });
    return;
  }
#endif
  to = name;
}

}  // namespace

void AppendProvinceRowsInPlace(std::string_view text, std::vector<ProvinceRange>& table) {
  AppendRows(text, kProvinceFields, table, [](ProvinceRange& row, const Fields& fields) {
    row.start = AddressFromTextView(fields[0]);
    row.end = AddressFromTextView(fields[1]);
    SetName(row.province, fields[3]);
  });
}

void AppendCityRowsInPlace(std::string_view text, std::vector<CityRange>& table) {
  AppendRows(text, kCityFields, table, [](CityRange& row, const Fields& fields) {
    row.start = AddressFromTextView(fields[0]);
    row.end = AddressFromTextView(fields[1]);
    SetName(row.province, fields[4]);
    SetName(row.city, fields[3]);
  });
}

void AppendProvinceRows(const std::string& text, std::vector<ProvinceRange>& table) {
  AppendProvinceRowsInPlace(text, table);
}

void AppendCityRows(const std::string& text, std::vector<CityRange>& table) {
  AppendCityRowsInPlace(text, table);
}
