// The index that IndexLocationTables makes of the tables of LocationTables,
// and the lookups through it: on random tables full of the awkward cases,
// every lookup answers what a look at every row of the same sorted tables
// gives (the independent reading of the rule), with names shared by many rows
// or each row's own, with names of every length, with more answers than
// 16-bit entries can number, and from the index alone, whatever happens to
// the tables after it was made; and SortTable itself keeps every row and
// orders them by signed start.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "lookup/lookup.h"
#include "tables/location_tables.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/filled_tables.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using reference::kOverseas;
using test_support::DottedText;

class IndexTest : public test_support::FilledTablesTest {};

std::uint32_t Bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t Signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Puts rows into both tables as whoever fills them does: sorted, then
// indexed.
void FillSortAndIndex(const std::vector<CityRange>& cities,
                      const std::vector<ProvinceRange>& provinces) {
  LocationTables.CityTable = cities;
  LocationTables.ProvinceTable = provinces;
  SortTable(LocationTables.CityTable);
  SortTable(LocationTables.ProvinceTable);
  IndexLocationTables();
}

// How the rows of a random table are named: with few names, which rows share
// as in the shipped tables, or each row with names of its own, so that an
// answer tells which row gave it.
enum class Names { kShared, kOwn };

// Random rows crowded into a few windows, so that equal starts, overlaps,
// rows across 128.0.0.0 and across the 0.0.0.0 / 255.255.255.255 seam, and
// rows whose end is below their start are common. Most windows sit on
// boundaries of the index's 16-bit buckets, one inside a bucket. Some rows
// have an empty city.
std::vector<CityRange> RandomRows(std::mt19937& random, std::size_t count,
                                  Names names = Names::kShared) {
  const std::uint32_t windows[] = {0x00000000U, 0x3A430000U, 0x3A43A000U, 0x3A43FF00U,
                                   0x7FFFFF00U, 0x80000000U, 0xDB62F000U, 0xFFFFFF00U};
  std::uniform_int_distribution<std::size_t> pick_window(0, std::size(windows) - 1);
  std::uniform_int_distribution<std::uint32_t> offset(0, 0x3FF);
  std::uniform_int_distribution<std::uint32_t> length(0, 0x100);
  std::uniform_int_distribution<int> shape(0, 9);
  std::uniform_int_distribution<int> name(0, 6);
  std::vector<CityRange> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t start = windows[pick_window(random)] + offset(random) - 0x200;
    std::uint32_t end = start + length(random);
    if (shape(random) == 0) end = start - 1 - length(random);
    const std::string own = std::to_string(i);
    const std::string province = "p" + (names == Names::kOwn ? own : std::to_string(name(random)));
    const std::string city =
        shape(random) == 1 ? "" : "c" + (names == Names::kOwn ? own : std::to_string(name(random)));
    rows.push_back(MakeCityRange(DottedText(start), DottedText(end), province, city));
  }
  return rows;
}

std::vector<ProvinceRange> ProvinceRows(const std::vector<CityRange>& cities) {
  std::vector<ProvinceRange> provinces;
  for (const CityRange& row : cities) {
    provinces.push_back(MakeProvinceRange(DottedText(Bits(row.start)), DottedText(Bits(row.end)),
                                          row.province + row.city));
  }
  return provinces;
}

// Keys at every edge: each row's start and end and their neighbours, the
// edges of each row's 16-bit bucket, and the ends of the signed order.
template <typename Range>
std::vector<std::int32_t> EdgeKeys(const std::vector<Range>& rows) {
  std::vector<std::int32_t> keys = {INT32_MIN, INT32_MIN + 1, -2,       -1, 0,
                                    1,         INT32_MAX - 1, INT32_MAX};
  for (const Range& row : rows) {
    for (const std::uint32_t value : {Bits(row.start), Bits(row.end)}) {
      for (const std::uint32_t key :
           {value, value - 1, value + 1, value & 0xFFFF0000U, (value & 0xFFFF0000U) - 1,
            value | 0xFFFFU, (value | 0xFFFFU) + 1}) {
        keys.push_back(Signed(key));
      }
    }
  }
  return keys;
}

// Every key answers as the independent reading of the rule over the given
// sorted tables, by default those of LocationTables, answers.
void ExpectAnswersOfTheRule(
    const std::vector<std::int32_t>& keys, const std::string& what,
    const std::vector<ProvinceRange>& provinces = LocationTables.ProvinceTable,
    const std::vector<CityRange>& cities = LocationTables.CityTable) {
  const auto province_rows = reference::Holders(provinces, keys);
  const auto city_rows = reference::Holders(cities, keys);
  test_support::ForEachDottedQuadReader([&] {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string text = DottedText(Bits(keys[i]));
      const ProvinceRange* province_row = province_rows[i];
      EXPECT_EQ(LookupProvince(text), province_row ? province_row->province : kOverseas)
          << what << ", address " << text;
      const CityRange* city_row = city_rows[i];
      std::string province = "before-p";
      std::string city = "before-c";
      LookupCity(text, province, city);
      EXPECT_EQ(province, city_row ? city_row->province : "before-p")
          << what << ", address " << text;
      EXPECT_EQ(city, city_row ? city_row->city : "before-c") << what << ", address " << text;
    }
  });
}

TEST_F(IndexTest, AnswersAsTheRuleSaysOnRandomTables) {
  for (const Names names : {Names::kShared, Names::kOwn}) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
      std::mt19937 random(seed);
      const std::vector<CityRange> rows = RandomRows(random, 1 + (seed - 1) * 7, names);
      FillSortAndIndex(rows, ProvinceRows(rows));
      ExpectAnswersOfTheRule(EdgeKeys(rows), std::string(names == Names::kOwn ? "own" : "shared") +
                                                 " names, seed " + std::to_string(seed));
    }
  }
}

TEST_F(IndexTest, AnswersAsTheRuleSaysOnTinyTables) {
  const std::vector<std::vector<CityRange>> tables = {
      {},
      {MakeCityRange("1.2.3.4", "1.2.3.4", "p", "c")},
      {MakeCityRange("128.0.0.0", "128.0.0.0", "lowest", "")},
      {MakeCityRange("127.255.255.255", "127.255.255.255", "highest", "")},
      {MakeCityRange("255.255.255.0", "0.0.0.255", "across the seam", "x")},
      {MakeCityRange("x", "y", "rejected texts", "-1")},
      {MakeCityRange("5.0.0.0", "5.0.0.255", "a", "1"),
       MakeCityRange("5.0.0.0", "5.0.0.9", "a", "1"),
       MakeCityRange("5.0.0.0", "4.0.0.0", "a", "1")},
  };
  for (std::size_t i = 0; i < tables.size(); ++i) {
    FillSortAndIndex(tables[i], ProvinceRows(tables[i]));
    ExpectAnswersOfTheRule(EdgeKeys(tables[i]), "table " + std::to_string(i));
  }
}

// Thousands of distinct names, more than the index can remember at once, so
// that some share its memory of names with others: each row still answers
// with its own names.
TEST_F(IndexTest, AnswersWithEachRowsOwnNamesWhenNamesAreMany) {
  std::vector<CityRange> rows;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    const std::uint32_t start = 0x01000000U + i * 0x100U;
    rows.push_back(MakeCityRange(DottedText(start), DottedText(start + 0x7F),
                                 "p" + std::to_string(i % 5000), "c" + std::to_string(i % 3000)));
  }
  std::shuffle(rows.begin(), rows.end(), std::mt19937(11));
  FillSortAndIndex(rows, ProvinceRows(rows));
  ExpectAnswersOfTheRule(EdgeKeys(rows), "many names");
}

// More distinct answers than entries of 16 bits can number, so that the map
// of the index takes entries of 32 bits.
TEST_F(IndexTest, AnswersAsTheRuleSaysWithMoreAnswersThanSixteenBitsNumber) {
  std::vector<CityRange> rows;
  for (std::uint32_t i = 0; i < 70000; ++i) {
    const std::uint32_t start = 0x20000000U + i * 0x100U + (i % 7) * 0x10U;
    rows.push_back(MakeCityRange(DottedText(start), DottedText(start + 0x3F + (i % 3) * 0x40),
                                 "p" + std::to_string(i % 40), "c" + std::to_string(i)));
  }
  std::shuffle(rows.begin(), rows.end(), std::mt19937(12));
  FillSortAndIndex(rows, ProvinceRows(rows));
  ASSERT_FALSE(LocationTables.index.ids.wide.empty());
  const std::vector<CityRange> some(rows.begin(), rows.begin() + 3000);
  ExpectAnswersOfTheRule(EdgeKeys(some), "more answers than 16 bits number");
}

// Names of every length up to well past what a string holds without a heap
// block, empty ones, and ones with zero bytes and GBK bytes in them.
TEST_F(IndexTest, AnswersWithNamesOfEveryLength) {
  std::vector<CityRange> rows;
  for (std::uint32_t length = 0; length <= 40; ++length) {
    std::string province(length, 'p');
    std::string city(40 - length, 'c');
    if (length > 2) province[1] = '\0';
    if (city.size() > 4) city.replace(0, 2, "\xB0\xB2");
    const std::uint32_t start = 0x0A000000U + length * 0x100U;
    rows.push_back(MakeCityRange(DottedText(start), DottedText(start + 0x7F), province, city));
  }
  FillSortAndIndex(rows, ProvinceRows(rows));
  ExpectAnswersOfTheRule(EdgeKeys(rows), "names of every length");
}

// A name that fits in a string's inline room is copied into the host's
// strings where they hold their bytes now, in a heap block or not: they are
// never given another block.
TEST_F(IndexTest, KeepsTheHostsStringsWhereTheyAre) {
  const std::string fifteen(15, 'x');
  FillSortAndIndex({MakeCityRange("1.0.0.0", "1.0.0.255", fifteen, "c"),
                    MakeCityRange("2.0.0.0", "2.0.0.255", "", fifteen)},
                   {MakeProvinceRange("1.0.0.0", "1.0.0.255", fifteen)});
  for (const std::size_t capacity : {0U, 15U, 16U, 200U}) {
    for (const std::string address : {"1.0.0.1", "2.0.0.1"}) {
      std::string province = "before";
      std::string city = "before";
      province.reserve(capacity);
      city.reserve(capacity);
      const char* const province_bytes = province.data();
      const char* const city_bytes = city.data();
      LookupCity(address, province, city);
      EXPECT_EQ(province.data(), province_bytes) << address << ", capacity " << capacity;
      EXPECT_EQ(city.data(), city_bytes) << address << ", capacity " << capacity;
      EXPECT_EQ(province + "|" + city, address == "1.0.0.1" ? fifteen + "|c" : "|" + fifteen);
    }
  }
}

// The lookups read the index alone: once it is made, freeing the tables'
// storage, refilling them to the same size and sorting them again changes no
// answer (a read of a freed row would show under AddressSanitizer), until
// the tables are indexed again. Sorting other tables changes nothing either.
TEST_F(IndexTest, AnswersFromTheIndexAloneUntilIndexedAgain) {
  std::mt19937 random(99);
  const std::vector<CityRange> first = RandomRows(random, 300);
  FillSortAndIndex(first, ProvinceRows(first));
  const std::vector<CityRange> first_cities = LocationTables.CityTable;
  const std::vector<ProvinceRange> first_provinces = LocationTables.ProvinceTable;
  const std::vector<std::int32_t> first_keys = EdgeKeys(first);

  LocationTables.CityTable = std::vector<CityRange>();
  LocationTables.ProvinceTable = std::vector<ProvinceRange>();
  ExpectAnswersOfTheRule(first_keys, "tables freed", first_provinces, first_cities);

  const std::vector<CityRange> second = RandomRows(random, 300);
  LocationTables.CityTable = second;
  LocationTables.ProvinceTable = ProvinceRows(second);
  SortTable(LocationTables.CityTable);
  SortTable(LocationTables.ProvinceTable);
  std::vector<CityRange> other_cities = RandomRows(random, 50);
  std::vector<ProvinceRange> other_provinces = ProvinceRows(other_cities);
  SortTable(other_cities);
  SortTable(other_provinces);
  ExpectAnswersOfTheRule(first_keys, "tables refilled to the same size and sorted", first_provinces,
                         first_cities);

  IndexLocationTables();
  ExpectAnswersOfTheRule(EdgeKeys(second), "indexed again");
  ExpectAnswersOfTheRule(first_keys, "indexed again, the first tables' edges");
}

auto Key(const CityRange& row) { return std::tie(row.start, row.end, row.province, row.city); }

// Large tables, so that every pass of the sort has work, with many equal
// starts: the sorted table holds the same rows, in signed start order.
TEST(SortTable, KeepsEveryRowInSignedStartOrderOnLargeTables) {
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> start(0, seed == 1 ? 0xFFFFFFFFU : 5000);
    std::vector<CityRange> table;
    for (int i = 0; i < 30000; ++i) {
      const std::uint32_t value = start(random) * (seed == 2 ? 0x10001U : 1U);
      table.push_back(MakeCityRange(DottedText(value), DottedText(value + 9),
                                    "p" + std::to_string(i), std::to_string(i % 7)));
    }
    std::vector<CityRange> expected = table;
    SortTable(table);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end())) << "seed " << seed;
    auto by_everything = [](const CityRange& a, const CityRange& b) { return Key(a) < Key(b); };
    std::sort(expected.begin(), expected.end(), by_everything);
    std::vector<CityRange> sorted = table;
    std::sort(sorted.begin(), sorted.end(), by_everything);
    EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), expected.begin(), expected.end(),
                           [](const CityRange& a, const CityRange& b) { return Key(a) == Key(b); }))
        << "seed " << seed;
  }
}

}  // namespace
