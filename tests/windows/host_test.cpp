// Vantelric.dll as a Windows host program sees it: loaded with LoadLibraryW
// from the host's own folder, its functions found with GetProcAddress by
// ordinal and by name, its resources read through the module handle. The
// expected answers come from the data files, read here without the library.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vantelric.h"

namespace {

using test_support::DottedText;
using test_support::TextRow;

const std::string kOverseas("\xBA\xA3\xCD\xE2", 4);

using SearchProvinceFunction = std::string (*)(const std::string&);
using SearchCityFunction = void (*)(const std::string&, std::string&, std::string&);

// What the host resolves is what the public header declares.
static_assert(std::is_same_v<decltype(&SearchProvince), SearchProvinceFunction>);
static_assert(std::is_same_v<decltype(&SearchCity), SearchCityFunction>);

constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

template <typename Function>
Function FunctionFrom(FARPROC proc) {
  // Through the generic function pointer type, which any function pointer
  // converts to and back without a cast-function-type warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

struct LoadedDll {
  HMODULE module = nullptr;
  SearchProvinceFunction search_province = nullptr;
  SearchCityFunction search_city = nullptr;
};

// Loads a DLL by file name alone: Windows finds it in the host's folder.
LoadedDll Load(const std::string& name) {
  LoadedDll dll;
  dll.module = LoadLibraryW(Widen(name).c_str());
  if (dll.module == nullptr) {
    ADD_FAILURE() << "LoadLibraryW " << name << ": error " << GetLastError();
    return dll;
  }
  dll.search_province =
      FunctionFrom<SearchProvinceFunction>(GetProcAddress(dll.module, "SearchProvince"));
  dll.search_city = FunctionFrom<SearchCityFunction>(GetProcAddress(dll.module, "SearchCity"));
  EXPECT_NE(dll.search_province, nullptr) << name;
  EXPECT_NE(dll.search_city, nullptr) << name;
  return dll;
}

// Unloads and confirms the DLL really left the process.
void Unload(LoadedDll& dll, const std::string& name) {
  ASSERT_NE(FreeLibrary(dll.module), FALSE) << name << ": error " << GetLastError();
  dll = LoadedDll{};
  EXPECT_EQ(GetModuleHandleW(Widen(name).c_str()), nullptr) << name << " stayed loaded";
}

// Rows of a data file in the order the search sees them: by signed start.
std::vector<TextRow> SortedRows(const char* path, std::size_t fields) {
  std::vector<TextRow> rows = test_support::ReadDataRows(path, fields);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TextRow& a, const TextRow& b) { return a.start < b.start; });
  return rows;
}

const std::vector<TextRow>& ProvinceRows() {
  static const std::vector<TextRow> rows = SortedRows(VANTELRIC_PROVINCE_TEXT, 4);
  return rows;
}

const std::vector<TextRow>& CityRows() {
  static const std::vector<TextRow> rows = SortedRows(VANTELRIC_CITY_TEXT, 5);
  return rows;
}

// One answer a correct library may give for a key; hit false is a miss.
struct Outcome {
  bool hit = false;
  std::string province;
  std::string city;
  auto operator<=>(const Outcome&) const = default;
};

// The answers allowed for `key` by the rule the library follows: the
// candidate is the last row whose start is not above the key, and it holds
// the key unless the key is above its end; no earlier row is considered, so
// of overlapping rows the later start wins. Rows with equal starts may sort
// either way, so each of them may be the candidate.
std::set<Outcome> Allowed(const std::vector<TextRow>& sorted, std::int32_t key) {
  const auto after =
      std::upper_bound(sorted.begin(), sorted.end(), key,
                       [](std::int32_t k, const TextRow& row) { return k < row.start; });
  if (after == sorted.begin()) return {Outcome{}};
  const std::int32_t start = std::prev(after)->start;
  std::set<Outcome> allowed;
  for (auto row = std::prev(after);; --row) {
    allowed.insert(key <= row->end ? Outcome{true, row->province, row->city} : Outcome{});
    if (row == sorted.begin() || std::prev(row)->start != start) break;
  }
  return allowed;
}

bool IsMiss(const std::vector<TextRow>& sorted, std::int32_t key) {
  const std::set<Outcome> allowed = Allowed(sorted, key);
  return allowed.size() == 1 && !allowed.begin()->hit;
}

// GBK bytes as hex, readable in any terminal.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex = "[";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (hex.size() > 1) hex += ' ';
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex + "]";
}

std::string Describe(const Outcome& outcome) {
  return outcome.hit ? "hit " + Hex(outcome.province) + " " + Hex(outcome.city) : "miss";
}

// An address text and the key it stands for, worked out without the library.
struct Probe {
  std::string text;
  std::int32_t key = 0;
};

// The start and the end of every row, and the addresses just outside rows.
std::vector<Probe> ProbesOf(const std::vector<TextRow>& sorted) {
  std::vector<Probe> probes;
  for (const TextRow& row : sorted) {
    for (std::int32_t key : {row.start, row.end}) {
      probes.push_back({DottedText(static_cast<std::uint32_t>(key)), key});
    }
    if (row.end != INT32_MAX) {
      const std::int32_t after = row.end + 1;
      probes.push_back({DottedText(static_cast<std::uint32_t>(after)), after});
    }
  }
  return probes;
}

// Texts that are no dotted address, or addresses outside the shipped ranges
// in the data files; kept only where the data really has no row for them.
std::vector<Probe> MissProbes(const std::vector<TextRow>& sorted) {
  const Probe candidates[] = {
      {"8.8.8.8", test_support::ParseDotted("8.8.8.8")},
      {"58.67.161.0", test_support::ParseDotted("58.67.161.0")},
      {"0.0.0.0", 0},
      {"255.255.255.255", -1},
      // inet_addr rejects these, which gives the key of 255.255.255.255.
      {"abc", -1},
      {"1.2.3.256", -1},
      {"", -1},
  };
  std::vector<Probe> misses;
  for (const Probe& probe : candidates) {
    if (IsMiss(sorted, probe.key)) misses.push_back(probe);
  }
  // Gaps between rows of the data.
  for (const Probe& probe : ProbesOf(sorted)) {
    if (IsMiss(sorted, probe.key)) misses.push_back(probe);
  }
  return misses;
}

// Lists every probe whose answer is not allowed; empty when all are right.
class Mismatches {
 public:
  void Add(const std::string& call, const Probe& probe, const std::string& got,
           const std::set<Outcome>& allowed) {
    if (++count_ > kShown) return;
    shown_ << "\n  " << call << "(\"" << probe.text << "\") gave " << got << ", expected";
    for (const Outcome& outcome : allowed) shown_ << ' ' << Describe(outcome);
  }
  bool empty() const { return count_ == 0; }
  std::string Report() const {
    return std::to_string(count_) + " wrong answers, the first of them:" + shown_.str();
  }

 private:
  static constexpr int kShown = 20;
  int count_ = 0;
  std::ostringstream shown_;
};

// Asks the DLL about every row of both texts and the addresses around them.
void ExpectAnswersOfTheData(const LoadedDll& dll, bool has_province_text, bool has_city_text,
                            const std::string& label) {
  Mismatches wrong;
  const std::set<Outcome> miss = {Outcome{}};
  for (const Probe& probe : ProbesOf(ProvinceRows())) {
    const std::set<Outcome> allowed = has_province_text ? Allowed(ProvinceRows(), probe.key) : miss;
    const std::string answer = dll.search_province(probe.text);
    bool right = false;
    for (const Outcome& outcome : allowed) {
      right = right || answer == (outcome.hit ? outcome.province : kOverseas);
    }
    if (!right) wrong.Add("SearchProvince", probe, Hex(answer), allowed);
  }
  for (const Probe& probe : ProbesOf(CityRows())) {
    const std::set<Outcome> allowed = has_city_text ? Allowed(CityRows(), probe.key) : miss;
    const std::string unset = "unset";
    std::string province = unset;
    std::string city = unset;
    dll.search_city(probe.text, province, city);
    const bool untouched = province == unset && city == unset;
    const Outcome got{!untouched, untouched ? "" : province, untouched ? "" : city};
    if (allowed.count(got) == 0) wrong.Add("SearchCity", probe, Describe(got), allowed);
  }
  EXPECT_TRUE(wrong.empty()) << label << ": " << wrong.Report();
}

// A row whose city differs from its province, so that the order in which
// SearchCity writes its outputs shows.
const TextRow* RowWithItsOwnCityName() {
  for (const TextRow& row : CityRows()) {
    if (!row.city.empty() && row.city != row.province &&
        Allowed(CityRows(), row.start) == std::set<Outcome>{{true, row.province, row.city}}) {
      return &row;
    }
  }
  return nullptr;
}

const std::string kDll = VANTELRIC_DLL;
const std::string kDllWithoutProvince = VANTELRIC_DLL_WITHOUT_PROVINCE;
const std::string kDllWithoutTexts = VANTELRIC_DLL_WITHOUT_TEXTS;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { dll_ = Load(kDll); }
  void TearDown() override {
    if (dll_.module != nullptr) Unload(dll_, kDll);
  }
  LoadedDll dll_;
};

TEST_F(HostTest, OrdinalsOneAndTwoAreTheFunctionsOfTheSameNames) {
  ASSERT_NE(dll_.module, nullptr);
  struct Case {
    WORD ordinal;
    const char* name;
  };
  for (const Case& c : {Case{1, "SearchCity"}, Case{2, "SearchProvince"}}) {
    const FARPROC by_ordinal = GetProcAddress(dll_.module, MAKEINTRESOURCEA(c.ordinal));
    const FARPROC by_name = GetProcAddress(dll_.module, c.name);
    EXPECT_NE(by_ordinal, nullptr) << "ordinal " << c.ordinal;
    EXPECT_EQ(by_ordinal, by_name) << "ordinal " << c.ordinal << " and " << c.name;
  }
  for (const char* absent : {"_SearchCity", "SearchCity@12", "_SearchProvince", "DllMain",
                             "DllMain@12", "LoadLocationTables"}) {
    EXPECT_EQ(GetProcAddress(dll_.module, absent), nullptr) << absent << " is exported";
  }
  EXPECT_EQ(GetProcAddress(dll_.module, MAKEINTRESOURCEA(3)), nullptr) << "ordinal 3 exists";
}

TEST_F(HostTest, RealAddressesGiveTheNamesOfTheirRows) {
  ASSERT_NE(dll_.module, nullptr);
  ExpectAnswersOfTheData(dll_, true, true, kDll);
}

TEST_F(HostTest, MissAnswersOverseasAndLeavesTheCityOutputsAlone) {
  ASSERT_NE(dll_.module, nullptr);
  const std::vector<Probe> province_misses = MissProbes(ProvinceRows());
  ASSERT_FALSE(province_misses.empty()) << "the province text covers every probe";
  for (const Probe& probe : province_misses) {
    const std::string answer = dll_.search_province(probe.text);
    EXPECT_EQ(answer, kOverseas) << "SearchProvince(\"" << probe.text << "\")";
    EXPECT_EQ(answer.size(), 4U) << "SearchProvince(\"" << probe.text << "\")";
  }

  const std::vector<Probe> city_misses = MissProbes(CityRows());
  ASSERT_FALSE(city_misses.empty()) << "the city text covers every probe";
  const std::string short_value("keep\0me", 7);
  const std::string heap_value(40, 'c');
  for (const Probe& probe : city_misses) {
    std::string province = short_value;
    std::string city = heap_value;
    dll_.search_city(probe.text, province, city);
    EXPECT_EQ(province, short_value) << "SearchCity(\"" << probe.text << "\")";
    EXPECT_EQ(province.size(), short_value.size()) << "SearchCity(\"" << probe.text << "\")";
    EXPECT_EQ(city, heap_value) << "SearchCity(\"" << probe.text << "\")";
    EXPECT_EQ(city.size(), heap_value.size()) << "SearchCity(\"" << probe.text << "\")";
  }
}

TEST_F(HostTest, OneStringAsBothOutputsEndsHoldingTheCity) {
  ASSERT_NE(dll_.module, nullptr);
  const TextRow* row = RowWithItsOwnCityName();
  ASSERT_NE(row, nullptr) << "no row whose city differs from its province";
  for (const std::int32_t key : {row->start, row->end}) {
    const std::string address = DottedText(static_cast<std::uint32_t>(key));
    std::string both = "x";
    dll_.search_city(address, both, both);
    EXPECT_EQ(both, row->city) << "SearchCity(\"" << address << "\")";
  }
}

TEST_F(HostTest, HostHeapBuffersAreKeptOnAHit) {
  ASSERT_NE(dll_.module, nullptr);
  const TextRow* row = RowWithItsOwnCityName();
  ASSERT_NE(row, nullptr) << "no row whose city differs from its province";
  const std::string address = DottedText(static_cast<std::uint32_t>(row->start));
  std::string province;
  std::string city;
  province.reserve(64);
  city.reserve(64);
  province.assign(50, 'p');
  city.assign(60, 'c');
  const char* province_buffer = province.data();
  const char* city_buffer = city.data();
  const std::size_t province_capacity = province.capacity();
  const std::size_t city_capacity = city.capacity();
  ASSERT_GT(province_capacity, 15U);

  dll_.search_city(address, province, city);
  EXPECT_EQ(province, row->province) << address;
  EXPECT_EQ(city, row->city) << address;
  EXPECT_EQ(static_cast<const void*>(province.data()), province_buffer) << address;
  EXPECT_EQ(static_cast<const void*>(city.data()), city_buffer) << address;
  EXPECT_EQ(province.capacity(), province_capacity) << address;
  EXPECT_EQ(city.capacity(), city_capacity) << address;
}

// Resources of one type, name or language, as Windows enumerates them.
BOOL CALLBACK AddType(HMODULE, LPWSTR type, LONG_PTR into) {
  reinterpret_cast<std::vector<std::wstring>*>(into)->push_back(
      IS_INTRESOURCE(type) ? L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(type))
                           : std::wstring(type));
  return TRUE;
}

BOOL CALLBACK AddName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR into) {
  reinterpret_cast<std::vector<std::wstring>*>(into)->push_back(
      IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(name))
                           : std::wstring(name));
  return TRUE;
}

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR into) {
  reinterpret_cast<std::vector<WORD>*>(into)->push_back(language);
  return TRUE;
}

std::string BytesOf(HMODULE module, HRSRC found) {
  const HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
  if (bytes == nullptr) return "(not loaded)";
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
}

// Checks that `module` carries exactly the given texts as TXT resources in
// Simplified Chinese alone, with the bytes of the data files.
void ExpectTextResources(HMODULE module, const std::vector<std::pair<int, const char*>>& texts,
                         const std::string& label) {
  std::vector<std::wstring> types;
  EnumResourceTypesW(module, AddType, reinterpret_cast<LONG_PTR>(&types));
  EXPECT_EQ(types, texts.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"TXT"})
      << label << ": resource types";

  std::vector<std::wstring> names;
  EnumResourceNamesW(module, L"TXT", AddName, reinterpret_cast<LONG_PTR>(&names));
  std::vector<std::wstring> expected_names;
  for (const auto& [id, path] : texts) expected_names.push_back(L"#" + std::to_wstring(id));
  EXPECT_EQ(names, expected_names) << label << ": TXT resources";

  for (const auto& [id, path] : texts) {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module, L"TXT", MAKEINTRESOURCEW(id), AddLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{kChineseSimplified}) << label << ": languages of " << id;

    const std::string file = test_support::ReadFile(path);
    ASSERT_FALSE(file.empty()) << path;
    const HRSRC exact = FindResourceExW(module, L"TXT", MAKEINTRESOURCEW(id), kChineseSimplified);
    ASSERT_NE(exact, nullptr) << label << ": resource " << id;
    EXPECT_EQ(SizeofResource(module, exact), file.size()) << label << ": size of " << id;
    EXPECT_TRUE(BytesOf(module, exact) == file)
        << label << ": bytes of " << id << " differ from " << path;
    // As the library itself asks for it: by id, the type in lower case.
    const HRSRC as_loaded = FindResourceW(module, MAKEINTRESOURCEW(id), L"txt");
    ASSERT_NE(as_loaded, nullptr) << label << ": resource " << id << " of type txt";
    EXPECT_TRUE(BytesOf(module, as_loaded) == file) << label << ": bytes of " << id;
  }
}

TEST_F(HostTest, ResourcesAreTheDataFilesInSimplifiedChineseOnly) {
  ASSERT_NE(dll_.module, nullptr);
  ExpectTextResources(dll_.module, {{101, VANTELRIC_PROVINCE_TEXT}, {103, VANTELRIC_CITY_TEXT}},
                      kDll);
}

TEST_F(HostTest, UnloadAndLoadAgainGivesTheSameAnswers) {
  ASSERT_NE(dll_.module, nullptr);
  for (int round = 1; round <= 2; ++round) {
    Unload(dll_, kDll);
    dll_ = Load(kDll);
    ASSERT_NE(dll_.module, nullptr) << "round " << round;
    ExpectAnswersOfTheData(dll_, true, true,
                           kDll + " loaded again, round " + std::to_string(round));
  }
}

TEST_F(HostTest, ThreadsGiveTheAnswersOfTheData) {
  ASSERT_NE(dll_.module, nullptr);
  // Threads started after the load pass through the DLL's thread attach.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      ExpectAnswersOfTheData(dll_, true, true, kDll + " on thread " + std::to_string(t));
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(MissingTexts, WithoutTheProvinceTextOnlyTheProvinceSearchMisses) {
  LoadedDll dll = Load(kDllWithoutProvince);
  ASSERT_NE(dll.module, nullptr);
  ExpectTextResources(dll.module, {{103, VANTELRIC_CITY_TEXT}}, kDllWithoutProvince);
  ExpectAnswersOfTheData(dll, false, true, kDllWithoutProvince);
  Unload(dll, kDllWithoutProvince);
}

TEST(MissingTexts, WithoutTextsTheDllLoadsAndEverythingMisses) {
  LoadedDll dll = Load(kDllWithoutTexts);
  ASSERT_NE(dll.module, nullptr);
  ExpectTextResources(dll.module, {}, kDllWithoutTexts);
  ExpectAnswersOfTheData(dll, false, false, kDllWithoutTexts);
  Unload(dll, kDllWithoutTexts);
}

}  // namespace
