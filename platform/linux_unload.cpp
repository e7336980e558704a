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

// False for a library loaded with the program, and for a program.
bool can_be_unloaded = false;
// Set by this image's first ELF destructor.
bool elf_destructors_began = false;

// Whether the program's own handle finds the function of this name in this
// image. Its search covers what the program was loaded with; what dlopen
// loads with RTLD_GLOBAL joins it only after its constructors, and so after
// this, ran.
bool FoundFromTheProgram(const char* exported_name) {
  void* const program = dlopen(nullptr, RTLD_LAZY);
  if (program == nullptr) return false;
  void* const found = dlsym(program, exported_name);
  dlclose(program);
  Dl_info found_in{};
  Dl_info own{};
  return found != nullptr && dladdr(found, &found_in) != 0 &&
         dladdr(static_cast<const void*>(&can_be_unloaded), &own) != 0 &&
         found_in.dli_fbase == own.dli_fbase;
}

// Without a priority: prioritised ELF destructors run after the C++ runtime's.
[[gnu::destructor]] void NoteElfDestructorsBegan() { elf_destructors_began = true; }

}  // namespace

void NoteHowLoaded(const char* exported_name) {
  can_be_unloaded = exported_name != nullptr && !FoundFromTheProgram(exported_name);
}

bool TeardownMayFree() { return can_be_unloaded && elf_destructors_began; }
