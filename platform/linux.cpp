// Linux stand-ins for the Windows library interfaces the library is written
// against: the entry-function calls at load and unload, and read access to the
// resources embedded in the library's own image.
#include <dlfcn.h>

#include <cwctype>

#include "platform/platform.h"

namespace {

// One embedded resource. The table of them, ended by an entry whose type is
// null, is generated at build time next to the bytes it points to.
struct EmbeddedResource {
  const char* type;  // upper case, as Windows records named types
  std::uintptr_t id;
  std::uintptr_t language;
  const unsigned char* begin;
  const unsigned char* end;
};

}  // namespace

extern "C" const EmbeddedResource vantelric_embedded_resources[];

namespace {

// The image that carries this code and the resources: its load address.
HMODULE OwnModule() {
  Dl_info info{};
  if (dladdr(static_cast<const void*>(vantelric_embedded_resources), &info) == 0) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

bool SameTypeName(const char* stored, LPCWSTR asked) {
  for (; *stored != '\0' && *asked != L'\0'; ++stored, ++asked) {
    if (std::towupper(static_cast<std::wint_t>(*asked)) !=
        static_cast<std::wint_t>(static_cast<unsigned char>(*stored))) {
      return false;
    }
  }
  return *stored == '\0' && *asked == L'\0';
}

// Integer ids are passed as pointers whose value is below 0x10000.
bool IsIntegerId(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

const EmbeddedResource* FromHandle(HRSRC resource) {
  return reinterpret_cast<const EmbeddedResource*>(resource);
}

// Makes the detach call when destroyed. Like every static object's, its
// destructor is registered with the exit list of this library's own image
// (__cxa_atexit with its __dso_handle), so it runs at unload. std::atexit is
// not used: where another image supplies atexit (ThreadSanitizer's runtime
// does), the call is tied to process exit instead and lands in unmapped code
// after the library was unloaded.
struct DetachAtUnload {
  ~DetachAtUnload() { DllMain(OwnModule(), DLL_PROCESS_DETACH, nullptr); }
};

// A function this image exports, named by its build from the image's export
// list; a program exports none.
#if defined(VANTELRIC_EXPORTED_NAME)
constexpr const char* kExportedName = VANTELRIC_EXPORTED_NAME;
#else
constexpr const char* kExportedName = nullptr;
#endif

// Runs as an ordinary static initializer, after the objects marked
// VANTELRIC_CONSTRUCT_BEFORE_ATTACH and before the load returns to the host.
// The detach call is registered with the exit list only now, so it runs
// before the destructors of objects constructed earlier, both at unload and
// at process exit.
[[maybe_unused]] const bool kAttachedAtLoad = [] {
  NoteHowLoaded(kExportedName);
  const BOOL attached = DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr);
  static const DetachAtUnload kDetachAtUnload;
  return attached != FALSE;
}();

}  // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (module == nullptr || module != OwnModule() || !IsIntegerId(name) || type == nullptr) {
    return nullptr;
  }
  const auto id = reinterpret_cast<std::uintptr_t>(name);
  for (const EmbeddedResource* entry = vantelric_embedded_resources; entry->type != nullptr;
       ++entry) {
    if (entry->id == id && SameTypeName(entry->type, type)) {
      return reinterpret_cast<HRSRC>(const_cast<EmbeddedResource*>(entry));
    }
  }
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  if (resource == nullptr || module != OwnModule()) return nullptr;
  return const_cast<unsigned char*>(FromHandle(resource)->begin);
}

LPVOID LockResource(HGLOBAL loaded) { return loaded; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (resource == nullptr || module != OwnModule()) return 0;
  const EmbeddedResource* entry = FromHandle(resource);
  return static_cast<DWORD>(entry->end - entry->begin);
}
