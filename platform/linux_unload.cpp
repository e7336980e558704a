// Telling an unload of the library from the end of the process, on Linux.
//
// Both destroy the library's static objects, but only at an unload has the
// host stopped calling the library; while the process ends, the host's other
// threads may go on looking up until the last moment. glibc says which of the
// two is under way only through the order in which it runs this image's two
// kinds of destructors:
// - dlclose runs the ELF destructors (.fini_array) first; the last of them,
//   the C++ runtime's own, then destroys the static objects (__cxa_finalize).
// - exit() destroys the static objects that were registered after the program
//   started, those of a library loaded by dlopen among them, from its exit
//   list first, and runs the ELF destructors only after that (_dl_fini).
// - A library loaded with the program (linked to it, or preloaded) registered
//   its static objects before the program's start put _dl_fini on the exit
//   list, so at exit its ELF destructors run first too. glibc never unloads
//   such a library before the process ends, so it never frees.
// Not told apart: a library loaded by dlopen before the program started, from
// another library's constructor, frees at exit like at an unload.
#include <dlfcn.h>

#include "platform/platform.h"

namespace {

// The name of a function the library exports.
constexpr const char* kExportedName = "SearchCity";

// False for a library loaded with the program.
bool can_be_unloaded = false;
// Set by this image's first ELF destructor.
bool elf_destructors_began = false;

// Whether the program's own handle finds this image's exported function. Its
// search covers what the program was loaded with; what dlopen loads with
// RTLD_GLOBAL joins it only after its constructors, and so after this, ran.
bool LoadedWithTheProgram() {
  void* const program = dlopen(nullptr, RTLD_LAZY);
  if (program == nullptr) return false;
  void* const found = dlsym(program, kExportedName);
  dlclose(program);
  Dl_info found_in{};
  Dl_info own{};
  return found != nullptr && dladdr(found, &found_in) != 0 &&
         dladdr(static_cast<const void*>(&can_be_unloaded), &own) != 0 &&
         found_in.dli_fbase == own.dli_fbase;
}

[[gnu::constructor]] void NoteHowLoaded() { can_be_unloaded = !LoadedWithTheProgram(); }

// Without a priority: prioritised ELF destructors run after the C++ runtime's.
[[gnu::destructor]] void NoteElfDestructorsBegan() { elf_destructors_began = true; }

}  // namespace

bool TeardownMayFree() { return can_be_unloaded && elf_destructors_began; }
