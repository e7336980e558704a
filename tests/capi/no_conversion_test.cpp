// The C interface on a system whose iconv cannot convert GBK, as on some
// minimal systems: this program puts its own iconv_open in front of the C
// library's, one that converts nothing, so the library finds no converter
// when it loads. UTF-8 answers are then refused with VANTELRIC_NO_CONVERSION
// and nothing written, after the checks that come before it; GBK answers
// stay right.
#include <gtest/gtest.h>
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "vantelric_c.h"

namespace {
std::atomic<int> iconv_open_calls{0};
}  // namespace

// Every library of the process calls this one instead of the C library's.
extern "C" iconv_t iconv_open(const char*, const char*) {
  ++iconv_open_calls;
  errno = EINVAL;
  return reinterpret_cast<iconv_t>(-1);
}

namespace {

const std::string kGuangdong = "\xB9\xE3\xB6\xAB";  // 广东 in GBK
const std::string kFoshan = "\xB7\xF0\xC9\xBD";     // 佛山

// The library asked for its converter when it loaded: what follows is the
// library without one, not a library that never tried.
TEST(CapiNoConversion, TheLibraryAskedForAConverter) { EXPECT_GE(iconv_open_calls.load(), 1); }

TEST(CapiNoConversion, Utf8IsRefusedWithNothingWritten) {
  vantelric_answer answer{};
  answer.id = 12345;
  for (const int encoding : {int{VANTELRIC_UTF8}, VANTELRIC_UTF8 | VANTELRIC_LENIENT}) {
    EXPECT_EQ(vantelric_lookup("58.67.160.1", 11, encoding, &answer), VANTELRIC_NO_CONVERSION);
    EXPECT_EQ(vantelric_lookup("x", 1, encoding, &answer), VANTELRIC_NO_CONVERSION);
    EXPECT_EQ(answer.id, 12345U);
    const char* texts[] = {"58.67.160.1", "8.8.8.8"};
    EXPECT_EQ(vantelric_lookup_many(texts, nullptr, 2, encoding, &answer), VANTELRIC_NO_CONVERSION);
    EXPECT_EQ(answer.id, 12345U);
    std::size_t lines = 7;
    std::size_t consumed = 7;
    EXPECT_EQ(vantelric_lookup_lines("58.67.160.1\n", 12, encoding, &answer, 1, &lines, &consumed),
              VANTELRIC_NO_CONVERSION);
    EXPECT_EQ(answer.id, 12345U);
    EXPECT_EQ(lines, 7U);
    EXPECT_EQ(consumed, 7U);
  }
  // Invalid arguments are told first.
  EXPECT_EQ(vantelric_lookup(nullptr, 11, VANTELRIC_UTF8, &answer), VANTELRIC_INVALID_ARGUMENT);
  EXPECT_EQ(vantelric_lookup("58.67.160.1", 11, 2, &answer), VANTELRIC_INVALID_ARGUMENT);

  char buffer[VANTELRIC_ANSWER_SIZE_MAX] = "untouched";
  std::size_t needed = 99;
  EXPECT_EQ(vantelric_region("58.67.160.1", VANTELRIC_UTF8, buffer, sizeof buffer, &needed),
            VANTELRIC_NO_CONVERSION);
  EXPECT_EQ(needed, 0U);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(vantelric_city("58.67.160.1", VANTELRIC_UTF8, buffer, sizeof buffer, &needed),
            VANTELRIC_NO_CONVERSION);
  EXPECT_STREQ(buffer, "untouched");
  // A text that is not an address is told before the missing conversion.
  EXPECT_EQ(vantelric_region("058.67.160.1", VANTELRIC_UTF8, buffer, sizeof buffer, &needed),
            VANTELRIC_NOT_AN_ADDRESS);
  EXPECT_EQ(needed, 1U);
}

TEST(CapiNoConversion, GbkStillAnswers) {
  vantelric_answer answer{};
  EXPECT_EQ(vantelric_lookup("58.67.160.1", 11, VANTELRIC_GBK, &answer), VANTELRIC_FOUND);
  EXPECT_EQ(answer.region, kGuangdong);
  EXPECT_EQ(answer.city, kFoshan);
  EXPECT_EQ(vantelric_lookup("58.67.41217", 11, VANTELRIC_GBK | VANTELRIC_LENIENT, &answer),
            VANTELRIC_FOUND);
  EXPECT_EQ(answer.region, kGuangdong);
  char buffer[VANTELRIC_ANSWER_SIZE_MAX];
  EXPECT_EQ(vantelric_city("58.67.160.1", VANTELRIC_GBK, buffer, sizeof buffer, nullptr),
            VANTELRIC_FOUND);
  EXPECT_EQ(buffer, kFoshan);
}

}  // namespace
