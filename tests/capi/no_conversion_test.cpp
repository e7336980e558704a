// The C interface on a system whose iconv cannot convert GBK, as on some
// minimal systems: this program puts its own iconv_open in front of the C
// library's, one that converts nothing. The UTF-8 names were made when the
// library was built, so the library never asks for a converter, and UTF-8
// answers are as right as GBK ones.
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

// This program's iconv_open is the one the process uses.
TEST(CapiNoConversion, TheSystemHasNoConverter) {
  EXPECT_EQ(iconv_open("UTF-8", "GBK"), reinterpret_cast<iconv_t>(-1));
  iconv_open_calls = 0;
}

TEST(CapiNoConversion, Utf8AnswersNeedNoConverter) {
  vantelric_answer answer{};
  EXPECT_EQ(vantelric_lookup("58.67.160.1", 11, VANTELRIC_UTF8, &answer), VANTELRIC_FOUND);
  EXPECT_STREQ(answer.region, "广东");
  EXPECT_STREQ(answer.city, "佛山");
  EXPECT_EQ(vantelric_lookup("8.8.8.8", 7, VANTELRIC_UTF8 | VANTELRIC_LENIENT, &answer),
            VANTELRIC_NOT_FOUND);
  EXPECT_STREQ(answer.region, "海外");
  const char* texts[] = {"61.133.167.5", "::ffff:58.67.160.1"};
  vantelric_answer answers[2];
  EXPECT_EQ(vantelric_lookup_many(texts, nullptr, 2, VANTELRIC_UTF8, answers), VANTELRIC_FOUND);
  EXPECT_STREQ(answers[0].region, "安徽");
  EXPECT_STREQ(answers[1].city, "佛山");
  char buffer[VANTELRIC_ANSWER_SIZE_MAX];
  std::size_t needed = 0;
  EXPECT_EQ(vantelric_city("58.67.160.1", VANTELRIC_UTF8, buffer, sizeof buffer, &needed),
            VANTELRIC_FOUND);
  EXPECT_STREQ(buffer, "佛山");
  EXPECT_EQ(needed, std::strlen("佛山") + 1);
  EXPECT_EQ(iconv_open_calls.load(), 0);
}

}  // namespace
