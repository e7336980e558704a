// The range search on named cases: the signed order, the overlap rule, empty
// tables and outputs that alias one another. Random tables against the
// independent reading of the rule are index_test.cpp's.
#include "lookup/lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "tables/location_tables.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/filled_tables.h"
#include "tests/support/reference.h"

namespace {

using reference::kOverseas;

class LookupTest : public test_support::FilledTablesTest {};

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
