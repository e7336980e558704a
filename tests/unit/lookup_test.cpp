// The range search, checked against the independent reading of the rule
// and on named cases.
#include "lookup/lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tables/location_tables.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/filled_tables.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using reference::kOverseas;
using test_support::DottedText;

class LookupTest : public test_support::FilledTablesTest {};

std::uint32_t Bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Random rows with gaps, overlaps, equal starts, rows across 128.0.0.0 and
// rows whose end is below their start. Starts cluster in a few narrow windows
// so that these cases are frequent.
std::vector<CityRange> RandomRows(std::mt19937& random, std::size_t count) {
  const std::uint32_t windows[] = {0x00000000U, 0x3A43A000U, 0x7FFFFF00U,
                                   0x80000000U, 0xDB62F000U, 0xFFFFFF00U};
  std::uniform_int_distribution<std::size_t> pick_window(0, std::size(windows) - 1);
  std::uniform_int_distribution<std::uint32_t> offset(0, 0x3FF);
  std::uniform_int_distribution<std::uint32_t> length(0, 0x80);
  std::uniform_int_distribution<int> shape(0, 9);
  std::vector<CityRange> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t start = windows[pick_window(random)] + offset(random) - 0x100;
    std::uint32_t end = start + length(random);
    if (shape(random) == 0) end = start - 1 - length(random);  // end below start
    const std::string name = "r" + std::to_string(i);
    rows.push_back(MakeCityRange(DottedText(start), DottedText(end), "p" + name, "c" + name));
  }
  return rows;
}

TEST_F(LookupTest, AgreesWithTheIndependentReadingOnRandomTables) {
  test_support::ForEachDottedQuadReader([&] {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      std::mt19937 random(seed);
      std::vector<CityRange> rows = RandomRows(random, 1 + seed * 3);
      auto& cities = LocationTables.CityTable;
      auto& provinces = LocationTables.ProvinceTable;
      cities = rows;
      SortTable(cities);
      provinces.clear();
      for (const CityRange& row : cities) {
        ProvinceRange province;
        province.start = row.start;
        province.end = row.end;
        province.province = row.province;
        provinces.push_back(province);
      }
      IndexLocationTables();

      std::vector<std::int32_t> keys = {INT32_MIN, -1, 0, INT32_MAX, 1};
      for (const CityRange& row : rows) {
        for (std::int32_t key : {row.start, row.end}) {
          keys.push_back(key);
          keys.push_back(static_cast<std::int32_t>(Bits(key) - 1));
          keys.push_back(static_cast<std::int32_t>(Bits(key) + 1));
        }
      }
      const std::vector<const CityRange*> holders = reference::Holders(cities, keys);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string text = DottedText(Bits(keys[i]));
        const CityRange* holder = holders[i];
        const std::string expected_region = holder ? holder->province : kOverseas;
        EXPECT_EQ(LookupProvince(text), expected_region) << "seed " << seed << " key " << text;

        std::string province = "before-p";
        std::string city = "before-c";
        LookupCity(text, province, city);
        EXPECT_EQ(province, holder ? holder->province : "before-p")
            << "seed " << seed << " key " << text;
        EXPECT_EQ(city, holder ? holder->city : "before-c") << "seed " << seed << " key " << text;
      }
    }
  });
}

// Named cases for the signed order and the overlap rule, on a small table.
TEST_F(LookupTest, NamedCases) {
  test_support::ForEachDottedQuadReader([&] {
    LocationTables.ProvinceTable = {
        MakeProvinceRange("58.67.160.0", "58.67.160.255", "A"),
        MakeProvinceRange("58.67.192.0", "58.67.247.255", "B"),
        MakeProvinceRange("132.246.27.0", "132.246.27.255", "first"),
        MakeProvinceRange("125.254.192.0", "125.254.255.255", "last"),
        MakeProvinceRange("211.98.112.0", "211.98.116.1", "earlier"),
        MakeProvinceRange("211.98.116.0", "211.98.116.255", "later"),
        MakeProvinceRange("10.0.0.0", "10.0.255.255", "outer"),
        MakeProvinceRange("10.0.1.0", "10.0.1.255", "inner"),
        MakeProvinceRange("20.0.0.0", "19.0.0.0", "reversed"),
        MakeProvinceRange("127.255.255.0", "128.0.0.255", "across"),
        MakeProvinceRange("30.0.0.0", "30.0.0.255", ""),
    };
    SortTable(LocationTables.ProvinceTable);
    IndexLocationTables();
    struct Case {
      std::string address;
      std::string expected;
    };
    const Case cases[] = {
        {"58.67.160.0", "A"},        // a row's start
        {"58.67.160.255", "A"},      // a row's end
        {"58.67.161.0", kOverseas},  // a gap
        {"128.0.0.0", kOverseas},    // lowest key, below the first row
        {"132.246.27.5", "first"},
        {"127.255.255.255", kOverseas},  // above the last row that holds it
        {"0.0.0.0", kOverseas},          // follows 255.255.255.255 in signed order
        {"1.2.3.4", kOverseas},
        {"211.98.116.1", "later"},  // overlap: the later start wins
        {"211.98.115.255", "earlier"},
        {"10.0.2.0", kOverseas},  // past the inner row: no fallback to the outer
        {"10.0.0.5", "outer"},
        {"20.0.0.0", kOverseas},        // a row whose end is below its start
        {"127.255.255.10", kOverseas},  // a row across 128.0.0.0 never matches
        {"128.0.0.10", kOverseas},
        {"30.0.0.1", ""},    // an empty name is an answer like any other
        {"abc", kOverseas},  // does not convert: looked up as all ones
        {"255.255.255.255", kOverseas},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(LookupProvince(c.address), c.expected) << "address " << c.address;
    }
  });
}

// Empty tables indexed, and an index never made, as before the tables are
// loaded.
TEST_F(LookupTest, EmptyTablesMissEverything) {
  for (const bool indexed : {true, false}) {
    if (indexed) {
      IndexLocationTables();
    } else {
      LocationTables.index = LocationIndex();
    }
    for (const std::string address : {"0.0.0.0", "58.67.160.1", "255.255.255.255", "x"}) {
      EXPECT_EQ(LookupProvince(address), kOverseas) << address << ", indexed " << indexed;
      std::string province = "keep-p";
      std::string city = "keep-c";
      LookupCity(address, province, city);
      EXPECT_EQ(province, "keep-p") << address << ", indexed " << indexed;
      EXPECT_EQ(city, "keep-c") << address << ", indexed " << indexed;
    }
  }
}

TEST_F(LookupTest, CityOutputsMayAliasEachOtherAndTheAddress) {
  LocationTables.CityTable = {
      MakeCityRange("61.133.167.0", "61.133.171.255", "P", "C"),
      MakeCityRange("219.217.208.0", "219.217.223.255", "PPPPPPPPPPPP", "")};
  SortTable(LocationTables.CityTable);
  IndexLocationTables();

  std::string both = "seed";
  LookupCity("61.133.167.5", both, both);
  EXPECT_EQ(both, "C");

  std::string address = "61.133.167.5";
  std::string city;
  LookupCity(address, address, city);
  EXPECT_EQ(address, "P");
  EXPECT_EQ(city, "C");

  std::string address_as_city = "61.133.167.5";
  std::string province;
  LookupCity(address_as_city, province, address_as_city);
  EXPECT_EQ(province, "P");
  EXPECT_EQ(address_as_city, "C");

  std::string twelve;
  std::string emptied = "was here";
  LookupCity("219.217.215.1", twelve, emptied);
  EXPECT_EQ(twelve, "PPPPPPPPPPPP");
  EXPECT_TRUE(emptied.empty());
}

}  // namespace
