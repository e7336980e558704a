// Address values, record builders and the range order.
#include "tables/address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tables/location_tables.h"
#include "tables/ranges.h"
#include "tests/support/text.h"

namespace {

using test_support::AddressOf;

TEST(AddressFromText, ConvertsDottedTextAndMapsRejectedTextToAllOnes) {
  struct Case {
    std::string text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"58.67.160.1", AddressOf(58, 67, 160, 1)},
      {"61.133.167.0", AddressOf(61, 133, 167, 0)},
      {"0.0.0.0", 0},
      {"127.255.255.255", INT32_MAX},
      {"128.0.0.0", INT32_MIN},
      {"255.255.255.254", -2},
      {"255.255.255.255", -1},
      {"1.2.3.256", -1},
      {"abc", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressFromText(c.text), c.expected) << "text \"" << c.text << '"';
  }
}

TEST(AddressFromText, OrdersTheUpperHalfBeforeZero) {
  EXPECT_LT(AddressFromText("128.0.0.0"), AddressFromText("127.255.255.255"));
  EXPECT_LT(AddressFromText("255.255.255.255"), AddressFromText("0.0.0.0"));
}

// A single-address range has start equal to end. A rejected start text becomes -1, while the other
// fields keep what was passed.
TEST(MakeRange, BuildsRecordsFieldByField) {
  const std::string anhui = "\xB0\xB2\xBB\xD5";   // 安徽
  const std::string anqing = "\xB0\xB2\xC7\xEC";  // 安庆
  const CityRange city = MakeCityRange("61.133.167.0", "61.133.171.255", anhui, anqing);
  EXPECT_EQ(city.start, AddressOf(61, 133, 167, 0));
  EXPECT_EQ(city.end, AddressOf(61, 133, 171, 255));
  EXPECT_EQ(city.province, anhui);
  EXPECT_EQ(city.city, anqing);

  const CityRange no_city = MakeCityRange("1.0.0.0", "1.0.0.255", anhui, "");
  EXPECT_TRUE(no_city.city.empty());

  const ProvinceRange single = MakeProvinceRange("58.67.160.1", "58.67.160.1", anhui);
  EXPECT_EQ(single.start, single.end);
  EXPECT_EQ(single.province, anhui);

  const ProvinceRange rejected = MakeProvinceRange("x", "1.2.3.4", "");
  EXPECT_EQ(rejected.start, -1);
  EXPECT_TRUE(rejected.province.empty());
}

// Collects the province names in table order, so that one comparison checks a whole ordering.
std::vector<std::string> NamesInOrder(const std::vector<ProvinceRange>& table) {
  std::vector<std::string> names;
  for (const ProvinceRange& row : table) names.push_back(row.province);
  return names;
}

TEST(SortTable, SortsBySignedStartAlone) {
  std::vector<ProvinceRange> table = {
      MakeProvinceRange("1.0.0.0", "1.0.0.9", "1"),
      MakeProvinceRange("200.0.0.0", "200.0.0.9", "200"),
      MakeProvinceRange("127.255.255.255", "127.255.255.255", "127"),
      MakeProvinceRange("128.0.0.0", "128.0.0.9", "128"),
      MakeProvinceRange("0.0.0.0", "0.0.0.9", "0"),
      MakeProvinceRange("not an address", "1.1.1.1", "rejected"),
      MakeProvinceRange("9.0.0.0", "8.0.0.0", "start above end"),
  };
  SortTable(table);
  const std::vector<std::string> expected = {"128", "200", "rejected", "0", "1", "start above end",
                                             "127"};
  EXPECT_EQ(NamesInOrder(table), expected);
}

TEST(SortTable, KeepsEveryRecordIncludingEqualStarts) {
  std::vector<ProvinceRange> table = {
      MakeProvinceRange("5.0.0.0", "5.0.0.9", "b"),
      MakeProvinceRange("5.0.0.0", "5.0.0.255", "a"),
      MakeProvinceRange("4.0.0.0", "4.0.0.9", "c"),
  };
  SortTable(table);
  ASSERT_EQ(table.size(), 3U);
  EXPECT_EQ(table[0].province, "c");
  // Rows with equal starts may come out in either order, so the tied names are sorted before
  // comparing. The test demands only that neither row is lost.
  std::vector<std::string> tied = {table[1].province, table[2].province};
  std::sort(tied.begin(), tied.end());
  EXPECT_EQ(tied, (std::vector<std::string>{"a", "b"}));

  // An empty table and a one-row table must come through unchanged, even when that one row's end
  // is below its start.
  std::vector<ProvinceRange> empty;
  SortTable(empty);
  EXPECT_TRUE(empty.empty());
  std::vector<CityRange> one = {MakeCityRange("3.0.0.0", "2.0.0.0", "p", "c")};
  SortTable(one);
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(one[0].city, "c");
}

}  // namespace
