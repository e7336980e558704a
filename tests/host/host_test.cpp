// The built library as a host program sees it, in every build: the Linux
// shared library and the Windows DLL (under Wine), each shipped and built
// without a text (variants.h), loaded through the same loader
// (tests/support/loaded_library.h), its two functions found by their plain
// names. One table of cases is asked of every build: the edges of every row
// of both data files, one below and one above them too (so the gaps between
// rows), addresses that no row holds and texts that are no address, and both
// ends of the signed order. Each answer is held against the independent
// reading of the data files the build embeds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/variants.h"
#include "tests/support/loaded_library.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using host::Variant;
using reference::Row;
using test_support::DottedText;
using test_support::Escaped;

// Texts that no row of the data files holds, and texts that are no address
// (inet_addr rejects them, so they are looked up as 255.255.255.255).
const char* const kMissTexts[] = {"0.0.0.0",   "8.8.8.8",   "127.0.0.1",
                                  "128.0.0.0", "224.0.0.1", "255.255.255.255",
                                  "abc",       "",          "1.2.3.256"};

const std::vector<Row>& FileProvinceRows() {
  static const std::vector<Row> kRows = reference::SortedRowsOfFile(VANTELRIC_PROVINCE_TEXT, 4);
  return kRows;
}

const std::vector<Row>& FileCityRows() {
  static const std::vector<Row> kRows = reference::SortedRowsOfFile(VANTELRIC_CITY_TEXT, 5);
  return kRows;
}

// One case: an address text, the key the independent reading makes of it,
// and why it is asked.
struct Case {
  std::string text;
  std::int32_t key = 0;
  std::string why;
};

std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  auto add = [&cases](const std::string& text, const std::string& why) {
    cases.push_back({text, reference::Address(text), why});
  };
  // The misses first: the test of misses finds them by their place.
  for (const char* text : kMissTexts) add(text, "meant as a miss");
  add("127.255.255.255", "the highest key");
  for (const auto& [table, rows] :
       {std::pair{"province", &FileProvinceRows()}, std::pair{"city", &FileCityRows()}}) {
    const std::vector<std::int32_t> edges = reference::RowEdges(*rows);
    for (std::size_t i = 0; i < edges.size(); ++i) {
      add(DottedText(static_cast<std::uint32_t>(edges[i])),
          std::string("at an edge of ") + table + " row " + std::to_string(i / 4));
    }
  }
  return cases;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = MakeCases();
  return kCases;
}

// What a build answers for each case, by the independent reading of the
// texts it embeds: the rows that hold the keys.
struct Expected {
  std::vector<Row> provinces;
  std::vector<Row> cities;
  std::vector<const Row*> province_holders;  // null: SearchProvince answers kOverseas
  std::vector<const Row*> city_holders;      // null: SearchCity writes nothing
};

// Made once per build, before any thread of a test asks for it.
const Expected& ExpectedOf(const Variant& variant) {
  static std::map<std::string, Expected> made;
  const auto [at, is_new] = made.try_emplace(variant.name);
  Expected& expected = at->second;
  if (is_new) {
    std::vector<std::int32_t> keys;
    for (const Case& c : Cases()) keys.push_back(c.key);
    expected.provinces = reference::SortedRowsOfFile(variant.province_text, 4);
    expected.cities = reference::SortedRowsOfFile(variant.city_text, 5);
    expected.province_holders = reference::Holders(expected.provinces, keys);
    expected.city_holders = reference::Holders(expected.cities, keys);
  }
  return expected;
}

// Gathers the failures of many cases into one message: how many, and the
// first few, each naming its case.
class Failures {
 public:
  void Add(const Case& c, const std::string& what) {
    if (++count_ <= kShown) shown_ << "\n  " << Escaped(c.text) << " (" << c.why << "): " << what;
  }
  bool empty() const { return count_ == 0; }
  std::string Report() const {
    return std::to_string(count_) + " failures, the first of them:" + shown_.str();
  }

 private:
  static constexpr int kShown = 20;
  int count_ = 0;
  std::ostringstream shown_;
};

// Asks the build about every case and collects the answers that differ from
// the expected ones.
Failures WrongAnswers(const test_support::LoadedLibrary& library, const Expected& expected) {
  const std::string unset = "unset";
  Failures wrong;
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const Case& c = Cases()[i];
    const Row* province_row = expected.province_holders[i];
    const std::string want_region =
        province_row != nullptr ? province_row->province : reference::kOverseas;
    const std::string region = library.search_province(c.text);
    if (region != want_region) {
      wrong.Add(c, "SearchProvince gave " + Escaped(region) + ", expected " + Escaped(want_region));
    }

    const Row* city_row = expected.city_holders[i];
    const std::string want_province = city_row != nullptr ? city_row->province : unset;
    const std::string want_city = city_row != nullptr ? city_row->city : unset;
    std::string province = unset;
    std::string city = unset;
    library.search_city(c.text, province, city);
    if (province != want_province || city != want_city) {
      wrong.Add(c, "SearchCity gave " + Escaped(province) + ' ' + Escaped(city) + ", expected " +
                       Escaped(want_province) + ' ' + Escaped(want_city));
    }
  }
  return wrong;
}

// A row of the city text whose city differs from its province, and which
// alone holds its start and its end, so that the order in which SearchCity
// writes its outputs shows.
const Row* RowWithItsOwnCityName() {
  const std::vector<Row>& rows = FileCityRows();
  for (const Row& row : rows) {
    if (!row.city.empty() && row.city != row.province &&
        reference::Holder(rows, row.start) == &row && reference::Holder(rows, row.end) == &row) {
      return &row;
    }
  }
  return nullptr;
}

bool HasText(const char* path) { return *path != '\0'; }

class HostSuite : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    // Rows with equal starts would leave answers to the library's sort.
    ASSERT_FALSE(reference::HasEqualStarts(FileProvinceRows())) << VANTELRIC_PROVINCE_TEXT;
    ASSERT_FALSE(reference::HasEqualStarts(FileCityRows())) << VANTELRIC_CITY_TEXT;
    library_ = test_support::Load(GetParam().library);
    ASSERT_TRUE(library_.ok()) << library_.error;
  }
  void TearDown() override {
    if (library_.handle != nullptr) {
      EXPECT_EQ(test_support::Unload(library_, GetParam().library), "");
    }
  }

  test_support::LoadedLibrary library_;
};

TEST_P(HostSuite, AnswersEveryCaseAsTheTextsSay) {
  const Failures wrong = WrongAnswers(library_, ExpectedOf(GetParam()));
  EXPECT_TRUE(wrong.empty()) << wrong.Report();
}

TEST_P(HostSuite, MissesAnswerOverseasAndLeaveTheCityOutputsAlone) {
  const Expected& expected = ExpectedOf(GetParam());
  const std::string short_value("keep\0me", 7);
  const std::string heap_value(40, 'c');
  std::size_t province_misses = 0;
  std::size_t city_misses = 0;
  Failures failures;
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const Case& c = Cases()[i];
    if (i < std::size(kMissTexts) &&
        (expected.province_holders[i] != nullptr || expected.city_holders[i] != nullptr)) {
      failures.Add(c, "a row of the texts holds it");
    }
    if (expected.province_holders[i] == nullptr) {
      ++province_misses;
      const std::string answer = library_.search_province(c.text);
      if (answer != reference::kOverseas || answer.size() != 4) {
        failures.Add(c, "SearchProvince gave " + Escaped(answer));
      }
    }
    if (expected.city_holders[i] == nullptr) {
      ++city_misses;
      std::string province = short_value;
      std::string city = heap_value;
      library_.search_city(c.text, province, city);
      if (province != short_value || city != heap_value) {
        failures.Add(
            c, "SearchCity changed its outputs to " + Escaped(province) + ' ' + Escaped(city));
      }
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.Report();
  EXPECT_GT(province_misses, std::size(kMissTexts));
  EXPECT_GT(city_misses, std::size(kMissTexts));
}

TEST_P(HostSuite, OutputsMayAliasEachOtherAndTheAddress) {
  const Row* row = RowWithItsOwnCityName();
  ASSERT_NE(row, nullptr) << "no row whose city differs from its province";
  const bool hit = HasText(GetParam().city_text);
  for (const std::int32_t key : {row->start, row->end}) {
    const std::string address = DottedText(static_cast<std::uint32_t>(key));
    // One string as both outputs: the province is written into it first,
    // then the city over it.
    std::string both = "x";
    library_.search_city(address, both, both);
    EXPECT_EQ(both, hit ? row->city : "x") << address;
    // The address text as an output: it is read before anything is written.
    std::string text = address;
    std::string city = "y";
    library_.search_city(text, text, city);
    EXPECT_EQ(text, hit ? row->province : address) << address;
    EXPECT_EQ(city, hit ? row->city : "y") << address;
  }
}

TEST_P(HostSuite, HostHeapBuffersAreKept) {
  const Row* row = RowWithItsOwnCityName();
  ASSERT_NE(row, nullptr) << "no row whose city differs from its province";
  const bool hit = HasText(GetParam().city_text);
  const std::string address = DottedText(static_cast<std::uint32_t>(row->start));
  std::string province;
  std::string city;
  province.reserve(64);
  city.reserve(100);
  province.assign(50, 'p');
  city.assign(90, 'c');
  const char* province_buffer = province.data();
  const char* city_buffer = city.data();
  const std::size_t province_capacity = province.capacity();
  const std::size_t city_capacity = city.capacity();
  ASSERT_GT(province_capacity, 15U);

  library_.search_city(address, province, city);
  EXPECT_EQ(province, hit ? row->province : std::string(50, 'p')) << address;
  EXPECT_EQ(city, hit ? row->city : std::string(90, 'c')) << address;
  EXPECT_EQ(static_cast<const void*>(province.data()), province_buffer) << address;
  EXPECT_EQ(static_cast<const void*>(city.data()), city_buffer) << address;
  EXPECT_EQ(province.capacity(), province_capacity) << address;
  EXPECT_EQ(city.capacity(), city_capacity) << address;
}

TEST_P(HostSuite, UnloadAndLoadAgainGivesTheSameAnswers) {
  const Expected& expected = ExpectedOf(GetParam());
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(test_support::Unload(library_, GetParam().library), "") << "round " << round;
    library_ = test_support::Load(GetParam().library);
    ASSERT_TRUE(library_.ok()) << "round " << round << ": " << library_.error;
    const Failures wrong = WrongAnswers(library_, expected);
    EXPECT_TRUE(wrong.empty()) << "loaded again, round " << round << ": " << wrong.Report();
  }
}

// Threads started after the load: on Windows each passes through the DLL's
// thread attach and detach.
TEST_P(HostSuite, ManyThreadsGiveTheAnswersOfTheTexts) {
  const Expected& expected = ExpectedOf(GetParam());
  std::vector<std::string> reports(8);
  std::vector<std::thread> threads;
  for (std::string& report : reports) {
    threads.emplace_back([this, &expected, &report] {
      const Failures wrong = WrongAnswers(library_, expected);
      if (!wrong.empty()) report = wrong.Report();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < reports.size(); ++t) {
    EXPECT_EQ(reports[t], "") << "thread " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, HostSuite, ::testing::ValuesIn(host::kVariants),
                         [](const auto& tested) { return host::VariantName(tested.param); });

}  // namespace
