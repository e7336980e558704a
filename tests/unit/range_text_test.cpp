// Cutting range texts into rows: line ends, trimming, field counts.
#include "tables/range_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <locale>
#include <string>
#include <vector>

namespace {

// A row as text, so that a failure shows what was loaded.
std::string Describe(const ProvinceRange& row) {
  return std::to_string(row.start) + '|' + std::to_string(row.end) + '|' + row.province;
}
std::string Describe(const CityRange& row) {
  return std::to_string(row.start) + '|' + std::to_string(row.end) + '|' + row.province + '|' +
         row.city;
}

// The rows that `append` cuts from `text`, each described.
template <typename Range>
std::vector<std::string> RowsOf(const std::string& text,
                                void (*append)(const std::string&, std::vector<Range>&)) {
  std::vector<Range> table;
  append(text, table);
  std::vector<std::string> rows;
  for (const Range& row : table) rows.push_back(Describe(row));
  return rows;
}

std::vector<std::string> ProvinceRows(const std::string& text) {
  return RowsOf(text, &AppendProvinceRows);
}
std::vector<std::string> CityRows(const std::string& text) { return RowsOf(text, &AppendCityRows); }

// 1.0.0.0 = 16777216, 1.0.0.255 = 16777471, 2.0.0.0 = 33554432, 2.0.0.255 = 33554687
const std::string kRowA = "16777216|16777471|A";
const std::string kRowB = "33554432|33554687|B";

struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> expected;
};

TEST(AppendProvinceRows, LinesFieldsAndTrimming) {
  const Case cases[] = {
      {"CR LF", "1.0.0.0\t1.0.0.255\t255\tA\r\n2.0.0.0\t2.0.0.255\t255\tB\r\n", {kRowA, kRowB}},
      {"LF", "1.0.0.0\t1.0.0.255\t255\tA\n2.0.0.0\t2.0.0.255\t255\tB\n", {kRowA, kRowB}},
      {"CR", "1.0.0.0\t1.0.0.255\t255\tA\r2.0.0.0\t2.0.0.255\t255\tB\r", {kRowA, kRowB}},
      {"blank lines and mixed runs",
       "\r\n\n1.0.0.0\t1.0.0.255\t255\tA\n\r\r\n\n2.0.0.0\t2.0.0.255\t255\tB\r\n\r\n",
       {kRowA, kRowB}},
      {"last line without an end",
       "1.0.0.0\t1.0.0.255\t255\tA\r\n2.0.0.0\t2.0.0.255\t255\tB",
       {kRowA, kRowB}},
      {"white space around the line", " \t\v\f1.0.0.0\t1.0.0.255\t255\tA \t\r\n", {kRowA}},
      {"space inside a field stays", "1.0.0.0\t1.0.0.255\t255\tA B\r\n", {"16777216|16777471|A B"}},
      {"space after a TAB stays in the field",
       "1.0.0.0\t1.0.0.255\t255\t A\r\n",
       {"16777216|16777471| A"}},
      {"count is never read", "1.0.0.0\t1.0.0.255\tmany\tA\r\n", {kRowA}},
      {"empty count", "1.0.0.0\t1.0.0.255\t\tA\r\n", {kRowA}},
      {"rejected addresses are kept as -1", "x\ty\t0\tA\r\n", {"-1|-1|A"}},
      {"end below start is kept", "2.0.0.255\t2.0.0.0\t0\tB\r\n", {"33554687|33554432|B"}},
      {"empty name at the end loses its TAB to the trim", "1.0.0.0\t1.0.0.255\t255\t\r\n", {}},
      {"doubled TAB gives 5 fields", "1.0.0.0\t\t1.0.0.255\t255\tA\r\n", {}},
      {"3 fields", "1.0.0.0\t1.0.0.255\tA\r\n", {}},
      {"5 fields", "1.0.0.0\t1.0.0.255\t255\tA\tB\r\n", {}},
      {"single byte line", "x\r\n", {}},
      {"two bytes, one field", "xy\r\n", {}},
      {"zero bytes", "", {}},
      {"only line ends and spaces", "\r\n \r\n\t\r\n", {}},
      {"GBK bytes are never white space",
       "1.0.0.0\t1.0.0.255\t255\t\xB0\xB2\xBB\xD5\xA0\x85\r\n",
       {"16777216|16777471|\xB0\xB2\xBB\xD5\xA0\x85"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProvinceRows(c.text), c.expected) << c.what;
  }
}

TEST(AppendCityRows, FieldsAreCrossedIntoProvinceThenCity) {
  const Case cases[] = {
      {"city before province in the text",
       "1.0.0.0\t1.0.0.255\t255\tC\tP\r\n",
       {"16777216|16777471|P|C"}},
      {"empty city between two TABs",
       "219.217.208.0\t219.217.223.255\t4095\t\tPPPPPP\r\n",
       {"-606482432|-606478337|PPPPPP|"}},
      {"empty province at the end is trimmed away: 4 fields",
       "1.0.0.0\t1.0.0.255\t255\tC\t\r\n",
       {}},
      {"doubled TAB between start and end: 6 fields", "1.0.0.0\t\t1.0.0.255\t255\tC\tP\r\n", {}},
      {"4 fields", "1.0.0.0\t1.0.0.255\t255\tC\r\n", {}},
      {"city followed by a space keeps it",
       "1.0.0.0\t1.0.0.255\t255\tC \tP  \r\n",
       {"16777216|16777471|P|C "}},
      {"rows keep text order",
       "2.0.0.0\t2.0.0.255\t255\tC2\tP\n1.0.0.0\t1.0.0.255\t255\tC1\tP\n",
       {"33554432|33554687|P|C2", "16777216|16777471|P|C1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CityRows(c.text), c.expected) << c.what;
  }
}

TEST(AppendRows, AppendsToWhatTheTableHolds) {
  std::vector<ProvinceRange> table;
  AppendProvinceRows("1.0.0.0\t1.0.0.255\t255\tA\r\n", table);
  AppendProvinceRows("2.0.0.0\t2.0.0.255\t255\tB\r\n", table);
  ASSERT_EQ(table.size(), 2U);
  EXPECT_EQ(Describe(table[1]), kRowB);
}

// A ctype facet that counts every byte except the classic white space as
// white space too, the opposite of the classic table, so that any use of the
// host's locale instead of the classic one shows in the rows.
class EverythingIsSpace : public std::ctype<char> {
 public:
  EverythingIsSpace() : std::ctype<char>(Table()) {}

 private:
  static const mask* Table() {
    static mask table[table_size];
    for (std::size_t byte = 0; byte < table_size; ++byte) {
      table[byte] = classic_table()[byte] ^ space;
    }
    return table;
  }
};

// Regression: the trim used a copy of the host's global locale, so a host
// that had installed a locale whose white space includes bytes such as 0xA0
// (a GBK trail byte, white space in some Windows code pages) lost those bytes
// from the ends of names and fields.
TEST(AppendRows, TrimIgnoresTheHostsGlobalLocale) {
  const Case cases[] = {
      {"name ends in 0xA0",
       "1.0.0.0\t1.0.0.255\t255\t\xB0\xA0\r\n",
       {"16777216|16777471|\xB0\xA0"}},
      {"name is letters", "1.0.0.0\t1.0.0.255\t255\tA\r\n", {kRowA}},
      {"classic white space around", " \v1.0.0.0\t1.0.0.255\t255\tA\f \n", {kRowA}},
  };
  const std::locale before =
      std::locale::global(std::locale(std::locale::classic(), new EverythingIsSpace));
  for (const Case& c : cases) {
    EXPECT_EQ(ProvinceRows(c.text), c.expected) << c.what;
  }
  std::locale::global(before);
}

}  // namespace
