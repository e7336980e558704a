// Eight threads, each a million rounds of SearchProvince and SearchCity on a
// mix of hits, misses and texts that are no address, through the built
// library as a host loads it. Every answer must equal the one a single thread
// got for the same text before the threads started, and that single-threaded
// pass must itself agree with a scan of every row of the independent reading
// of the texts on a sample.
//
// A plain program without GoogleTest, so that all of it can be built with
// ThreadSanitizer. Exits 1 on any difference, naming the address.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loaded_library.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

constexpr int kThreads = 8;
constexpr std::size_t kRoundsPerThread = 1'000'000;  // a SearchProvince and a SearchCity each

using reference::kOverseas;
using test_support::DottedText;
using test_support::Escaped;
using Library = test_support::LoadedLibrary;

const std::string kUnset = "-";

// What one round answers for one text.
struct Answer {
  std::string region;             // SearchProvince
  std::string province = kUnset;  // SearchCity, unset on a miss
  std::string city = kUnset;

  bool operator==(const Answer&) const = default;
};

Answer Ask(const Library& library, const std::string& address) {
  Answer answer;
  answer.region = library.search_province(address);
  library.search_city(address, answer.province, answer.city);
  return answer;
}

std::string Describe(const Answer& answer) {
  return Escaped(answer.region) + " / " + Escaped(answer.province) + " " + Escaped(answer.city);
}

// Every row's start and the address just past its end (a hit and, between
// rows, a miss), random addresses (mostly misses) and texts that are not
// addresses at all.
std::vector<std::string> Addresses(const std::vector<reference::Row>& provinces,
                                   const std::vector<reference::Row>& cities) {
  std::vector<std::string> addresses;
  for (const auto* rows : {&provinces, &cities}) {
    for (const reference::Row& row : *rows) {
      addresses.push_back(DottedText(static_cast<std::uint32_t>(row.start)));
      addresses.push_back(DottedText(static_cast<std::uint32_t>(row.end) + 1));
    }
  }
  std::mt19937 random(20240607);
  for (int i = 0; i < 50000; ++i) {
    addresses.push_back(DottedText(static_cast<std::uint32_t>(random())));
  }
  for (const char* text : {"", " ", "abc", "58.67.160.1 ", " 58.67.160.1", "0x3A.0x43.0xA0.1",
                           "\xB0\xB2\xBB\xD5", "255.255.255.255", "1.2.3.256"}) {
    addresses.push_back(text);
  }
  addresses.push_back(std::string("58.67.160.1\0junk", 16));
  addresses.push_back(std::string(4096, '7'));
  return addresses;
}

// The single-threaded pass, held against the scan of every row on a sample.
bool SingleThreadedPassAgrees(const std::vector<std::string>& addresses,
                              const std::vector<Answer>& answers,
                              const std::vector<reference::Row>& provinces,
                              const std::vector<reference::Row>& cities) {
  std::size_t province_hits = 0;
  std::size_t city_hits = 0;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    province_hits += answers[i].region != kOverseas;
    city_hits += answers[i].city != kUnset;
  }
  std::vector<std::size_t> sample;
  std::vector<std::int32_t> keys;
  for (std::size_t i = 0; i < addresses.size(); i += 101) {
    sample.push_back(i);
    keys.push_back(reference::Address(addresses[i]));
  }
  const auto province_rows = reference::Holders(provinces, keys);
  const auto city_rows = reference::Holders(cities, keys);
  bool agrees = true;
  for (std::size_t s = 0; s < sample.size(); ++s) {
    const std::size_t i = sample[s];
    const reference::Row* province = province_rows[s];
    const reference::Row* city = city_rows[s];
    Answer expected;
    expected.region = province != nullptr ? province->province : kOverseas;
    if (city != nullptr) {
      expected.province = city->province;
      expected.city = city->city;
    }
    if (!(answers[i] == expected)) {
      std::fprintf(stderr, "single-threaded pass, address %s: got %s, the scan gives %s\n",
                   Escaped(addresses[i]).c_str(), Describe(answers[i]).c_str(),
                   Describe(expected).c_str());
      agrees = false;
    }
  }
  // The mix must really hold both hits and misses of both tables.
  const std::size_t tenth = addresses.size() / 10;
  for (std::size_t hits : {province_hits, city_hits}) {
    if (hits < tenth || addresses.size() - hits < tenth) {
      std::fprintf(stderr, "the addresses are not a mix: %zu hits of %zu\n", hits,
                   addresses.size());
      agrees = false;
    }
  }
  std::printf("%zu addresses: %zu province hits, %zu city hits\n", addresses.size(), province_hits,
              city_hits);
  return agrees;
}

struct ThreadResult {
  std::size_t rounds = 0;
  std::size_t differences = 0;
  std::string first_difference;
};

void AskInRandomOrder(const Library& library, const std::vector<std::string>& addresses,
                      const std::vector<Answer>& expected, unsigned seed, std::latch& start,
                      ThreadResult& result) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, addresses.size() - 1);
  start.arrive_and_wait();
  for (std::size_t round = 0; round < kRoundsPerThread; ++round) {
    const std::size_t i = pick(random);
    const Answer answer = Ask(library, addresses[i]);
    ++result.rounds;
    if (answer == expected[i]) continue;
    if (result.differences++ == 0) {
      result.first_difference = "address " + Escaped(addresses[i]) + ": got " + Describe(answer) +
                                ", one thread got " + Describe(expected[i]);
    }
  }
}

}  // namespace

int main() {
  Library library = test_support::Load(VANTELRIC_LIBRARY);
  if (!library.ok()) {
    std::fprintf(stderr, "%s\n", library.error.c_str());
    return 1;
  }

  const std::vector<reference::Row> provinces =
      reference::SortedRowsOfFile(VANTELRIC_PROVINCE_TEXT, 4);
  const std::vector<reference::Row> cities = reference::SortedRowsOfFile(VANTELRIC_CITY_TEXT, 5);
  const std::vector<std::string> addresses = Addresses(provinces, cities);
  std::vector<Answer> single;
  single.reserve(addresses.size());
  for (const std::string& address : addresses) single.push_back(Ask(library, address));
  if (!SingleThreadedPassAgrees(addresses, single, provinces, cities)) return 1;

  std::vector<ThreadResult> results(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(AskInRandomOrder, std::cref(library), std::cref(addresses),
                         std::cref(single), static_cast<unsigned>(t + 1), std::ref(start),
                         std::ref(results[static_cast<std::size_t>(t)]));
  }
  for (std::thread& thread : threads) thread.join();

  bool all_equal = true;
  for (std::size_t t = 0; t < results.size(); ++t) {
    const ThreadResult& result = results[t];
    std::printf("thread %zu: %zu rounds, %zu differences\n", t, result.rounds, result.differences);
    if (result.rounds != kRoundsPerThread || result.differences != 0) {
      std::fprintf(stderr, "thread %zu: %zu differences; first: %s\n", t, result.differences,
                   result.first_difference.c_str());
      all_equal = false;
    }
  }
  if (const std::string error = test_support::Unload(library, VANTELRIC_LIBRARY); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return all_equal ? 0 : 1;
}
