#include "platform/platform.h"  // windows.h, included as the library includes it
#include "tests/support/loaded_library.h"

namespace test_support {

namespace {

// Paths here are file names of ASCII letters.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

template <typename Function>
Function FunctionFrom(FARPROC proc) {
  // Through the generic function pointer type, which any function pointer
  // converts to and back without a cast-function-type warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

LoadedLibrary Load(const std::string& path) {
  LoadedLibrary library;
  const HMODULE module = LoadLibraryW(Widen(path).c_str());
  if (module == nullptr) {
    library.error = "LoadLibraryW " + path + ": error " + std::to_string(GetLastError());
    return library;
  }
  library.handle = module;
  library.search_province =
      FunctionFrom<SearchProvinceFunction>(GetProcAddress(module, "SearchProvince"));
  library.search_city = FunctionFrom<SearchCityFunction>(GetProcAddress(module, "SearchCity"));
  if (library.search_province == nullptr || library.search_city == nullptr) {
    library.error = path + " lacks SearchProvince or SearchCity";
  }
  return library;
}

std::string Unload(LoadedLibrary& library, const std::string& path) {
  const BOOL freed = FreeLibrary(static_cast<HMODULE>(library.handle));
  library = LoadedLibrary{};
  if (freed == FALSE) return "FreeLibrary " + path + ": error " + std::to_string(GetLastError());
  if (GetModuleHandleW(Widen(path).c_str()) != nullptr) return path + " stayed loaded";
  return "";
}

}  // namespace test_support
