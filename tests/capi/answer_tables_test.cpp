// The answers the C interface builds at load, against the library's own
// lookups on the same tables: for every key at a row's start or end and
// their neighbours, at the ends of the signed order and at random, the id's
// answer must be LookupProvince's region and LookupCity's city, with the
// result the independent reading of the rule gives. Crafted tables hold
// what the shipped texts do not (rows of equal starts, rows inside rows,
// rows whose end is below their start, a row named 海外); the shipped texts
// are checked whole. Ids must be equal exactly when answers are.
#include "capi/answer_tables.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "capi/gbk_to_utf8.h"
#include "lookup/lookup.h"
#include "tables/location_tables.h"
#include "tables/range_text.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using reference::kOverseas;

// GBK names for the crafted tables.
const std::string kGuangdong = "\xB9\xE3\xB6\xAB";  // 广东
const std::string kSichuan = "\xCB\xC4\xB4\xA8";    // 四川
const std::string kFoshan = "\xB7\xF0\xC9\xBD";     // 佛山
const std::string kChengdu = "\xB3\xC9\xB6\xBC";    // 成都

struct Converter {
  iconv_t descriptor = iconv_open("UTF-8", "GBK");
  Converter() = default;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (descriptor != reinterpret_cast<iconv_t>(-1)) iconv_close(descriptor);
  }
};

std::string Shown(Address key) { return test_support::DottedText(static_cast<std::uint32_t>(key)); }

template <typename Range>
void AddEdges(const std::vector<Range>& rows, std::vector<Address>& keys) {
  for (const Range& row : rows) {
    for (const Address edge : {row.start, row.end}) {
      const auto value = static_cast<std::uint32_t>(edge);
      for (const std::uint32_t key : {value - 1, value, value + 1}) {
        keys.push_back(static_cast<Address>(key));
      }
    }
  }
}

// Puts the tables in place as the library's loader would, builds the
// answers from them, and checks every key of interest against the library's
// lookups; then that ids are equal exactly when answers are.
void ExpectTheLibrarysAnswers(std::vector<ProvinceRange> provinces, std::vector<CityRange> cities,
                              const std::string& label) {
  LocationTables.ProvinceTable = std::move(provinces);
  LocationTables.CityTable = std::move(cities);
  SortTable(LocationTables.ProvinceTable);
  SortTable(LocationTables.CityTable);
  IndexLocationTables();
  const std::vector<ProvinceRange>& province_table = LocationTables.ProvinceTable;
  const std::vector<CityRange>& city_table = LocationTables.CityTable;
  const Converter converter;
  ASSERT_NE(converter.descriptor, reinterpret_cast<iconv_t>(-1)) << "this system has no GBK";
  const AnswerTables tables = BuildAnswerTables(province_table, city_table, converter.descriptor);

  std::vector<Address> keys = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  AddEdges(province_table, keys);
  AddEdges(city_table, keys);
  std::mt19937 random(31);
  for (int i = 0; i < 20000; ++i) keys.push_back(static_cast<Address>(random()));

  // Each id's answer, as first met, to hold every later key with that id to.
  std::map<unsigned, std::tuple<std::string, int, std::string, int>> answer_of_id;
  const auto province_rows = reference::Holders(province_table, keys);
  const auto city_rows = reference::Holders(city_table, keys);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Address key = keys[i];
    const std::string text = DottedQuadText(key);
    const std::string region = LookupProvince(text);
    std::string province = "unset";
    std::string city = "unset";
    LookupCity(text, province, city);
    const int region_result = province_rows[i] != nullptr ? VANTELRIC_FOUND : VANTELRIC_NOT_FOUND;
    const int city_result = city_rows[i] != nullptr ? VANTELRIC_FOUND : VANTELRIC_NOT_FOUND;
    if (city_result == VANTELRIC_NOT_FOUND) city = "";

    const IntervalPayload id = Lookup(tables.ids, key);
    ASSERT_LT(id, tables.entries[VANTELRIC_GBK].size()) << label << ", " << Shown(key);
    const AnswerEntry& gbk = tables.entries[VANTELRIC_GBK][id];
    const AnswerEntry& utf8 = tables.entries[VANTELRIC_UTF8][id];
    const std::string where = label + ", " + Shown(key);
    ASSERT_EQ(gbk.answer.region, region) << where;
    ASSERT_EQ(gbk.answer.city, city) << where;
    ASSERT_EQ(gbk.region_size, region.size()) << where;
    ASSERT_EQ(gbk.city_size, city.size()) << where;
    ASSERT_EQ(gbk.answer.region_result, region_result) << where;
    ASSERT_EQ(gbk.answer.city_result, city_result) << where;
    ASSERT_EQ(gbk.answer.id, id) << where;
    ASSERT_EQ(utf8.answer.region, GbkToUtf8(converter.descriptor, region)) << where;
    ASSERT_EQ(utf8.answer.city, GbkToUtf8(converter.descriptor, city)) << where;
    ASSERT_EQ(utf8.region_size, std::string(utf8.answer.region).size()) << where;
    ASSERT_EQ(utf8.city_size, std::string(utf8.answer.city).size()) << where;
    ASSERT_EQ(std::tie(utf8.answer.region_result, utf8.answer.city_result, utf8.answer.id),
              std::tie(region_result, city_result, gbk.answer.id))
        << where;
    ASSERT_NE(id, kNotAnAddressId) << where;

    const auto answer = std::tuple(region, region_result, city, city_result);
    const auto [known, added] = answer_of_id.emplace(id, answer);
    ASSERT_EQ(known->second, answer) << where << ": id " << id << " stands for two answers";
  }
  std::set<std::tuple<std::string, int, std::string, int>> distinct;
  for (const auto& [id, answer] : answer_of_id) {
    EXPECT_TRUE(distinct.insert(answer).second) << label << ": two ids for one answer, " << id;
  }

  const AnswerEntry& not_address = tables.entries[VANTELRIC_GBK][kNotAnAddressId];
  EXPECT_STREQ(not_address.answer.region, "") << label;
  EXPECT_STREQ(not_address.answer.city, "") << label;
  EXPECT_EQ(not_address.answer.region_result, VANTELRIC_NOT_AN_ADDRESS) << label;
  EXPECT_EQ(not_address.answer.city_result, VANTELRIC_NOT_AN_ADDRESS) << label;
}

Address At(const char* text) { return AddressFromText(text); }

ProvinceRange P(const char* start, const char* end, const std::string& name) {
  return ProvinceRange{At(start), At(end), name};
}

CityRange C(const char* start, const char* end, const std::string& province,
            const std::string& city) {
  return CityRange{At(start), At(end), province, city};
}

TEST(CapiAnswerTables, AnswerAsTheLibraryOnCraftedTables) {
  const struct {
    const char* label;
    std::vector<ProvinceRange> provinces;
    std::vector<CityRange> cities;
  } cases[] = {
      {"empty tables", {}, {}},
      {"overlapping rows: the later start wins",
       {P("10.0.0.0", "10.0.0.200", kGuangdong), P("10.0.0.100", "10.0.1.0", kSichuan)},
       {C("10.0.0.0", "10.0.0.200", kGuangdong, kFoshan),
        C("10.0.0.100", "10.0.1.0", kSichuan, kChengdu)}},
      {"a row inside a row: past the inner end, a miss",
       {P("10.0.0.0", "10.0.255.255", kGuangdong), P("10.0.1.0", "10.0.1.255", kSichuan)},
       {C("10.0.0.0", "10.0.255.255", kGuangdong, kFoshan),
        C("10.0.1.0", "10.0.1.255", kSichuan, kChengdu)}},
      {"rows of equal starts: the last in the sorted table",
       {P("10.0.0.0", "10.0.0.10", kGuangdong), P("10.0.0.0", "10.0.0.20", kSichuan),
        P("10.0.0.0", "10.0.0.5", kGuangdong)},
       {C("10.0.0.0", "10.0.0.10", kGuangdong, kFoshan),
        C("10.0.0.0", "10.0.0.20", kSichuan, kChengdu)}},
      {"rows whose end is below their start hold nothing",
       {P("10.0.0.9", "10.0.0.1", kGuangdong), P("127.255.255.0", "128.0.0.255", kSichuan),
        P("20.0.0.0", "20.0.0.0", kSichuan)},
       {C("10.0.0.9", "10.0.0.1", kGuangdong, kFoshan),
        C("127.255.255.0", "128.0.0.255", kSichuan, kChengdu)}},
      {"both ends of the signed order",
       {P("128.0.0.0", "128.0.0.0", kGuangdong), P("127.255.255.255", "127.255.255.255", kSichuan)},
       {C("128.0.0.0", "128.0.0.1", kGuangdong, kFoshan),
        C("127.255.255.0", "127.255.255.255", kSichuan, kChengdu)}},
      {"255.255.255.255 and 0.0.0.0 next to each other",
       {P("255.255.255.0", "255.255.255.255", kGuangdong), P("0.0.0.0", "0.0.0.255", kSichuan)},
       {C("255.255.255.255", "255.255.255.255", kGuangdong, kFoshan)}},
      {"empty names; a region named 海外 is found, not a miss",
       {P("10.0.0.0", "10.0.0.9", ""), P("10.0.0.10", "10.0.0.19", kOverseas)},
       {C("10.0.0.0", "10.0.0.9", kGuangdong, ""), C("10.0.0.10", "10.0.0.19", "", kFoshan)}},
      {"the same city under two regions is one city answer",
       {P("10.0.0.0", "10.0.0.9", kGuangdong), P("10.0.0.10", "10.0.0.19", kSichuan)},
       {C("10.0.0.0", "10.0.0.9", kGuangdong, kFoshan),
        C("10.0.0.10", "10.0.0.19", kSichuan, kFoshan)}},
      {"bytes that are not GBK",
       {P("10.0.0.0", "10.0.0.9", "\xFF\x80x")},
       {C("10.0.0.0", "10.0.0.9", "", "\x81")}},
  };
  for (const auto& c : cases) ExpectTheLibrarysAnswers(c.provinces, c.cities, c.label);
}

// Random tables whose rows overlap, nest, share starts and names, and run
// backwards, crowded into a few buckets.
TEST(CapiAnswerTables, AnswerAsTheLibraryOnRandomTables) {
  std::mt19937 random(32);
  const std::string names[] = {kGuangdong, kSichuan, kFoshan, kChengdu, "", kOverseas};
  for (int round = 0; round < 8; ++round) {
    std::vector<ProvinceRange> provinces;
    std::vector<CityRange> cities;
    const std::uint32_t base = static_cast<std::uint32_t>(random()) & 0xFFF00000U;
    auto address = [&] { return static_cast<Address>(base + (random() & 0x3FFFFU)); };
    for (int i = 0; i < 2000; ++i) {
      const Address start = address();
      const Address end =
          random() % 10 == 0 ? address() : start + static_cast<Address>(random() % 3000);
      const std::string& name = names[random() % 6];
      if (i % 2 == 0) {
        provinces.push_back({start, end, name});
      } else {
        cities.push_back({start, end, names[random() % 6], name});
      }
      if (random() % 20 == 0) provinces.push_back({start, end + 7, names[random() % 6]});
    }
    ExpectTheLibrarysAnswers(provinces, cities, "round " + std::to_string(round));
  }
}

TEST(CapiAnswerTables, AnswerAsTheLibraryOnTheShippedTexts) {
  std::vector<ProvinceRange> provinces;
  AppendProvinceRows(test_support::ReadFile(VANTELRIC_PROVINCE_TEXT), provinces);
  std::vector<CityRange> cities;
  AppendCityRows(test_support::ReadFile(VANTELRIC_CITY_TEXT), cities);
  ASSERT_GT(provinces.size(), 1000U);
  ASSERT_GT(cities.size(), 1000U);
  ExpectTheLibrarysAnswers(provinces, cities, "shipped texts");
}

// Without a converter the UTF-8 answers are missing, and the GBK ones are
// all there.
TEST(CapiAnswerTables, WithoutAConverterOnlyGbk) {
  const std::vector<ProvinceRange> provinces = {P("10.0.0.0", "10.0.0.9", kGuangdong)};
  const AnswerTables tables = BuildAnswerTables(provinces, {}, reinterpret_cast<iconv_t>(-1));
  EXPECT_TRUE(tables.entries[VANTELRIC_UTF8].empty());
  ASSERT_EQ(tables.entries[VANTELRIC_GBK].size(), 3U);  // not an address, miss, 广东
  EXPECT_EQ(tables.entries[VANTELRIC_GBK][Lookup(tables.ids, At("10.0.0.5"))].answer.region,
            kGuangdong);
}

// More distinct answers than ids can number is refused, not answered wrong.
// `regions` regions, each with `cities` single addresses of distinct cities
// and the rest of its block without a city, give regions * (cities + 1)
// answers, and one more for the addresses that nothing holds.
AnswerTables BuildBlocks(int regions, int cities) {
  std::vector<ProvinceRange> province_table;
  std::vector<CityRange> city_table;
  for (int region = 0; region < regions; ++region) {
    const Address start = region << 16;
    province_table.push_back({start, start + 0xFFFF, "r" + std::to_string(region)});
    for (int city = 0; city < cities; ++city) {
      city_table.push_back({start + city, start + city, "", "c" + std::to_string(city)});
    }
  }
  return BuildAnswerTables(province_table, city_table, reinterpret_cast<iconv_t>(-1));
}

TEST(CapiAnswerTables, RefusesMoreAnswersThanIds) {
  // 434 * 151 + 1 = 65,535 answers: the most there are ids for.
  const AnswerTables most = BuildBlocks(434, 150);
  EXPECT_EQ(most.entries[VANTELRIC_GBK].size(), 65536U);
  EXPECT_EQ(most.entries[VANTELRIC_GBK][Lookup(most.ids, (433 << 16) + 150)].answer.id, 65535U);
  // 255 * 257 + 1 = 65,536 answers: one too many.
  EXPECT_THROW(BuildBlocks(255, 256), std::length_error);
}

}  // namespace
