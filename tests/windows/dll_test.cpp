// What a Windows host sees of each DLL beyond its answers (the host suite in
// tests/host/ checks those): the export table, asked by ordinal and by name
// through GetProcAddress, and the resources, enumerated and read through the
// module handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"  // windows.h, included as the library includes it
#include "tests/host/variants.h"
#include "tests/support/loaded_library.h"
#include "tests/support/text.h"

namespace {

using host::Variant;

constexpr WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

class DllTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    library_ = test_support::Load(GetParam().library);
    ASSERT_TRUE(library_.ok()) << library_.error;
    module_ = static_cast<HMODULE>(library_.handle);
  }
  void TearDown() override {
    if (library_.handle != nullptr) {
      EXPECT_EQ(test_support::Unload(library_, GetParam().library), "");
    }
  }

  test_support::LoadedLibrary library_;
  HMODULE module_ = nullptr;
};

TEST_P(DllTest, OrdinalsOneAndTwoAreTheFunctionsOfTheSameNames) {
  struct Case {
    WORD ordinal;
    const char* name;
  };
  for (const Case& c : {Case{1, "SearchCity"}, Case{2, "SearchProvince"}}) {
    const FARPROC by_ordinal = GetProcAddress(module_, MAKEINTRESOURCEA(c.ordinal));
    const FARPROC by_name = GetProcAddress(module_, c.name);
    EXPECT_NE(by_ordinal, nullptr) << "ordinal " << c.ordinal;
    EXPECT_EQ(by_ordinal, by_name) << "ordinal " << c.ordinal << " and " << c.name;
  }
  for (const char* absent : {"_SearchCity", "SearchCity@12", "_SearchProvince", "DllMain",
                             "DllMain@12", "LoadLocationTables"}) {
    EXPECT_EQ(GetProcAddress(module_, absent), nullptr) << absent << " is exported";
  }
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(3)), nullptr) << "ordinal 3 exists";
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

// The DLL carries exactly the texts it was built with, as TXT resources in
// Simplified Chinese alone, with the bytes of the data files.
TEST_P(DllTest, ResourcesAreTheDataFilesInSimplifiedChineseOnly) {
  std::vector<std::pair<int, std::string>> texts;
  if (*GetParam().province_text != '\0') texts.emplace_back(101, GetParam().province_text);
  if (*GetParam().city_text != '\0') texts.emplace_back(103, GetParam().city_text);

  std::vector<std::wstring> types;
  EnumResourceTypesW(module_, AddType, reinterpret_cast<LONG_PTR>(&types));
  EXPECT_EQ(types, texts.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"TXT"})
      << "resource types";

  std::vector<std::wstring> names;
  EnumResourceNamesW(module_, L"TXT", AddName, reinterpret_cast<LONG_PTR>(&names));
  std::vector<std::wstring> expected_names;
  for (const auto& [id, path] : texts) expected_names.push_back(L"#" + std::to_wstring(id));
  EXPECT_EQ(names, expected_names) << "TXT resources";

  for (const auto& [id, path] : texts) {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module_, L"TXT", MAKEINTRESOURCEW(id), AddLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{kChineseSimplified}) << "languages of " << id;

    const std::string file = test_support::ReadFile(path);
    ASSERT_FALSE(file.empty()) << path;
    const HRSRC exact = FindResourceExW(module_, L"TXT", MAKEINTRESOURCEW(id), kChineseSimplified);
    ASSERT_NE(exact, nullptr) << "resource " << id;
    EXPECT_EQ(SizeofResource(module_, exact), file.size()) << "size of " << id;
    EXPECT_TRUE(BytesOf(module_, exact) == file) << "bytes of " << id << " differ from " << path;
    // As the library itself asks for it: by id, the type in lower case.
    const HRSRC as_loaded = FindResourceW(module_, MAKEINTRESOURCEW(id), L"txt");
    ASSERT_NE(as_loaded, nullptr) << "resource " << id << " of type txt";
    EXPECT_TRUE(BytesOf(module_, as_loaded) == file) << "bytes of " << id;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, DllTest, ::testing::ValuesIn(host::kVariants),
                         [](const auto& tested) { return host::VariantName(tested.param); });

}  // namespace
