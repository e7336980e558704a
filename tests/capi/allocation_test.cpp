// The C interface allocates nothing on a lookup: not for a hit, a miss, an
// IPv6 address of any kind, a range, a text that is not an address, a text longer than a string's
// inline room, nor a text of a megabyte (it is read in place, never copied); not in the lenient
// reading, not in a batch. Every allocation of the process is counted: the program puts its own
// malloc, calloc and realloc in front of the C library's (or, in a sanitizer build, installs the
// sanitizer's allocation hook), and operator new comes through malloc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "vantelric_c.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void Counted() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's runtime owns malloc; it calls this hook on every
// allocation. (Its declaration is in clang's sanitizer headers, which GCC
// does not ship; the runtimes of both export it.)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void OnAllocation(const volatile void*, std::size_t) { Counted(); }
void OnRelease(const volatile void*) {}  // the runtime takes the hooks only in pairs
[[maybe_unused]] const int hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(OnAllocation, OnRelease);
}  // namespace

#else
// Every library of the process calls these instead of the C library's own,
// which do the work.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) {
  Counted();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  Counted();
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  Counted();
  return __libc_realloc(block, size);
}
}
#endif

namespace {

using Function = int (*)(const char*, int, char*, std::size_t, std::size_t*);

// Allocations made by `calls` calls of `function` on `address`, after one
// call to warm up (the first UTF-8 call on a thread opens its converter).
long AllocationsOf(Function function, const char* address, int encoding, int calls) {
  char buffer[VANTELRIC_ANSWER_SIZE_MAX];
  std::size_t needed = 0;
  function(address, encoding, buffer, sizeof buffer, &needed);
  allocations = 0;
  counting = true;
  for (int i = 0; i < calls; ++i) function(address, encoding, buffer, sizeof buffer, &needed);
  counting = false;
  return allocations.load();
}

// The counter sees allocations, by malloc and by new, so a zero below means
// something.
TEST(CapiAllocation, TheCounterSeesAllocations) {
  allocations = 0;
  counting = true;
  void* block = std::malloc(100);
  auto* text = new std::string(100, 'x');
  counting = false;
  std::free(block);
  delete text;
  EXPECT_GE(allocations.load(), 2);
}

TEST(CapiAllocation, LookupsAllocateNothing) {
  // Texts of every kind the reading meets: hits whose UTF-8 names are longer
  // than a string's inline room, misses, the mapped form and blanks around
  // (longer than the inline room), and texts that are not addresses.
  const std::string megabyte_of_blanks = std::string(1 << 20, ' ') + "58.67.160.1\t";
  const std::string megabyte_of_digits(1 << 20, '1');
  const std::vector<std::string> texts = {
      "58.67.160.1",
      "219.217.215.1",
      "61.133.167.5",
      "8.8.8.8",
      "255.255.255.255",
      "::FFFF:58.67.160.1",
      "  \t 61.133.167.5 \t  ",
      "2002:3a43:a001::1",
      "2001:0:4136:e378:8000:63bf:c5bc:5ffe",
      "240e::1",
      "222.022.041.012",
      "not an address at all, and long",
      megabyte_of_blanks,
      megabyte_of_digits,
  };
  for (const std::string& text : texts) {
    for (const int encoding : {VANTELRIC_UTF8, VANTELRIC_GBK}) {
      const std::string label = text.substr(0, 40) + " (" + std::to_string(text.size()) +
                                " bytes), encoding " + std::to_string(encoding);
      EXPECT_EQ(AllocationsOf(vantelric_region, text.c_str(), encoding, 100), 0)
          << "vantelric_region on " << label;
      EXPECT_EQ(AllocationsOf(vantelric_city, text.c_str(), encoding, 100), 0)
          << "vantelric_city on " << label;
      EXPECT_EQ(AllocationsOf(vantelric_carrier, text.c_str(), encoding, 100), 0)
          << "vantelric_carrier on " << label;
    }
  }
}

// Allocations made by `calls` runs of `call`, after one run to warm up.
template <typename Call>
long AllocationsOfRuns(Call call, int runs) {
  call();
  allocations = 0;
  counting = true;
  for (int i = 0; i < runs; ++i) call();
  counting = false;
  return allocations.load();
}

TEST(CapiAllocation, LookupCallsAllocateNothing) {
  const std::string megabyte_of_blanks = std::string(1 << 20, ' ') + "58.67.160.1\t";
  const std::vector<std::string> texts = {
      "58.67.160.1",
      "219.217.215.1",
      "8.8.8.8",
      "::FFFF:58.67.160.1",
      std::string(200, ' ') + "61.133.167.5",
      "64:ff9b::3a43:a001",
      "2001:0:0:0:0:7:ffff:ffff",
      "240e::1",
      "222.022.041.012",
      "0x3a.0x43.0xa0.1",
      "58.67.41217",
      std::string("58.67.160.1\0junk", 16),
      "not an address at all, and long",
      megabyte_of_blanks,
  };
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
  std::string lines;
  std::size_t line_count = 0;
  // More than one group of the batch calls.
  for (int round = 0; round < 4; ++round) {
    for (const std::string& text : texts) {
      pointers.push_back(text.c_str());
      lengths.push_back(text.size());
      if (text.size() < 1000 || round == 0) {
        lines += text + (line_count % 2 == 0 ? "\n" : "\r\n");
        ++line_count;
      }
    }
  }
  std::vector<vantelric_answer> answers(pointers.size());
  for (const int encoding :
       {int{VANTELRIC_UTF8}, int{VANTELRIC_GBK}, VANTELRIC_UTF8 | VANTELRIC_LENIENT,
        VANTELRIC_GBK | VANTELRIC_LENIENT, VANTELRIC_UTF8 | VANTELRIC_RANGE,
        VANTELRIC_GBK | VANTELRIC_LENIENT | VANTELRIC_RANGE}) {
    for (const std::string& text : texts) {
      EXPECT_EQ(
          AllocationsOfRuns(
              [&] { vantelric_lookup(text.data(), text.size(), encoding, answers.data()); }, 100),
          0)
          << "vantelric_lookup on " << text.substr(0, 40) << ", encoding " << encoding;
    }
    EXPECT_EQ(AllocationsOfRuns(
                  [&] {
                    vantelric_lookup_many(pointers.data(), lengths.data(), pointers.size(),
                                          encoding, answers.data());
                  },
                  20),
              0)
        << "vantelric_lookup_many, encoding " << encoding;
    EXPECT_EQ(AllocationsOfRuns(
                  [&] {
                    vantelric_lookup_many(pointers.data(), nullptr, pointers.size(), encoding,
                                          answers.data());
                  },
                  20),
              0)
        << "vantelric_lookup_many without lengths, encoding " << encoding;
    std::size_t lines_done = 0;
    std::size_t consumed = 0;
    EXPECT_EQ(AllocationsOfRuns(
                  [&] {
                    vantelric_lookup_lines(lines.data(), lines.size(), encoding, answers.data(),
                                           answers.size(), &lines_done, &consumed);
                  },
                  20),
              0)
        << "vantelric_lookup_lines, encoding " << encoding;
    EXPECT_EQ(consumed, lines.size());
    EXPECT_EQ(lines_done, line_count);
  }
}

// The texts above are answered as the strict reading says, so the calls
// counted were real lookups.
TEST(CapiAllocation, TheCountedCallsAnswer) {
  char buffer[VANTELRIC_ANSWER_SIZE_MAX];
  const std::string blanks = std::string(200, ' ') + "58.67.160.1\t";
  EXPECT_EQ(vantelric_region(blanks.c_str(), VANTELRIC_UTF8, buffer, sizeof buffer, nullptr),
            VANTELRIC_FOUND);
  const std::string megabyte_of_blanks = std::string(1 << 20, ' ') + "58.67.160.1\t";
  EXPECT_EQ(
      vantelric_region(megabyte_of_blanks.c_str(), VANTELRIC_UTF8, buffer, sizeof buffer, nullptr),
      VANTELRIC_NOT_AN_ADDRESS);
  EXPECT_EQ(vantelric_city("::FFFF:58.67.160.1", VANTELRIC_UTF8, buffer, sizeof buffer, nullptr),
            VANTELRIC_FOUND);
  EXPECT_EQ(vantelric_region("8.8.8.8", VANTELRIC_UTF8, buffer, sizeof buffer, nullptr),
            VANTELRIC_NOT_FOUND);
  EXPECT_EQ(vantelric_city("222.022.041.012", VANTELRIC_UTF8, buffer, sizeof buffer, nullptr),
            VANTELRIC_NOT_AN_ADDRESS);
  vantelric_answer answer{};
  EXPECT_EQ(vantelric_lookup("0x3a.0x43.0xa0.1", 16, VANTELRIC_UTF8 | VANTELRIC_LENIENT, &answer),
            VANTELRIC_FOUND);
  EXPECT_EQ(vantelric_lookup("58.67.41217", 11, VANTELRIC_GBK | VANTELRIC_LENIENT, &answer),
            VANTELRIC_FOUND);
  EXPECT_EQ(vantelric_lookup("58.67.160.1\0junk", 16, VANTELRIC_GBK, &answer),
            VANTELRIC_NOT_AN_ADDRESS);
  EXPECT_EQ(vantelric_lookup("58.67.160.1\0junk", 16, VANTELRIC_GBK | VANTELRIC_LENIENT, &answer),
            VANTELRIC_FOUND);
  EXPECT_EQ(
      vantelric_lookup("2001:0:0:0:0:7:ffff:ffff", 24, VANTELRIC_GBK | VANTELRIC_RANGE, &answer),
      VANTELRIC_NOT_FOUND);
  EXPECT_EQ(answer.range_version, 6);
  EXPECT_EQ(vantelric_lookup("240e::1", 7, VANTELRIC_GBK, &answer), VANTELRIC_NO_DATA);
}

}  // namespace
