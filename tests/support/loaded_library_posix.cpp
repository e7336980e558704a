/*
 * Loads a library with dlopen and finds SearchProvince and SearchCity by dlsym; Unload closes the
 * handle, then asks again with RTLD_NOLOAD to prove the library left the process.
 */
#include <dlfcn.h>

#include "tests/support/loaded_library.h"

namespace test_support {

LoadedLibrary Load(const std::string& path) {
  LoadedLibrary library;
  library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library.handle == nullptr) {
    library.error = "dlopen " + path + ": " + dlerror();
    return library;
  }
  library.search_province =
      reinterpret_cast<SearchProvinceFunction>(dlsym(library.handle, "SearchProvince"));
  library.search_city = reinterpret_cast<SearchCityFunction>(dlsym(library.handle, "SearchCity"));
  if (library.search_province == nullptr || library.search_city == nullptr) {
    library.error = path + " lacks SearchProvince or SearchCity";
  }
  return library;
}

std::string Unload(LoadedLibrary& library, const std::string& path) {
  const int closed = dlclose(library.handle);
  // Emptied before the result is checked, so the caller holds no stale pointers even when dlclose
  // fails.
  library = LoadedLibrary{};
  if (closed != 0) return "dlclose " + path + ": " + dlerror();
  // RTLD_NOLOAD gives a handle only while the library is still mapped, and that handle counts as a
  // reference, so it is closed again.
  if (void* still_there = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(still_there);
    return path + " stayed loaded after dlclose";
  }
  return "";
}

}  // namespace test_support
