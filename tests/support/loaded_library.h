// A built library loaded as a host program loads it, on either platform: the
// library opened by its path (dlopen; on Windows LoadLibraryW, by a file name
// that the program's folder holds), and its two functions found by their
// plain names (dlsym; GetProcAddress). It does not link the library.
#pragma once

#include <string>
#include <type_traits>

#include "vantelric.h"

namespace test_support {

// The types of the two exported functions, as the public header declares them.
using SearchProvinceFunction = decltype(&SearchProvince);
using SearchCityFunction = decltype(&SearchCity);
static_assert(std::is_same_v<SearchProvinceFunction, std::string (*)(const std::string&)>);
static_assert(
    std::is_same_v<SearchCityFunction, void (*)(const std::string&, std::string&, std::string&)>);

struct LoadedLibrary {
  // The platform's handle of the loaded library: dlopen's, or the HMODULE.
  void* handle = nullptr;
  SearchProvinceFunction search_province = nullptr;
  SearchCityFunction search_city = nullptr;
  // Why the library or one of its functions could not be found; empty when
  // all of them were.
  std::string error;

  bool ok() const { return error.empty(); }
};

// Loads the library and finds both functions.
LoadedLibrary Load(const std::string& path);

// Unloads the library, then checks that it really left the process. Returns
// what went wrong, or "" when nothing did. Leaves `library` empty.
std::string Unload(LoadedLibrary& library, const std::string& path);

}  // namespace test_support
