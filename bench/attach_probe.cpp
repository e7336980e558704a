// Loads a library once in a fresh process, as a host starting up would, and
// prints what that cost: the time from dlopen to the first answer (the
// library mapped and made ready, the functions named found, and one address
// answered) in nanoseconds, then the resident memory, the heap and the
// private memory (pages written by this process, Private_Dirty)
// that the load added, in KiB. Private memory counts dirty pages only: clean
// pages of the library's file, also those no other process maps yet, come
// from the page cache and are shared by every process that maps the file. The benchmark runs it once per iteration; in
// its own long-running process, later loads would reuse memory that earlier
// ones freed and so pay fewer page faults than a host does.
//
// The first answer: SearchCity of 58.67.160.1 for the C++ library (found when
// SearchCity is among the functions), vantelric_lookup of it for the C
// interface (found when vantelric_lookup is).
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "vantelric_c.h"

namespace {

double ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double HeapInUseKiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// Private_Dirty of the whole process, in KiB.
double PrivateKiB() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  double total = 0;
  while (rollup >> key) {
    double kib = 0;
    if (key == "Private_Dirty:" && rollup >> kib) total += kib;
    rollup.ignore(1 << 10, '\n');
  }
  return total;
}

using SearchCityFunction = void (*)(const std::string&, std::string&, std::string&);

// Answers one address with the functions found; false when it could not.
bool FirstAnswer(void* library, int count, char** functions) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(functions[i], "SearchCity") == 0) {
      auto search = reinterpret_cast<SearchCityFunction>(dlsym(library, "SearchCity"));
      std::string province;
      std::string city;
      search("58.67.160.1", province, city);
      return !city.empty();
    }
    if (std::strcmp(functions[i], "vantelric_lookup") == 0) {
      auto lookup =
          reinterpret_cast<decltype(&vantelric_lookup)>(dlsym(library, "vantelric_lookup"));
      vantelric_answer answer;
      return lookup("58.67.160.1", 11, VANTELRIC_UTF8, &answer) == VANTELRIC_FOUND;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIBRARY FUNCTION...\n", argv[0]);
    return 2;
  }
  const double rss_before = ResidentKiB();
  const double heap_before = HeapInUseKiB();
  const double private_before = PrivateKiB();
  const auto start = std::chrono::steady_clock::now();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  bool ready = library != nullptr;
  for (int function = 2; ready && function < argc; ++function) {
    ready = dlsym(library, argv[function]) != nullptr;
  }
  ready = ready && FirstAnswer(library, argc - 2, argv + 2);
  const auto stop = std::chrono::steady_clock::now();
  if (!ready) {
    std::fprintf(stderr, "%s: %s\n", argv[1], library == nullptr ? dlerror() : "no answer");
    return 1;
  }
  std::printf("%lld %.0f %.0f %.0f\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()),
              ResidentKiB() - rss_before, HeapInUseKiB() - heap_before,
              PrivateKiB() - private_before);
  return 0;
}
