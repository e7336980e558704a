// The two readers of the plain dotted form, byte by byte and 16 bytes at once
// (SSSE3), give the same on every input: whether it is in the plain form
// and, when it is, its value; a refused text leaves the value alone, and a
// view is read no further than its end. The inputs: the fuzzers' seed
// corpora, whole and cut into lines and fields, every address of the
// shipped texts, every shape of the form with numbers at their edges, each
// byte of plain texts replaced by every other byte, and random texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tables/address.h"
#include "tests/support/text.h"

namespace {

std::string Shown(std::string_view text) { return test_support::Escaped(std::string(text)); }

// The pieces of `text` between the separators.
std::vector<std::string> SplitOn(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos;
       from = at + separator.size()) {
    pieces.push_back(text.substr(from, at - from));
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// Counts the texts checked and those in the plain form, so that a test can
// tell that its inputs reached both outcomes.
struct Tally {
  std::size_t texts = 0;
  std::size_t plain = 0;
};

// Both readers on `text`, alone and as a view followed by bytes that would
// change the reading if they were read.
void ExpectSameReading(std::string_view text, Tally& tally) {
  constexpr Address kUntouched = 0x5A5A5A5A;
  Address by_bytes = kUntouched;
  const bool bytes_plain = ReadDottedQuadWith(DottedQuadReader::kBytes, text, by_bytes);
  if (!bytes_plain) {
    ASSERT_EQ(by_bytes, kUntouched) << Shown(text);
  }
  ++tally.texts;
  tally.plain += bytes_plain ? 1 : 0;
  const std::string_view tails[] = {"", "9", ".", "0.1", " ", std::string_view("\0", 1)};
  for (const std::string_view tail : tails) {
    const std::string buffer = std::string(text) + std::string(tail);
    const std::string_view view(buffer.data(), text.size());
    Address by_vector = kUntouched;
    const bool vector_plain = ReadDottedQuadWith(DottedQuadReader::kVector, view, by_vector);
    ASSERT_EQ(vector_plain, bytes_plain) << Shown(text) << " followed by " << Shown(tail);
    ASSERT_EQ(by_vector, by_bytes) << Shown(text) << " followed by " << Shown(tail);
  }
}

class DottedQuadReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VectorReaderAvailable()) GTEST_SKIP() << "this processor has no SSSE3";
  }
};

// Every file of every seed corpus of the fuzzers, whole, by line, and by
// TAB-separated field.
TEST_F(DottedQuadReaders, ReadTheFuzzersCorporaAlike) {
  Tally tally;
  std::size_t files = 0;
  const std::filesystem::path corpora = VANTELRIC_FUZZ_CORPUS;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpora)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string bytes = test_support::ReadFile(entry.path().string());
    ASSERT_NO_FATAL_FAILURE(ExpectSameReading(bytes, tally));
    for (const std::string& line : SplitOn(bytes, "\n")) {
      for (const std::string& field : SplitOn(line, "\t")) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameReading(field, tally));
        if (!field.empty() && field.back() == '\r') {
          ASSERT_NO_FATAL_FAILURE(
              ExpectSameReading(std::string_view(field).substr(0, field.size() - 1), tally));
        }
      }
    }
  }
  EXPECT_GT(files, 30U);
  EXPECT_GT(tally.plain, 20U);
  EXPECT_GT(tally.texts - tally.plain, 100U);
}

// Every start and end of both shipped texts.
TEST_F(DottedQuadReaders, ReadTheShippedTextsAlike) {
  Tally tally;
  for (const char* file : {VANTELRIC_PROVINCE_TEXT, VANTELRIC_CITY_TEXT}) {
    const std::string text = test_support::ReadFile(file);
    for (const std::string& line : SplitOn(text, "\r\n")) {
      const std::vector<std::string> parts = SplitOn(line, "\t");
      for (std::size_t i = 0; i < 2 && i < parts.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameReading(parts[i], tally));
      }
    }
  }
  EXPECT_GT(tally.plain, 160000U);
}

// Each of the 81 shapes (1 to 3 digits per number), with each number at or
// next to an edge: 0, 9, 10, 99, 100, 199, 200, 249, 255, 256, 299, 999,
// and with a leading zero.
TEST_F(DottedQuadReaders, ReadEveryShapeAtItsEdgesAlike) {
  const std::vector<std::string> numbers = {
      "0",   "1",   "9",   "10",  "99", "100", "199", "200", "249", "250", "255", "256",
      "260", "299", "300", "999", "00", "01",  "09",  "000", "001", "010", "099", "0255"};
  Tally tally;
  for (const std::string& a : numbers) {
    for (const std::string& b : numbers) {
      for (const std::string& c : numbers) {
        for (const std::string& d : numbers) {
          ASSERT_NO_FATAL_FAILURE(ExpectSameReading(a + '.' + b + '.' + c + '.' + d, tally));
        }
      }
    }
  }
  EXPECT_GT(tally.plain, 10000U);
}

// Every byte of plain texts of every length replaced by each of the 256
// bytes, and one byte dropped or added at each place.
TEST_F(DottedQuadReaders, ReadEveryOneByteChangeAlike) {
  const std::vector<std::string> texts = {"1.2.3.4",     "10.2.3.4",     "1.2.3.45",
                                          "58.67.160.1", "192.168.1.10", "255.255.255.255",
                                          "0.0.0.0",     "100.10.1.0",   "9.99.199.255"};
  Tally tally;
  for (const std::string& text : texts) {
    for (std::size_t at = 0; at <= text.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = text;
        if (at < text.size()) {
          changed[at] = static_cast<char>(byte);
          ASSERT_NO_FATAL_FAILURE(ExpectSameReading(changed, tally));
        }
        std::string added = text;
        added.insert(at, 1, static_cast<char>(byte));
        ASSERT_NO_FATAL_FAILURE(ExpectSameReading(added, tally));
      }
      if (at < text.size()) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameReading(std::string(text).erase(at, 1), tally));
      }
    }
  }
  EXPECT_GT(tally.plain, 100U);
}

// Random texts of 0 to 20 bytes from bytes that matter to the form, and
// random addresses written with random extra zeros.
TEST_F(DottedQuadReaders, ReadRandomTextsAlike) {
  std::mt19937 random(41);
  const std::string alphabet = std::string("0123456789....12 \t\r\nx:-+\xB0") + '\0';
  std::uniform_int_distribution<std::size_t> length(0, 20);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  Tally tally;
  for (int i = 0; i < 300000; ++i) {
    std::string text(length(random), ' ');
    for (char& c : text) c = alphabet[pick(random)];
    ASSERT_NO_FATAL_FAILURE(ExpectSameReading(text, tally));
  }
  for (int i = 0; i < 200000; ++i) {
    const auto value = static_cast<std::uint32_t>(random());
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
      if (random() % 8 == 0) text += '0';
      text += std::to_string((value >> shift) & 0xFF);
      if (shift > 0) text += '.';
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameReading(text, tally));
  }
  EXPECT_GT(tally.plain, 100000U);
}

// The reader in use is chosen for the whole process: the vector one where
// the processor has it, either one on request.
TEST(DottedQuadReaderInUse, IsTheVectorOneWhereAvailableAndMayBeChosen) {
  const DottedQuadReader before = DottedQuadReaderInUse();
  EXPECT_EQ(before, VectorReaderAvailable() ? DottedQuadReader::kVector : DottedQuadReader::kBytes);
  EXPECT_TRUE(UseDottedQuadReader(DottedQuadReader::kBytes));
  EXPECT_EQ(DottedQuadReaderInUse(), DottedQuadReader::kBytes);
  Address value = 0;
  EXPECT_TRUE(ReadDottedQuad("58.67.160.1", value));
  EXPECT_EQ(value, static_cast<Address>(0x3A43A001U));
  EXPECT_EQ(UseDottedQuadReader(DottedQuadReader::kVector), VectorReaderAvailable());
  EXPECT_EQ(DottedQuadReaderInUse(), before);
  EXPECT_TRUE(ReadDottedQuad("58.67.160.1", value));
  EXPECT_EQ(value, static_cast<Address>(0x3A43A001U));
}

}  // namespace
