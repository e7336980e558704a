// The built shared library as a host program sees it: loaded with dlopen,
// its two functions found with dlsym by their plain names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "loaded_library.h"
#include "test_support.h"

namespace {

using test_support::DottedText;
using test_support::TextRow;

// The four bytes every SearchProvince miss returns; tests compare whole strings against it and
// never decode it.
const std::string kOverseas = "\xBA\xA3\xCD\xE2";

using test_support::Load;
using test_support::LoadedLibrary;
using test_support::Unload;

// What the host resolves with dlsym is what the public header declares.
static_assert(
    std::is_same_v<test_support::SearchProvinceFunction, std::string (*)(const std::string&)>);
// SearchCity returns nothing and writes both names into the caller's strings by reference, so a
// miss can only be seen as outputs left as they were.
static_assert(std::is_same_v<test_support::SearchCityFunction,
                             void (*)(const std::string&, std::string&, std::string&)>);

// Rows of a data file in the order the search sees them: by signed start.
std::vector<TextRow> SortedRows(const char* path, std::size_t fields) {
  // Each row is split into the given number of fields: 4 for the province file and 5 for the city
  // file.
  std::vector<TextRow> rows = test_support::ReadDataRows(path, fields);
  // A stable sort keeps rows with equal starts in file order, so the "last of those" that
  // HolderOfEnd picks is always the same row.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TextRow& a, const TextRow& b) { return a.start < b.start; });
  return rows;
}

// The row that holds a row's own end: that row, unless later rows start at or
// below it (overlapping neighbours), in which case the last of those.
const TextRow* HolderOfEnd(const std::vector<TextRow>& sorted, std::size_t i) {
  // The key expects the answer of the last row that starts at or below the address. Example: rows
  // [10,20] and [15,18]. For i=0 the walk stops at the second row, whose end 18 is below 20, so
  // address 20 is expected to miss.
  std::size_t last = i;
  while (last + 1 < sorted.size() && sorted[last + 1].start <= sorted[i].end) ++last;
  // A null result turns into a probe with empty names and hit false.
  return sorted[last].end >= sorted[i].end ? &sorted[last] : nullptr;
}

// An answer key: for every row's start and end, the names a correct library
// gives, made from the data file without the library.
struct Probe {
  // Dotted text of the row's start or end, used as the library's input.
  std::string address;
  std::string province;  // empty: a miss is expected
  std::string city;
  // False for a start probe of a row whose start is above its end, and for an end probe with no
  // holder.
  bool hit = false;
};

std::vector<Probe> CityProbes() {
  const std::vector<TextRow> rows = SortedRows(VANTELRIC_CITY_TEXT, 5);
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The cast to 32 bits turns a negative signed start back into an address in the upper half of
    // the space.
    probes.push_back({DottedText(static_cast<std::uint32_t>(rows[i].start)), rows[i].province,
                      rows[i].city, rows[i].start <= rows[i].end});
    const TextRow* holder = HolderOfEnd(rows, i);
    // An end can belong to a later overlapping row, so its expected names come from HolderOfEnd
    // rather than from the row itself.
    probes.push_back({DottedText(static_cast<std::uint32_t>(rows[i].end)),
                      holder ? holder->province : "", holder ? holder->city : "",
                      holder != nullptr});
  }
  return probes;
}

std::vector<Probe> ProvinceProbes() {
  const std::vector<TextRow> rows = SortedRows(VANTELRIC_PROVINCE_TEXT, 4);
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The province table has no city column, so every city name in these probes is empty.
    probes.push_back({DottedText(static_cast<std::uint32_t>(rows[i].start)), rows[i].province, "",
                      rows[i].start <= rows[i].end});
    const TextRow* holder = HolderOfEnd(rows, i);
    probes.push_back({DottedText(static_cast<std::uint32_t>(rows[i].end)),
                      holder ? holder->province : "", "", holder != nullptr});
  }
  return probes;
}

// Addresses that no row of the shipped texts holds.
const char* const kMisses[] = {"0.0.0.0",   "8.8.8.8",         "127.0.0.1", "128.0.0.0",
                               "224.0.0.1", "255.255.255.255", "abc",       ""};

// On a miss, SearchProvince must return kOverseas, and SearchCity must leave both outputs exactly
// as the caller set them.
void ExpectRealAnswers(const LoadedLibrary& library) {
  for (const Probe& probe : ProvinceProbes()) {
    EXPECT_EQ(library.search_province(probe.address), probe.hit ? probe.province : kOverseas)
        << "SearchProvince " << probe.address;
  }
  for (const Probe& probe : CityProbes()) {
    // A preset that no row carries makes any write on a miss visible.
    std::string province = "unset";
    std::string city = "unset";
    library.search_city(probe.address, province, city);
    EXPECT_EQ(province, probe.hit ? probe.province : "unset") << "SearchCity " << probe.address;
    EXPECT_EQ(city, probe.hit ? probe.city : "unset") << "SearchCity " << probe.address;
  }
}

// Each test gets a freshly loaded shipped library.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { library_ = Load(VANTELRIC_LIBRARY); }
  // Load leaves the handle null when dlopen fails. This check skips Unload then, and also after a
  // test has already unloaded.
  void TearDown() override {
    if (library_.handle != nullptr) Unload(library_, VANTELRIC_LIBRARY);
  }
  LoadedLibrary library_;
};

TEST_F(HostTest, RealAddressesGiveTheirRowsNames) {
  ASSERT_NE(library_.handle, nullptr);
  ExpectRealAnswers(library_);
}

TEST_F(HostTest, MissAnswersOverseasAndLeavesCityOutputsAlone) {
  ASSERT_NE(library_.handle, nullptr);
  for (const char* address : kMisses) {
    const std::string answer = library_.search_province(address);
    EXPECT_EQ(answer, kOverseas) << address;
    EXPECT_EQ(answer.size(), 4U) << address;

    // The embedded NUL and explicit length check that all seven bytes survive, not just the text
    // before the NUL.
    std::string province("keep\0me", 7);
    std::string city(40, 'c');
    library_.search_city(address, province, city);
    EXPECT_EQ(province, std::string("keep\0me", 7)) << address;
    EXPECT_EQ(city, std::string(40, 'c')) << address;
  }
}

TEST_F(HostTest, OneStringAsBothOutputsEndsWithTheCity) {
  ASSERT_NE(library_.handle, nullptr);
  // After sorting, the front probe is the start of the lowest-starting city row, so it is a hit
  // unless that row's start is above its end.
  const Probe probe = CityProbes().front();
  std::string both = "x";
  // The province is written first and the city second, so the shared string must end up holding
  // the city.
  library_.search_city(probe.address, both, both);
  EXPECT_EQ(both, probe.city) << probe.address;
}

TEST_F(HostTest, HostHeapBufferIsKeptOnAHit) {
  ASSERT_NE(library_.handle, nullptr);
  const Probe probe = CityProbes().back();
  std::string province;
  std::string city;
  // Reserving before assigning gives each string a heap buffer of known capacity, which a hit must
  // write into rather than replace.
  province.reserve(64);
  city.reserve(100);
  province = std::string(50, 'p');
  city = std::string(90, 'c');
  const char* province_buffer = province.data();
  const char* city_buffer = city.data();
  const std::size_t province_capacity = province.capacity();
  const std::size_t city_capacity = city.capacity();

  library_.search_city(probe.address, province, city);
  EXPECT_EQ(province, probe.province);
  EXPECT_EQ(city, probe.city);
  EXPECT_EQ(province.data(), province_buffer);
  EXPECT_EQ(city.data(), city_buffer);
  EXPECT_EQ(province.capacity(), province_capacity);
  EXPECT_EQ(city.capacity(), city_capacity);
}

TEST_F(HostTest, UnloadAndLoadAgainGivesTheSameAnswers) {
  ASSERT_NE(library_.handle, nullptr);
  for (int round = 0; round < 3; ++round) {
    // Unload also checks that the library left the process, so each round rebuilds the tables from
    // scratch.
    Unload(library_, VANTELRIC_LIBRARY);
    library_ = Load(VANTELRIC_LIBRARY);
    ASSERT_NE(library_.handle, nullptr);
    ExpectRealAnswers(library_);
  }
}

TEST_F(HostTest, ManyThreadsGiveTheAnswersOfOne) {
  ASSERT_NE(library_.handle, nullptr);
  std::vector<std::string> addresses;
  for (const Probe& probe : CityProbes()) addresses.push_back(probe.address);
  for (const char* miss : kMisses) addresses.push_back(miss);

  // Each call builds its own local strings and touches no shared state except the loaded library.
  auto answer_all = [this, &addresses] {
    std::vector<std::string> answers;
    answers.reserve(addresses.size());
    for (const std::string& address : addresses) {
      std::string province = "-";
      std::string city = "-";
      library_.search_city(address, province, city);
      answers.push_back(library_.search_province(address) + '|' + province + '|' + city);
    }
    return answers;
  };
  // The single-threaded answers are taken before any thread starts, so they are a fixed reference
  // for every thread.
  const std::vector<std::string> single = answer_all();
  std::vector<std::vector<std::string>> per_thread(8);
  std::vector<std::thread> threads;
  for (auto& answers : per_thread) {
    // Each thread writes only its own element of per_thread, and the comparison below runs only
    // after every join.
    threads.emplace_back([&answers, &answer_all] { answers = answer_all(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < per_thread.size(); ++t) {
    EXPECT_TRUE(per_thread[t] == single) << "thread " << t << " differs";
  }
}

TEST(MissingTexts, ProvinceTextMissingLeavesOnlyItsTableEmpty) {
  LoadedLibrary library = Load(VANTELRIC_NO_PROVINCE_LIBRARY);
  ASSERT_NE(library.handle, nullptr);
  // With the province text left out, every province probe must miss, including those that hit in
  // the shipped library.
  for (const Probe& probe : ProvinceProbes()) {
    EXPECT_EQ(library.search_province(probe.address), kOverseas) << probe.address;
  }
  for (const Probe& probe : CityProbes()) {
    std::string province = "unset";
    std::string city = "unset";
    // City answers still come from the city table. The province output is not checked here.
    library.search_city(probe.address, province, city);
    EXPECT_EQ(city, probe.hit ? probe.city : "unset") << probe.address;
  }
  Unload(library, VANTELRIC_NO_PROVINCE_LIBRARY);
}

TEST(MissingTexts, BothMissingStillLoadsAndEverythingMisses) {
  LoadedLibrary library = Load(VANTELRIC_NO_TEXTS_LIBRARY);
  ASSERT_NE(library.handle, nullptr);
  // City probe addresses are used for both functions, since with no texts every address must miss.
  for (const Probe& probe : CityProbes()) {
    EXPECT_EQ(library.search_province(probe.address), kOverseas) << probe.address;
    std::string province = "unset";
    std::string city = "unset";
    library.search_city(probe.address, province, city);
    EXPECT_EQ(province, "unset") << probe.address;
    EXPECT_EQ(city, "unset") << probe.address;
  }
  Unload(library, VANTELRIC_NO_TEXTS_LIBRARY);
}

}  // namespace
