// A host that returns from main while its threads still look up. Until the
// process is gone every answer must be right: the library's teardown at the
// end of the process must leave the tables as they are. (It used to free
// them while the threads went on reading: wrong answers, then a crash.)
//
// The host loads the library with dlopen, or, built with
// VANTELRIC_LINKED_HOST, is linked with it and loaded with it at start. It
// takes known answers for a sample of addresses (the regions from the
// independent reading of the province text, the cities from the library
// itself) and checks the library against them once, starts its threads,
// waits until each has gone through every address once, and returns from
// main while they keep going. A thread that gets a wrong answer ends the
// process at once with status 3. Run many times by ctest: every run must
// exit 0, without a signal. A plain program without GoogleTest, so that the
// ThreadSanitizer build instruments all of it.
//
// Nothing the threads read may be a static object of this program: main's
// return destroys those too. All they read lives in one heap object that is
// never freed.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "reference_reading.h"
#include "test_support.h"
#include "vantelric.h"

namespace {

constexpr int kThreads = 4;
constexpr std::size_t kEveryNthRow = 13;
constexpr int kWrongAnswerStatus = 3;

using SearchProvinceFunction = decltype(&SearchProvince);
using SearchCityFunction = decltype(&SearchCity);

struct Probe {
  std::string address;
  std::string region;
  std::string province;
  std::string city;
};

// Everything the threads read.
struct Shared {
  SearchProvinceFunction search_province = nullptr;
  SearchCityFunction search_city = nullptr;
  std::string unset = "-";
  std::vector<Probe> probes;
  std::latch first_rounds_done{kThreads};
};

// The starts and ends of a sample of the province rows and a few addresses
// that no row holds, with the region of the independent reading. Their city
// answers are taken from the library before the threads start.
std::vector<Probe> Probes() {
  std::vector<reference::Row> rows =
      reference::ReadRows(test_support::ReadFile(VANTELRIC_PROVINCE_TEXT), 4);
  std::stable_sort(rows.begin(), rows.end(), [](const reference::Row& a, const reference::Row& b) {
    return a.start < b.start;
  });
  std::vector<std::string> addresses = {"8.8.8.8", "0.0.0.0", "not an address"};
  for (std::size_t i = 0; i < rows.size(); i += kEveryNthRow) {
    for (const std::int32_t value : {rows[i].start, rows[i].end}) {
      addresses.push_back(test_support::DottedText(static_cast<std::uint32_t>(value)));
    }
  }
  std::vector<Probe> probes;
  for (const std::string& address : addresses) {
    const reference::Row* row = test_support::PlainHolder(rows, reference::Address(address));
    probes.push_back({address, row != nullptr ? row->province : "\xBA\xA3\xCD\xE2", "", ""});
  }
  return probes;
}

bool Answers(const Shared& shared, const Probe& probe) {
  if (shared.search_province(probe.address) != probe.region) return false;
  std::string province = shared.unset;
  std::string city = shared.unset;
  shared.search_city(probe.address, province, city);
  return province == probe.province && city == probe.city;
}

// Says which address got a wrong answer and ends the process at once, with
// nothing of the exit processing that may be going on in main's thread.
[[noreturn]] void WrongAnswer(const Probe& probe) {
  const std::string message = "wrong answer for " + probe.address + " while the process ended\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message.data(), message.size());
  _exit(kWrongAnswerStatus);
}

void LookUpForever(Shared* shared) {
  for (bool first = true;; first = false) {
    for (const Probe& probe : shared->probes) {
      if (!Answers(*shared, probe)) WrongAnswer(probe);
    }
    if (first) shared->first_rounds_done.count_down();
  }
}

bool FindFunctions(Shared& shared) {
#if defined(VANTELRIC_LINKED_HOST)
  shared.search_province = &SearchProvince;
  shared.search_city = &SearchCity;
  return true;
#else
  // Never closed: the library stays loaded until the process ends.
  void* handle = dlopen(VANTELRIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return false;
  }
  shared.search_province =
      reinterpret_cast<SearchProvinceFunction>(dlsym(handle, "SearchProvince"));
  shared.search_city = reinterpret_cast<SearchCityFunction>(dlsym(handle, "SearchCity"));
  return shared.search_province != nullptr && shared.search_city != nullptr;
#endif
}

}  // namespace

int main() {
  auto* shared = new Shared;
  if (!FindFunctions(*shared)) return 1;
  shared->probes = Probes();
  for (Probe& probe : shared->probes) {
    probe.province = probe.city = shared->unset;
    shared->search_city(probe.address, probe.province, probe.city);
    if (!Answers(*shared, probe)) {
      std::fprintf(stderr, "before the threads started: the region of %s is not that of %s\n",
                   probe.address.c_str(), VANTELRIC_PROVINCE_TEXT);
      return 1;
    }
  }
  for (int i = 0; i < kThreads; ++i) std::thread(LookUpForever, shared).detach();
  shared->first_rounds_done.wait();
  return 0;
}
