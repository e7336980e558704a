// The library's module code linked into a program of its own: the program's
// image carries the embedded texts, and the entry function has run at start,
// as it does when the shared library is loaded. This reaches what the shared
// library keeps private: the resource calls, g_module and the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tables/loader.h"
#include "tables/location_tables.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

std::string ResourceBytes(HMODULE module, int id, LPCWSTR type) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return "<not found>";
  const void* bytes = LockResource(LoadResource(module, found));
  if (bytes == nullptr) return "<not loaded>";
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
}

TEST(EmbeddedTexts, ReadBackByteForByte) {
  ASSERT_NE(g_module, nullptr);
  const std::string province_file = test_support::ReadFile(VANTELRIC_PROVINCE_TEXT);
  const std::string city_file = test_support::ReadFile(VANTELRIC_CITY_TEXT);
  ASSERT_FALSE(province_file.empty());
  ASSERT_FALSE(city_file.empty());
  for (LPCWSTR type : {L"txt", L"TXT", L"Txt"}) {
    EXPECT_TRUE(ResourceBytes(g_module, kProvinceTextId, type) == province_file);
    EXPECT_TRUE(ResourceBytes(g_module, kCityTextId, type) == city_file);
  }
}

TEST(EmbeddedTexts, OnlyTheOwnModuleIdsAndTypeFindAnything) {
  int not_a_module = 0;
  const HMODULE other = reinterpret_cast<HMODULE>(&not_a_module);
  EXPECT_EQ(FindResourceW(other, MAKEINTRESOURCEW(kProvinceTextId), L"txt"), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(kProvinceTextId), L"txt"), nullptr);
  EXPECT_EQ(FindResourceW(g_module, MAKEINTRESOURCEW(102), L"txt"), nullptr);
  EXPECT_EQ(FindResourceW(g_module, MAKEINTRESOURCEW(kCityTextId), L"tx"), nullptr);
  EXPECT_EQ(FindResourceW(g_module, MAKEINTRESOURCEW(kCityTextId), L"txtx"), nullptr);
  EXPECT_EQ(FindResourceW(g_module, L"TXT", L"txt"), nullptr);  // a name, not an id

  const HRSRC found = FindResourceW(g_module, MAKEINTRESOURCEW(kCityTextId), L"txt");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(LoadResource(other, found), nullptr);
  EXPECT_EQ(SizeofResource(other, found), 0U);
  EXPECT_EQ(LoadResource(g_module, nullptr), nullptr);
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

template <typename Range>
bool IsSorted(const std::vector<Range>& table) {
  return std::is_sorted(table.begin(), table.end(),
                        [](const Range& a, const Range& b) { return a.start < b.start; });
}

TEST(Attach, BuiltBothTablesFromTheTextsBeforeMain) {
  const auto province_rows = reference::SortedRowsOfFile(VANTELRIC_PROVINCE_TEXT, 4);
  const auto city_rows = reference::SortedRowsOfFile(VANTELRIC_CITY_TEXT, 5);
  EXPECT_EQ(LocationTables.ProvinceTable.size(), province_rows.size());
  EXPECT_EQ(LocationTables.CityTable.size(), city_rows.size());
  EXPECT_TRUE(IsSorted(LocationTables.ProvinceTable));
  EXPECT_TRUE(IsSorted(LocationTables.CityTable));
}

TEST(DllMain, ReturnsSuccessForEveryReasonAndOnlyAttachLoads) {
  const std::size_t provinces = LocationTables.ProvinceTable.size();
  const std::size_t cities = LocationTables.CityTable.size();
  const HMODULE own = g_module;
  for (DWORD reason :
       {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}, DWORD{DLL_PROCESS_DETACH}}) {
    EXPECT_EQ(DllMain(own, reason, nullptr), TRUE) << "reason " << reason;
    EXPECT_EQ(g_module, own) << "reason " << reason;
    EXPECT_EQ(LocationTables.ProvinceTable.size(), provinces) << "reason " << reason;
    EXPECT_EQ(LocationTables.CityTable.size(), cities) << "reason " << reason;
  }
  // Attach with a module that carries no texts: both count as missing, the
  // tables are left alone, and the load still succeeds.
  int not_a_module = 0;
  const HMODULE other = reinterpret_cast<HMODULE>(&not_a_module);
  EXPECT_EQ(DllMain(other, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(g_module, other);
  EXPECT_EQ(LocationTables.ProvinceTable.size(), provinces);
  EXPECT_EQ(LocationTables.CityTable.size(), cities);
  g_module = own;
}

}  // namespace
