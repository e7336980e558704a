// Load, look up, unload: the built library a thousand times in one process.
// Every cycle must answer a set of probes as a scan of every row of the
// independent reading of the texts says, and the library must really leave
// the process at each unload. The library is libvantelric, or, built with
// VANTELRIC_C_INTERFACE, the C interface, called through vantelric_lookup. After the first cycles,
// resident memory and the heap in use, measured after each unload, must stay within the bounds
// given on the command line. Leaks are left to LeakSanitizer (the sanitizer
// build) and valgrind's memcheck, which look at the whole process at its end.
//
// usage: reload_stress_test [--cycles N] [--rss-bound-kib K] [--heap-bound-bytes B]
//
// A bound of -1 (the default) is not checked: sanitizer runtimes keep freed
// memory in quarantine and their own heap, so the bounds hold only for the
// plain build. A plain program without GoogleTest; exits 1 on any failure.
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/reference.h"
#include "tests/support/text.h"
#if defined(VANTELRIC_C_INTERFACE)
#include "vantelric_c.h"
#else
#include "vantelric.h"
#endif

namespace {

// Cycles before the baseline is taken: the first loads and unloads grow the
// dynamic loader's and the allocator's own lasting structures once.
constexpr long kWarmUpCycles = 20;

using reference::kOverseas;
using test_support::Escaped;

const std::string kUnset = "-";

struct Probe {
  std::string address;
  std::string region;
  std::string province = kUnset;  // the C interface: the city's result
  std::string city = kUnset;
};

// Starts, ends and the addresses just past the ends of a sample of rows of
// both texts, some misses and texts that are no address, with the answers a
// scan of every row gives.
std::vector<Probe> Probes() {
  const std::vector<reference::Row> provinces =
      reference::SortedRowsOfFile(VANTELRIC_PROVINCE_TEXT, 4);
  const std::vector<reference::Row> cities = reference::SortedRowsOfFile(VANTELRIC_CITY_TEXT, 5);
  std::vector<std::string> addresses = {
      "", "abc", "0.0.0.0", "8.8.8.8", "255.255.255.255", std::string("58.67.160.1\0x", 13)};
  for (const auto* rows : {&provinces, &cities}) {
    for (std::size_t i = 0; i < rows->size(); i += 97) {
      const reference::Row& row = (*rows)[i];
      for (std::int32_t value : {row.start, row.end}) {
        addresses.push_back(test_support::DottedText(static_cast<std::uint32_t>(value)));
        addresses.push_back(test_support::DottedText(static_cast<std::uint32_t>(value) + 1));
      }
    }
  }
  std::vector<Probe> probes;
  for (const std::string& address : addresses) {
    std::int32_t key = reference::Address(address);
    bool is_address = true;
#if defined(VANTELRIC_C_INTERFACE)
    is_address = reference::StrictAddress(address, key);
#endif
    const reference::Row* province = is_address ? reference::Holder(provinces, key) : nullptr;
    const reference::Row* city = is_address ? reference::Holder(cities, key) : nullptr;
    Probe probe;
    probe.address = address;
    probe.region = province != nullptr ? province->province : kOverseas;
#if defined(VANTELRIC_C_INTERFACE)
    // The C interface reads the text strictly and answers the city alone,
    // with its result.
    if (!is_address) probe.region = "";
    probe.province = std::to_string(!is_address       ? VANTELRIC_NOT_AN_ADDRESS
                                    : city != nullptr ? VANTELRIC_FOUND
                                                      : VANTELRIC_NOT_FOUND);
    probe.city = city != nullptr ? city->city : "";
#else
    if (city != nullptr) {
      probe.province = city->province;
      probe.city = city->city;
    }
#endif
    probes.push_back(probe);
  }
  return probes;
}

// The library's lookup functions in one loaded copy.
struct Functions {
#if defined(VANTELRIC_C_INTERFACE)
  decltype(&vantelric_lookup) lookup = nullptr;
  bool Found() const { return lookup != nullptr; }
#else
  decltype(&SearchProvince) search_province = nullptr;
  decltype(&SearchCity) search_city = nullptr;
  bool Found() const { return search_province != nullptr && search_city != nullptr; }
#endif
};

Functions Find(void* handle) {
  Functions functions;
#if defined(VANTELRIC_C_INTERFACE)
  functions.lookup =
      reinterpret_cast<decltype(&vantelric_lookup)>(dlsym(handle, "vantelric_lookup"));
#else
  functions.search_province =
      reinterpret_cast<decltype(&SearchProvince)>(dlsym(handle, "SearchProvince"));
  functions.search_city = reinterpret_cast<decltype(&SearchCity)>(dlsym(handle, "SearchCity"));
#endif
  return functions;
}

// The library's answer to a probe's address: its region, and the province and
// city that SearchCity assigns (the C interface: the city's result, and the
// city).
void Ask(const Functions& functions, const std::string& address, std::string& region,
         std::string& province, std::string& city) {
#if defined(VANTELRIC_C_INTERFACE)
  vantelric_answer answer{};
  functions.lookup(address.data(), address.size(), VANTELRIC_GBK, &answer);
  region = answer.region;
  province = std::to_string(answer.city_result);
  city = answer.city;
#else
  region = functions.search_province(address);
  province = kUnset;
  city = kUnset;
  functions.search_city(address, province, city);
#endif
}

// One cycle: load, answer every probe, unload, and check the library left.
bool Cycle(long cycle, const std::vector<Probe>& probes) {
  void* handle = dlopen(VANTELRIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "cycle %ld: dlopen: %s\n", cycle, dlerror());
    return false;
  }
  const Functions functions = Find(handle);
  bool good = functions.Found();
  if (!good) std::fprintf(stderr, "cycle %ld: the library lacks its functions\n", cycle);
  for (std::size_t i = 0; good && i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    std::string region;
    std::string province;
    std::string city;
    Ask(functions, probe.address, region, province, city);
    if (region != probe.region || province != probe.province || city != probe.city) {
      std::fprintf(stderr, "cycle %ld, address %s: got %s / %s %s, the scan gives %s / %s %s\n",
                   cycle, Escaped(probe.address).c_str(), Escaped(region).c_str(),
                   Escaped(province).c_str(), Escaped(city).c_str(), Escaped(probe.region).c_str(),
                   Escaped(probe.province).c_str(), Escaped(probe.city).c_str());
      good = false;
    }
  }
  if (dlclose(handle) != 0) {
    std::fprintf(stderr, "cycle %ld: dlclose: %s\n", cycle, dlerror());
    return false;
  }
  if (void* still_there = dlopen(VANTELRIC_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
    std::fprintf(stderr, "cycle %ld: the library stayed loaded after dlclose\n", cycle);
    dlclose(still_there);
    return false;
  }
  return good;
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long HeapInUseBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>(info.uordblks + info.hblkhd);
}

long Option(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const long cycles = Option(argc, argv, "--cycles", 1000);
  const long rss_bound_kib = Option(argc, argv, "--rss-bound-kib", -1);
  const long heap_bound_bytes = Option(argc, argv, "--heap-bound-bytes", -1);
  const std::vector<Probe> probes = Probes();

  long rss_base = 0;
  long heap_base = 0;
  long rss_highest = 0;
  long heap_highest = 0;
  for (long cycle = 1; cycle <= cycles; ++cycle) {
    if (!Cycle(cycle, probes)) return 1;
    const long rss = ResidentKib();
    const long heap = HeapInUseBytes();
    if (cycle == std::min(kWarmUpCycles, cycles)) {
      rss_base = rss;
      heap_base = heap;
    }
    rss_highest = std::max(rss_highest, rss);
    heap_highest = std::max(heap_highest, heap);
    if (cycle == 1 || cycle % 100 == 0) {
      std::printf("cycle %ld: resident %ld KiB, heap in use %ld bytes\n", cycle, rss, heap);
    }
  }

  const long rss_growth = rss_highest - rss_base;
  const long heap_growth = heap_highest - heap_base;
  std::printf(
      "%ld cycles of %zu probes; after cycle %ld, resident memory grew by at most %ld KiB "
      "(bound %ld), the heap in use by at most %ld bytes (bound %ld)\n",
      cycles, probes.size(), std::min(kWarmUpCycles, cycles), rss_growth, rss_bound_kib,
      heap_growth, heap_bound_bytes);
  bool good = true;
  if (rss_bound_kib >= 0 && rss_growth > rss_bound_kib) {
    std::fprintf(stderr, "resident memory grew by %ld KiB, above the bound of %ld KiB\n",
                 rss_growth, rss_bound_kib);
    good = false;
  }
  if (heap_bound_bytes >= 0 && heap_growth > heap_bound_bytes) {
    std::fprintf(stderr, "the heap in use grew by %ld bytes, above the bound of %ld bytes\n",
                 heap_growth, heap_bound_bytes);
    good = false;
  }
  return good ? 0 : 1;
}
