// A built shared library loaded as a host loads it: dlopen, then the two
// functions found with dlsym by their plain names. GoogleTest failures name
// the library's path.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "vantelric.h"

namespace test_support {

// The types of the two exported functions, as the public header declares them.
using SearchProvinceFunction = decltype(&SearchProvince);
using SearchCityFunction = decltype(&SearchCity);

struct LoadedLibrary {
  void* handle = nullptr;
  SearchProvinceFunction search_province = nullptr;
  SearchCityFunction search_city = nullptr;
};

inline LoadedLibrary Load(const char* path) {
  LoadedLibrary library;
  library.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
    return library;
  }
  library.search_province =
      reinterpret_cast<SearchProvinceFunction>(dlsym(library.handle, "SearchProvince"));
  library.search_city = reinterpret_cast<SearchCityFunction>(dlsym(library.handle, "SearchCity"));
  EXPECT_NE(library.search_province, nullptr) << path;
  EXPECT_NE(library.search_city, nullptr) << path;
  return library;
}

// Unloads and confirms the library really left the process.
inline void Unload(LoadedLibrary& library, const char* path) {
  EXPECT_EQ(dlclose(library.handle), 0) << path << ": " << dlerror();
  library = LoadedLibrary{};
  void* still_there = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still_there, nullptr) << path << " stayed loaded after dlclose";
  if (still_there != nullptr) dlclose(still_there);
}

}  // namespace test_support
