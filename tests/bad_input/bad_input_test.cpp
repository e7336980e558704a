// Bad input, tried. Range texts that are empty, blank, carry zero bytes or
// non-ASCII bytes, are 1 MB long, end with or without a line end, have every
// field count on a line, or have no usable line; address texts that are empty,
// blank, 1 MB long, carry zero bytes or non-ASCII bytes; and built libraries
// whose texts are such texts or are missing. Every row and every answer is
// held against the independent reading (tests/support/reference.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lookup/lookup.h"
#include "tables/location_tables.h"
#include "tables/range_text.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/filled_tables.h"
#include "tests/support/loaded_library.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using reference::kOverseas;
using test_support::Bytes;
using test_support::Escaped;

// Put in both out-strings before each city lookup; on a miss the tests expect it still there, so a
// lookup that clears or writes the strings when no row holds the address fails.
const std::string kUnset = "-";
constexpr std::size_t kMegabyte = std::size_t{1} << 20;

// ---------------------------------------------------------------------------
// Range texts, cut by the loader.

struct TextCase {
  std::string what;
  std::string text;
  long province_rows;  // rows the rules give; -1 where only the reading can say
  long city_rows;
};

// Appends whole copies of `piece` until the size reaches `at_least`, so it overshoots by up to the
// piece's size less one byte: CR LF up to 1 MB gives exactly 1048576 bytes, as 2 divides it.
// `piece` must not be empty, since the loop ends only as the text grows.
std::string Repeated(const std::string& piece, std::size_t at_least) {
  std::string text;
  while (text.size() < at_least) text += piece;
  return text;
}

// About 1 MB of distinct, valid rows of both layouts.
std::string MegabyteOfRows(std::size_t fields, long& rows) {
  std::string text;
  rows = 0;
  // Row i covers the 256 addresses from i << 8 to (i << 8) | 0xFF, so starts are distinct and rows
  // never overlap; rows is bumped with i and the size is checked before each row, so it counts
  // exactly the rows written, the last of which takes the text past 1 MB.
  for (std::uint32_t i = 0; text.size() < kMegabyte; ++i, ++rows) {
    const std::string start = test_support::DottedText(i << 8);
    const std::string end = test_support::DottedText((i << 8) | 0xFF);
    // The 5-field layout puts the city "C<i>" before the province "P<i>", the order the city
    // loader reads them in; each line ends in CR LF.
    text += start + '\t' + end + "\t255\t" + (fields == 5 ? "C" + std::to_string(i) + '\t' : "") +
            "P" + std::to_string(i) + "\r\n";
  }
  return text;
}

// Fixed seed, so every call with the same seed gives the same bytes; each byte is the low 8 bits
// of one draw.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Random bytes with line ends, TABs and address-like pieces mixed in.
std::string RandomTextLike(std::size_t size, unsigned seed) {
  // Nine pieces: TAB, the three kinds of line end, a space, two addresses, a count and a non-ASCII
  // name. A draw of 9 to 11 (a quarter of the 12) adds one byte from a further draw instead, which
  // can take any value.
  static const char* const kPieces[] = {
      "\t", "\r\n", "\n", "\r", " ", "1.0.0.0", "2.0.0.255", "255", "\xB0\xB2\xBB\xD5"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const auto choice = random() % 12;
    text += choice < 9 ? std::string(kPieces[choice]) : std::string(1, static_cast<char>(random()));
  }
  return text;
}

std::vector<TextCase> TextCases() {
  // One valid row of each layout; the province loader keeps row4 alone and the city loader row5
  // alone, as each wants exactly 4 or 5 fields.
  const std::string row4 = "1.0.0.0\t1.0.0.255\t255\tA";
  const std::string row5 = "1.0.0.0\t1.0.0.255\t255\tC\tP";
  long province_megabyte_rows = 0;
  long city_megabyte_rows = 0;
  std::string province_megabyte = MegabyteOfRows(4, province_megabyte_rows);
  std::string city_megabyte = MegabyteOfRows(5, city_megabyte_rows);
  // Expected counts follow the rules of tables/range_text.h. In the empty-fields case the first
  // line ends in TABs, which are trimmed as white space, leaving one field and no row; the second
  // loses its leading TABs and keeps 4 fields, a province row; the third has 5, a city row, hence
  // 1 and 1. A zero byte is not white space, so a line starting with one still has 4 fields and is
  // kept; a line of TABs, or 1 MB of them, trims to nothing.
  std::vector<TextCase> cases = {
      {"empty text", "", 0, 0},
      {"a text of spaces", std::string(1000, ' '), 0, 0},
      {"white space and line ends only", " \r\n\t\r\n\v\f\r\n\r\n  \t ", 0, 0},
      {"zero byte inside a name", Bytes("1.0.0.0\t1.0.0.255\t255\tA\0B\r\n"), 1, 0},
      {"zero byte after an address", Bytes("1.0.0.0\0junk\t1.0.0.255\t255\tA\r\n"), 1, 0},
      {"zero byte before the line: not white space, the start does not convert",
       Bytes("\0 1.0.0.0\t1.0.0.255\t255\tA\r\n"), 1, 0},
      {"lines of zero bytes", Bytes("\0\0\0\r\n\0\t\0\t\0\t\0\r\n\0\t\0\t\0\t\0\t\0\r\n"), 1, 1},
      {"GBK names", "1.0.0.0\t1.0.0.255\t255\t\xB0\xB2\xBB\xD5\r\n", 1, 0},
      {"bytes 0x80-0xFF in every field",
       "\x80\x81\t\xFE\xFF\t\xA0\t\xB0\xA0\r\n\x85\t\xA0\t\x80\t\xFF\t\xFE\r\n", 1, 1},
      {"UTF-8 byte order mark before the first address", "\xEF\xBB\xBF" + row4 + "\r\n", 1, 0},
      {"trailing CR LF", row4 + "\r\n", 1, 0},
      {"trailing LF", row5 + "\n", 0, 1},
      {"trailing CR", row5 + "\r", 0, 1},
      {"no line end at all", row4, 1, 0},
      {"trailing run of line ends", row4 + "\r\n\r\n\n\r", 1, 0},
      {"1 field", "1.0.0.0\r\n", 0, 0},
      {"2 fields", "1.0.0.0\t1.0.0.255\r\n", 0, 0},
      {"3 fields", "1.0.0.0\t1.0.0.255\t255\r\n", 0, 0},
      {"4 fields", row4 + "\r\n", 1, 0},
      {"5 fields", row5 + "\r\n", 0, 1},
      {"6 fields", row5 + "\tX\r\n", 0, 0},
      {"10 fields", row5 + "\tX\tX\tX\tX\tX\r\n", 0, 0},
      {"empty fields between TABs", "1.0.0.0\t\t\t\r\n\t\t1.0.0.0\t\t\tX\r\n1.0.0.0\t\t\tX\tY\r\n",
       1, 1},
      {"a line of TABs only", "\t\t\t\t\r\n", 0, 0},
      {"no usable line",
       "\r\n\r\nx\r\n y \r\njust text\r\n1.0.0.0\t1.0.0.255\r\n" + row5 + "\tX\r\n", 0, 0},
      {"1 MB of province rows", province_megabyte, province_megabyte_rows, 0},
      {"1 MB of city rows", city_megabyte, 0, city_megabyte_rows},
      {"1 MB line without TAB or line end", std::string(kMegabyte, 'x'), 0, 0},
      {"1 MB of line ends", Repeated("\r\n", kMegabyte), 0, 0},
      {"1 MB of TABs", std::string(kMegabyte, '\t'), 0, 0},
      {"1 MB of random bytes", RandomBytes(kMegabyte, 1), -1, -1},
      {"1 MB of random row pieces", RandomTextLike(kMegabyte, 2), -1, -1},
  };
  // Built anew on each call: the 1 MB texts are made again, and the random ones come out the same
  // each time, their seeds being fixed.
  return cases;
}

// Address texts around every row of a table (at most about 200 rows of it)
// and a few that are no address.
template <typename Range>
std::vector<std::string> ProbesAround(const std::vector<Range>& rows) {
  std::vector<std::string> probes = {"", " ", "abc", "0.0.0.0", "255.255.255.255"};
  // Samples at most about 200 rows: 30000 rows give a step of 151 and 199 rows sampled; an empty
  // table gives a step of 1 and only the five fixed probes.
  const std::size_t step = rows.size() / 200 + 1;
  for (std::size_t i = 0; i < rows.size(); i += step) {
    for (std::int32_t value : {rows[i].start, rows[i].end}) {
      // Adding 0xFFFFFFFF in unsigned arithmetic is a step down, so each bound is asked as itself,
      // the address after and the address before; at the ends it wraps, so a bound of -1 gives the
      // values 0xFFFFFFFF, 0 and 0xFFFFFFFE.
      for (std::uint32_t offset : {0U, 1U, 0xFFFFFFFFU}) {
        probes.push_back(test_support::DottedText(static_cast<std::uint32_t>(value) + offset));
      }
    }
  }
  return probes;
}

class BadTexts : public test_support::FilledTablesTest {};

TEST_F(BadTexts, LoadersKeepTheRowsOfTheIndependentReading) {
  for (const TextCase& c : TextCases()) {
    std::vector<ProvinceRange> provinces;
    AppendProvinceRows(c.text, provinces);
    // FirstDifference gives an empty text when the loader's rows match the independent reading of
    // the same text with 4 (or 5) fields, row for row; the count is checked only where the case
    // fixes it.
    EXPECT_EQ(reference::FirstDifference(provinces, reference::ReadRows(c.text, 4)), "") << c.what;
    if (c.province_rows >= 0) {
      EXPECT_EQ(provinces.size(), static_cast<std::size_t>(c.province_rows)) << c.what;
    }

    std::vector<CityRange> cities;
    AppendCityRows(c.text, cities);
    EXPECT_EQ(reference::FirstDifference(cities, reference::ReadRows(c.text, 5)), "") << c.what;
    if (c.city_rows >= 0) {
      EXPECT_EQ(cities.size(), static_cast<std::size_t>(c.city_rows)) << c.what;
    }
  }
}

TEST_F(BadTexts, TablesLoadedFromThemAnswerLikeAScan) {
  test_support::ForEachDottedQuadReader([&] {
    for (const TextCase& c : TextCases()) {
      // The loaders append, so the tables are emptied first; otherwise rows of earlier cases would
      // stay and answer this case's probes.
      LocationTables.ProvinceTable.clear();
      LocationTables.CityTable.clear();
      AppendProvinceRows(c.text, LocationTables.ProvinceTable);
      AppendCityRows(c.text, LocationTables.CityTable);
      SortTable(LocationTables.ProvinceTable);
      SortTable(LocationTables.CityTable);
      IndexLocationTables();
      // Probes from both tables go to both lookups, so an address next to a city row is also asked
      // of the province lookup, where it may miss.
      std::vector<std::string> probes = ProbesAround(LocationTables.ProvinceTable);
      for (const std::string& probe : ProbesAround(LocationTables.CityTable))
        probes.push_back(probe);

      for (const std::string& probe : probes) {
        const std::int32_t key = reference::Address(probe);
        // Holder scans the table for the row holding key; the province lookup must give that row's
        // name, or kOverseas when no row holds it.
        const ProvinceRange* province = reference::Holder(LocationTables.ProvinceTable, key);
        EXPECT_EQ(LookupProvince(probe), province != nullptr ? province->province : kOverseas)
            << c.what << ", address " << Escaped(probe);
        const CityRange* city = reference::Holder(LocationTables.CityTable, key);
        std::string province_out = kUnset;
        std::string city_out = kUnset;
        LookupCity(probe, province_out, city_out);
        EXPECT_EQ(province_out, city != nullptr ? city->province : kUnset)
            << c.what << ", address " << Escaped(probe);
        EXPECT_EQ(city_out, city != nullptr ? city->city : kUnset)
            << c.what << ", address " << Escaped(probe);
      }
    }
  });
}

// ---------------------------------------------------------------------------
// Address texts a host passes, and built libraries, through dlopen.

struct AddressCase {
  std::string what;
  std::string text;
};

std::vector<AddressCase> BadAddressTexts() {
  const std::string address = "58.67.160.1";
  // All 256 byte values in order, the zero byte first.
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  return {
      {"empty", ""},
      {"a space", " "},
      {"spaces", std::string(64, ' ')},
      {"1 MB of spaces", std::string(kMegabyte, ' ')},
      {"1 MB of digits", std::string(kMegabyte, '1')},
      {"1 MB of dots and digits", Repeated("1.", kMegabyte)},
      {"an address, then 1 MB of spaces", address + std::string(kMegabyte, ' ')},
      {"an address, a space, then 1 MB of junk", address + ' ' + std::string(kMegabyte, 'x')},
      {"an address, then 1 MB of junk", address + std::string(kMegabyte, 'x')},
      {"a zero byte after an address", Bytes("58.67.160.1\0junk")},
      {"a zero byte inside an address", Bytes("58.67\0.160.1")},
      {"a zero byte first", Bytes("\0"
                                  "58.67.160.1")},
      {"zero bytes only", std::string(16, '\0')},
      {"1 MB of zero bytes", std::string(kMegabyte, '\0')},
      {"GBK bytes", "\xB0\xB2\xBB\xD5"},
      {"an address, then a byte above 0x7F", address + "\xA0"},
      {"full-width digits in UTF-8", "\xEF\xBC\x95\xEF\xBC\x98.67.160.1"},
      {"every byte value", every_byte},
      {"a leading space", ' ' + address},
      {"a trailing LF", address + '\n'},
      {"a trailing CR LF", address + "\r\n"},
      {"a trailing TAB", address + '\t'},
      {"the address itself", address},
  };
}

using Loaded = test_support::LoadedLibrary;

// The rows of a text file as the search sees them; none for a text left out
// of the library. Equal starts would leave the answer to the sort's order, so
// the texts used here have none.
std::vector<reference::Row> SortedRows(const std::string& path, std::size_t fields) {
  std::vector<reference::Row> rows = reference::SortedRowsOfFile(path, fields);
  EXPECT_FALSE(reference::HasEqualStarts(rows)) << path << " has rows with equal starts";
  return rows;
}

// Asks the library about `address` and compares with the scan of the rows.
void ExpectAnswersOfScan(const Loaded& library, const std::vector<reference::Row>& provinces,
                         const std::vector<reference::Row>& cities, const std::string& address,
                         const std::string& what) {
  // Kept to check, after both lookups, that neither changed the text it was given.
  const std::string before = address;
  const std::int32_t key = reference::Address(address);
  const reference::Row* province = reference::Holder(provinces, key);
  EXPECT_EQ(library.search_province(address), province ? province->province : kOverseas) << what;
  const reference::Row* city = reference::Holder(cities, key);
  std::string province_out = kUnset;
  std::string city_out = kUnset;
  library.search_city(address, province_out, city_out);
  EXPECT_EQ(province_out, city != nullptr ? city->province : kUnset) << what;
  EXPECT_EQ(city_out, city != nullptr ? city->city : kUnset) << what;
  EXPECT_TRUE(address == before) << what << ": the address text was changed";
}

TEST(BadAddressTexts, AnsweredAsInetAddrReadsThem) {
  // If loading fails the test stops here, as no lookup could be asked.
  Loaded library = test_support::Load(VANTELRIC_LIBRARY);
  ASSERT_TRUE(library.ok()) << library.error;
  const std::vector<reference::Row> provinces = SortedRows(VANTELRIC_PROVINCE_TEXT, 4);
  const std::vector<reference::Row> cities = SortedRows(VANTELRIC_CITY_TEXT, 5);
  for (const AddressCase& c : BadAddressTexts()) {
    ExpectAnswersOfScan(library, provinces, cities, c.text, c.what);
  }
  EXPECT_EQ(test_support::Unload(library, VANTELRIC_LIBRARY), "");
}

struct LibraryCase {
  std::string what;
  const char* library;
  std::string province_text;  // "" when the library was built without it
  std::string city_text;
};

TEST(BadLibraryTexts, LoadSucceedsAndAnswersLikeAScan) {
  const std::string dir = VANTELRIC_BAD_TEXTS_DIR;
  // Libraries built from missing or odd texts, each of which must still load. A missing text has
  // an empty path and so no rows, and every probe is then expected to miss: kOverseas from the
  // province lookup and kUnset left in both city strings.
  const LibraryCase cases[] = {
      {"both texts missing", VANTELRIC_NO_TEXTS_LIBRARY, "", ""},
      {"province text missing", VANTELRIC_NO_PROVINCE_LIBRARY, "", VANTELRIC_CITY_TEXT},
      {"texts with zero bytes, non-ASCII bytes, odd field counts and no final line end",
       VANTELRIC_BAD_TEXTS_LIBRARY, dir + "/province.txt", dir + "/city.txt"},
      {"a text of spaces and a text without a usable line", VANTELRIC_BLANK_TEXTS_LIBRARY,
       dir + "/spaces.txt", dir + "/no_usable_line.txt"},
  };
  for (const LibraryCase& c : cases) {
    Loaded library = test_support::Load(c.library);
    ASSERT_TRUE(library.ok()) << c.what << ": " << library.error;
    const std::vector<reference::Row> provinces = SortedRows(c.province_text, 4);
    const std::vector<reference::Row> cities = SortedRows(c.city_text, 5);
    std::vector<std::string> probes = ProbesAround(provinces);
    for (const std::string& probe : ProbesAround(cities)) probes.push_back(probe);
    // Short bad address texts are asked of every library too; the 1 MB ones are left to the test
    // above, which asks them of the main library only.
    for (const AddressCase& bad : BadAddressTexts()) {
      if (bad.text.size() < 1000) probes.push_back(bad.text);
    }
    for (const std::string& probe : probes) {
      ExpectAnswersOfScan(library, provinces, cities, probe,
                          c.what + ", address " + Escaped(probe));
    }
    // Each library is unloaded before the next case loads its own.
    EXPECT_EQ(test_support::Unload(library, c.library), "") << c.what;
  }
}

}  // namespace
