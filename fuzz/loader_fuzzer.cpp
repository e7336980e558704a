// The loader over arbitrary bytes, read both as a province text and as a city
// text, in place, as the library reads its embedded texts: a byte range with
// nothing after it. libFuzzer's own buffer holds exactly the input, so
// AddressSanitizer stops a read of even one byte past it. Nothing may crash;
// the rows appended are exactly those of the independent reading of the same
// lines, in text order, after what the table held; and sorting keeps every
// row and orders them by signed start. The addresses are read with each
// reader of the plain form this machine has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tables/location_tables.h"
#include "tables/range_text.h"
#include "tests/support/reference.h"

namespace {

auto Key(const ProvinceRange& row) { return std::tie(row.start, row.end, row.province); }
auto Key(const CityRange& row) { return std::tie(row.start, row.end, row.province, row.city); }

// Appends the bytes with `append` to a table that already holds `earlier`,
// which must stay first, and checks the rows and their sorting. The
// independent reading and the messages work on a copy.
template <typename Range>
void CheckOneReading(std::string_view bytes, std::size_t field_count,
                     void (*append)(std::string_view, std::vector<Range>&), const Range& earlier,
                     const char* which) {
  std::vector<Range> table = {earlier};
  append(bytes, table);
  const std::string text(bytes);
  const std::vector<reference::Row> expected = reference::ReadRows(text, field_count);

  if (table.empty() || Key(table.front()) != Key(earlier)) {
    FailCheck(which, text, "the row held before the append was changed or lost");
  }
  if (table.size() != expected.size() + 1) {
    FailCheck(which, text,
              "kept " + std::to_string(table.size() - 1) + " rows, the independent reading " +
                  std::to_string(expected.size()));
  }
  const std::vector<Range> appended(table.begin() + 1, table.end());
  if (const std::string difference = reference::FirstDifference(appended, expected);
      !difference.empty()) {
    FailCheck(which, text, difference);
  }

  std::vector<Range> sorted = table;
  SortTable(sorted);
  const bool ordered =
      std::is_sorted(sorted.begin(), sorted.end(),
                     [](const Range& a, const Range& b) { return a.start < b.start; });
  if (!ordered) FailCheck(which, text, "SortTable left rows out of signed start order");
  auto by_everything = [](const Range& a, const Range& b) { return Key(a) < Key(b); };
  std::vector<Range> before = table;
  std::sort(before.begin(), before.end(), by_everything);
  std::sort(sorted.begin(), sorted.end(), by_everything);
  const bool same_rows =
      std::equal(before.begin(), before.end(), sorted.begin(), sorted.end(),
                 [](const Range& a, const Range& b) { return Key(a) == Key(b); });
  if (!same_rows) FailCheck(which, text, "SortTable lost, added or changed rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const DottedQuadReader reader : {DottedQuadReader::kBytes, DottedQuadReader::kVector}) {
    if (!UseDottedQuadReader(reader)) continue;
    CheckOneReading(bytes, 4, &AppendProvinceRowsInPlace,
                    MakeProvinceRange("9.9.9.9", "9.9.9.9", "earlier"), "province text");
    CheckOneReading(bytes, 5, &AppendCityRowsInPlace,
                    MakeCityRange("9.9.9.9", "9.9.9.9", "earlier", "row"), "city text");
  }
  return 0;
}
