// Loads a library once in a fresh process, as a host starting up would, and
// prints what that cost: the time from dlopen to ready (the library mapped,
// its tables built, the functions named found) in nanoseconds, then the
// resident memory and the heap that the load added, in KiB. The benchmark runs it once
// per iteration; in its own long-running process, later loads would reuse
// memory that earlier ones freed and so pay fewer page faults than a host
// does.
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIBRARY FUNCTION...\n", argv[0]);
    return 2;
  }
  const double rss_before = ResidentKiB();
  const double heap_before = HeapInUseKiB();
  const auto start = std::chrono::steady_clock::now();
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  bool ready = library != nullptr;
  for (int function = 2; ready && function < argc; ++function) {
    ready = dlsym(library, argv[function]) != nullptr;
  }
  const auto stop = std::chrono::steady_clock::now();
  if (!ready) {
    std::fprintf(stderr, "%s: %s\n", argv[1], dlerror());
    return 1;
  }
  std::printf("%lld %.0f %.0f\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()),
              ResidentKiB() - rss_before, HeapInUseKiB() - heap_before);
  return 0;
}
