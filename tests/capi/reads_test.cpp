// The C interface reads no byte beyond the text it is given: each text here
// ends at the last byte of a page whose next page is inaccessible, so a read
// of one byte more ends the test with a fault. A zero-terminated text is read
// up to its terminating zero but never further than a text that may be an
// address can reach, so an unterminated text of more bytes than that is
// read safely too, and is not an address.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "vantelric_c.h"

namespace {

// Two pages, the second inaccessible: bytes placed with Place end right
// before it.
class GuardedText {
 public:
  GuardedText() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* pages =
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(pages, MAP_FAILED);
    pages_ = static_cast<char*>(pages);
    EXPECT_EQ(mprotect(pages_ + page_, page_, PROT_NONE), 0);
  }
  ~GuardedText() { munmap(pages_, 2 * page_); }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;

  // Copies `text` so that its last byte is the last readable one.
  const char* Place(const std::string& text) {
    char* at = pages_ + page_ - text.size();
    std::memcpy(at, text.data(), text.size());
    return at;
  }

 private:
  std::size_t page_ = 0;
  char* pages_ = nullptr;
};

const std::string kPadded = std::string(245, ' ') + "58.67.160.1";  // 256 bytes

TEST(CapiReads, LengthDelimitedTextsEndWhereTheirBytesDo) {
  GuardedText guarded;
  const struct {
    std::string text;
    int result;
  } cases[] = {
      {"58.67.160.1", VANTELRIC_FOUND},
      {"8.8.8.8", VANTELRIC_NOT_FOUND},
      {"::ffff:58.67.160.1", VANTELRIC_FOUND},
      {kPadded, VANTELRIC_FOUND},
      {" " + kPadded, VANTELRIC_NOT_AN_ADDRESS},
      {"58.67.160", VANTELRIC_NOT_AN_ADDRESS},
      {"58.67.160.", VANTELRIC_NOT_AN_ADDRESS},
      {"::ffff:", VANTELRIC_NOT_AN_ADDRESS},
      {"::ffff:3a43:a001", VANTELRIC_FOUND},
      {"2002:3a43:a001::", VANTELRIC_FOUND},
      {"240e::1", VANTELRIC_NO_DATA},
      {"240e::", VANTELRIC_NO_DATA},
      {"240e:", VANTELRIC_NOT_AN_ADDRESS},
      {"::1.2.3", VANTELRIC_NOT_AN_ADDRESS},
      {"", VANTELRIC_NOT_AN_ADDRESS},
  };
  for (const auto& c : cases) {
    const char* text = guarded.Place(c.text);
    vantelric_answer answer{};
    EXPECT_EQ(vantelric_lookup(text, c.text.size(), VANTELRIC_UTF8, &answer), c.result) << c.text;
    EXPECT_EQ(vantelric_lookup(text, c.text.size(), VANTELRIC_GBK | VANTELRIC_RANGE, &answer),
              c.result)
        << c.text;
    // The lenient reading copies the text to read it with inet_addr.
    const int lenient =
        vantelric_lookup(text, c.text.size(), VANTELRIC_GBK | VANTELRIC_LENIENT, &answer);
    EXPECT_NE(lenient, VANTELRIC_INVALID_ARGUMENT) << c.text;
    const std::size_t length = c.text.size();
    EXPECT_EQ(vantelric_lookup_many(&text, &length, 1, VANTELRIC_GBK, &answer), VANTELRIC_FOUND);
    EXPECT_EQ(answer.region_result, c.result) << c.text;
  }
}

TEST(CapiReads, ZeroTerminatedTextsAreReadNoFurtherThanAnAddressReaches) {
  GuardedText guarded;
  // No terminating zero at all, longer than any address.
  const char* unterminated = guarded.Place(std::string(VANTELRIC_LONGEST_ADDRESS_TEXT + 1, '1'));
  char buffer[VANTELRIC_ANSWER_SIZE_MAX];
  std::size_t needed = 0;
  EXPECT_EQ(vantelric_region(unterminated, VANTELRIC_UTF8, buffer, sizeof buffer, &needed),
            VANTELRIC_NOT_AN_ADDRESS);
  EXPECT_EQ(vantelric_city(unterminated, VANTELRIC_GBK, buffer, sizeof buffer, &needed),
            VANTELRIC_NOT_AN_ADDRESS);
  vantelric_answer answer{};
  EXPECT_EQ(
      vantelric_lookup_many(&unterminated, nullptr, 1, VANTELRIC_UTF8 | VANTELRIC_LENIENT, &answer),
      VANTELRIC_FOUND);
  EXPECT_EQ(answer.region_result, VANTELRIC_NOT_AN_ADDRESS);
  // A terminated one of the longest length an address may have.
  const char* terminated = guarded.Place(kPadded + '\0');
  EXPECT_EQ(vantelric_region(terminated, VANTELRIC_GBK, buffer, sizeof buffer, &needed),
            VANTELRIC_FOUND);
  EXPECT_EQ(vantelric_lookup_many(&terminated, nullptr, 1, VANTELRIC_GBK, &answer),
            VANTELRIC_FOUND);
  EXPECT_EQ(answer.region_result, VANTELRIC_FOUND);
}

TEST(CapiReads, LinesEndWhereTheTextDoes) {
  GuardedText guarded;
  for (const std::string& text : {std::string("58.67.160.1\n8.8.8.8"), std::string("58.67.160.1\r"),
                                  std::string("58.67.160.1\r\n"), std::string("x\n") + kPadded,
                                  std::string("x\r") + std::string(300, '1')}) {
    const char* placed = guarded.Place(text);
    std::vector<vantelric_answer> answers(4);
    std::size_t lines = 0;
    std::size_t consumed = 0;
    EXPECT_EQ(vantelric_lookup_lines(placed, text.size(), VANTELRIC_UTF8 | VANTELRIC_LENIENT,
                                     answers.data(), answers.size(), &lines, &consumed),
              VANTELRIC_FOUND);
    EXPECT_EQ(consumed, text.size());
    EXPECT_LE(lines, 2U);
    EXPECT_EQ(vantelric_lookup_lines(placed, text.size(), VANTELRIC_GBK, answers.data(),
                                     answers.size(), &lines, &consumed),
              VANTELRIC_FOUND);
    EXPECT_EQ(consumed, text.size());
  }
}

}  // namespace
