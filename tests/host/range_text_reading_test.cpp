// The loader's cutting of range texts, held against the independent reading
// (tests/support/reference.h) on random texts made of the bytes that matter (line
// ends, TABs, the other white space, dots, digits, GBK bytes, zero bytes):
// through AppendProvinceRows and AppendCityRows, and in place through a view
// that larger text follows. And the room it reserves: once, and for texts
// whose lines end in LF, no more than the rows need. And the in-place
// reading of texts whose last byte is the last readable one.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tables/range_text.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using reference::FirstDifference;
using test_support::Escaped;

std::string RandomText(std::mt19937& random) {
  static const std::string kPieces[] = {
      "\r", "\n", "\r\n", "\t", "\t\t",    " ",           "\v",       "\f",   ".",
      "1",  "23", "255",  "0",  "1.2.3.4", "58.67.160.1", "\xB0\xB2", "\xA0", std::string(1, '\0'),
      "x",  "-"};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 60);
  std::string text;
  for (int i = length(random); i > 0; --i) text += kPieces[piece(random)];
  return text;
}

TEST(RangeTextReading, AgreesWithTheIndependentReadingOnRandomTexts) {
  test_support::ForEachDottedQuadReader([&] {
    std::mt19937 random(17);
    // Whatever follows a view must never be read as part of it.
    const std::string after = "\t9.9.9.9\t1\tX\tY\r\n";
    for (int i = 0; i < 20000; ++i) {
      const std::string text = RandomText(random);
      const std::string larger = text + after;
      const std::string_view view(larger.data(), text.size());

      std::vector<ProvinceRange> provinces;
      AppendProvinceRows(text, provinces);
      std::vector<ProvinceRange> provinces_in_place;
      AppendProvinceRowsInPlace(view, provinces_in_place);
      const auto expected_provinces = reference::ReadRows(text, 4);
      ASSERT_EQ(FirstDifference(provinces, expected_provinces), "")
          << "province text " << Escaped(text);
      ASSERT_EQ(FirstDifference(provinces_in_place, expected_provinces), "")
          << "province text in place " << Escaped(text);

      std::vector<CityRange> cities;
      AppendCityRows(text, cities);
      std::vector<CityRange> cities_in_place;
      AppendCityRowsInPlace(view, cities_in_place);
      const auto expected_cities = reference::ReadRows(text, 5);
      ASSERT_EQ(FirstDifference(cities, expected_cities), "") << "city text " << Escaped(text);
      ASSERT_EQ(FirstDifference(cities_in_place, expected_cities), "")
          << "city text in place " << Escaped(text);
    }
  });
}

// Whatever the line ends, the table's storage ends up at most one record
// larger than its rows, where growing by doubling leaves up to half unused.
TEST(RangeTextReading, LeavesNoMoreRoomThanTheRowsNeed) {
  std::mt19937 random(23);
  for (const std::string line_end : {"\n", "\r\n", "\r", "\n\n\r"}) {
    for (const int rows : {1, 2, 100, 5000}) {
      std::string text;
      for (int i = 0; i < rows; ++i) {
        text += std::to_string(random() % 223 + 1) + ".0.0.0\t" + std::to_string(i) +
                ".0.0.255\t255\tC\tP" + line_end;
      }
      std::vector<CityRange> table;
      AppendCityRows(text, table);
      ASSERT_EQ(table.size(), static_cast<std::size_t>(rows)) << Escaped(line_end);
      EXPECT_LE(table.capacity(), table.size() + 1)
          << rows << " rows ending in " << Escaped(line_end);
    }
  }
  for (const std::string& text : {std::string(100000, '\n'), std::string(100000, 'x')}) {
    std::vector<ProvinceRange> table;
    AppendProvinceRows(text, table);
    EXPECT_TRUE(table.empty()) << Escaped(text.substr(0, 3));
    EXPECT_LE(table.capacity(), 1U) << Escaped(text.substr(0, 3));
  }
}

// One readable page followed by one that may not be touched: text placed
// at the end of the readable page ends right where reading must stop.
struct PageBeforeInaccessibleOne {
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  char* readable = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

  PageBeforeInaccessibleOne() {
    if (readable == MAP_FAILED) {
      ADD_FAILURE() << "mmap: " << std::strerror(errno);
      readable = nullptr;
    } else if (mprotect(readable + page, page, PROT_NONE) != 0) {
      ADD_FAILURE() << "mprotect: " << std::strerror(errno);
      munmap(readable, 2 * page);
      readable = nullptr;
    }
  }
  ~PageBeforeInaccessibleOne() {
    if (readable != nullptr) munmap(readable, 2 * page);
  }
  PageBeforeInaccessibleOne(const PageBeforeInaccessibleOne&) = delete;
  PageBeforeInaccessibleOne& operator=(const PageBeforeInaccessibleOne&) = delete;

  // A view of a copy of `text` whose last byte is the last readable one.
  std::string_view Place(const std::string& text) const {
    char* const first = readable + page - text.size();
    std::memcpy(first, text.data(), text.size());
    return {first, text.size()};
  }
};

// The embedded texts are read where they lie, with nothing after their last
// byte that belongs to them. Read in place, each of these texts ends exactly
// before memory that faults when touched; a read of one byte too many stops
// the test. The rows must still be those of the independent reading.
TEST(RangeTextReading, InPlaceReadsNoByteAfterTheText) {
  const std::string province_row = "1.0.0.0\t1.0.0.255\t256\tP";
  const std::string city_row = "1.0.0.0\t1.0.0.255\t256\tC\tP";
  const std::string texts[] = {
      "",
      "1",
      "\r",
      "\n",
      "\t",
      " ",
      "\r\n",
      std::string(1, '\0'),
      province_row,
      city_row,
      province_row + "\t",
      city_row + "\t",
      province_row + " ",
      city_row + " \t ",
      province_row + "\r",
      city_row + "\r\n\r\n",
      city_row + "\r\n2.0.0.0\t2.0.",
      province_row + "\r\n2.0.0.0\t2.0.0.255\t256\t",
      province_row + "\r\n2.0.0.0",
      city_row + "\r\n\xB0",
      city_row + "\xB0\xB2",
  };
  PageBeforeInaccessibleOne memory;
  ASSERT_NE(memory.readable, nullptr);
  for (const std::string& text : texts) {
    std::vector<ProvinceRange> provinces;
    AppendProvinceRowsInPlace(memory.Place(text), provinces);
    EXPECT_EQ(FirstDifference(provinces, reference::ReadRows(text, 4)), "")
        << "province text " << Escaped(text);
    std::vector<CityRange> cities;
    AppendCityRowsInPlace(memory.Place(text), cities);
    EXPECT_EQ(FirstDifference(cities, reference::ReadRows(text, 5)), "")
        << "city text " << Escaped(text);
  }
}

}  // namespace
