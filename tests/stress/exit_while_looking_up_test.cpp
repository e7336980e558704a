// A host that returns from main while its threads still look up. Until the
// process is gone every answer must be right: the library's teardown at the
// end of the process must leave the tables as they are. (It used to free
// them while the threads went on reading: wrong answers, then a crash.)
//
// The host loads the library with dlopen, or, built with
// VANTELRIC_LINKED_HOST, is linked with it and loaded with it at start; the
// library is libvantelric, or, built with VANTELRIC_C_INTERFACE, the C
// interface, called through vantelric_lookup. It takes known answers for a
// sample of addresses (the regions from the independent reading of the
// province text, the rest from the library itself) and checks the library
// against them once, starts its threads,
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

#include "tests/support/reference.h"
#include "tests/support/text.h"
#if defined(VANTELRIC_C_INTERFACE)
#include "vantelric_c.h"
#else
#include "vantelric.h"
#endif

namespace {

constexpr int kThreads = 4;
constexpr std::size_t kEveryNthRow = 13;
constexpr int kWrongAnswerStatus = 3;

struct Probe {
  std::string address;
  std::string region;
  // The rest of the answer: the city answer, as the library gave it before
  // the threads started.
  std::string rest;
};

// Everything the threads read.
struct Shared {
#if defined(VANTELRIC_C_INTERFACE)
  decltype(&vantelric_lookup) lookup = nullptr;
#else
  decltype(&SearchProvince) search_province = nullptr;
  decltype(&SearchCity) search_city = nullptr;
  std::string unset = "-";
#endif
  std::vector<Probe> probes;
  std::latch first_rounds_done{kThreads};
};

// The region that the independent reading gives the text, by the reading of
// the interface under test: the C interface answers "" for a text that is
// not an address.
const reference::Row* RegionRow(const std::vector<reference::Row>& rows, const std::string& address,
                                bool& is_address) {
  std::int32_t key = reference::Address(address);
  is_address = true;
#if defined(VANTELRIC_C_INTERFACE)
  is_address = reference::StrictAddress(address, key);
#endif
  return is_address ? reference::Holder(rows, key) : nullptr;
}

// The library's answer: the region, and the rest of it in one string.
void Ask(const Shared& shared, const std::string& address, std::string& region, std::string& rest) {
#if defined(VANTELRIC_C_INTERFACE)
  vantelric_answer answer{};
  shared.lookup(address.data(), address.size(), VANTELRIC_GBK, &answer);
  region = answer.region;
  rest = std::string(answer.city) + '|' + std::to_string(answer.city_result) + '|' +
         std::to_string(answer.id);
#else
  region = shared.search_province(address);
  std::string province = shared.unset;
  std::string city = shared.unset;
  shared.search_city(address, province, city);
  rest = province + '|' + city;
#endif
}

// The starts and ends of a sample of the province rows and a few addresses
// that no row holds, with the region of the independent reading. Their city
// answers are taken from the library before the threads start.
std::vector<Probe> Probes() {
  const std::vector<reference::Row> rows = reference::SortedRowsOfFile(VANTELRIC_PROVINCE_TEXT, 4);
  std::vector<std::string> addresses = {"8.8.8.8", "0.0.0.0", "not an address"};
  for (std::size_t i = 0; i < rows.size(); i += kEveryNthRow) {
    for (const std::int32_t value : {rows[i].start, rows[i].end}) {
      addresses.push_back(test_support::DottedText(static_cast<std::uint32_t>(value)));
    }
  }
  std::vector<Probe> probes;
  for (const std::string& address : addresses) {
    bool is_address = false;
    const reference::Row* row = RegionRow(rows, address, is_address);
    const std::string region = row != nullptr ? row->province : reference::kOverseas;
    probes.push_back({address, is_address ? region : "", ""});
  }
  return probes;
}

bool Answers(const Shared& shared, const Probe& probe) {
  std::string region;
  std::string rest;
  Ask(shared, probe.address, region, rest);
  return region == probe.region && rest == probe.rest;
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

// The library's function `name`: linked in, or found by dlsym.
#if defined(VANTELRIC_LINKED_HOST)
#define VANTELRIC_FUNCTION(handle, name) (static_cast<void>(handle), &name)
#else
#define VANTELRIC_FUNCTION(handle, name) reinterpret_cast<decltype(&name)>(dlsym(handle, #name))
#endif

bool FindFunctions(Shared& shared) {
  void* handle = nullptr;
#if !defined(VANTELRIC_LINKED_HOST)
  // Never closed: the library stays loaded until the process ends.
  handle = dlopen(VANTELRIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return false;
  }
#endif
#if defined(VANTELRIC_C_INTERFACE)
  shared.lookup = VANTELRIC_FUNCTION(handle, vantelric_lookup);
  return shared.lookup != nullptr;
#else
  shared.search_province = VANTELRIC_FUNCTION(handle, SearchProvince);
  shared.search_city = VANTELRIC_FUNCTION(handle, SearchCity);
  return shared.search_province != nullptr && shared.search_city != nullptr;
#endif
}

}  // namespace

int main() {
  auto* shared = new Shared;
  if (!FindFunctions(*shared)) return 1;
  shared->probes = Probes();
  for (Probe& probe : shared->probes) {
    std::string region;
    Ask(*shared, probe.address, region, probe.rest);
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
