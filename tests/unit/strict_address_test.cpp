// The readings of address text that our own interfaces use: ReadDottedQuad,
// the plain dotted form, and ReadStrictAddress, which also takes spaces and
// TABs around it and the IPv4-mapped IPv6 form. One table of texts with the
// value each must give, or none when it is not an address.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tables/address.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using test_support::AddressOf;
using test_support::Bytes;
using test_support::Escaped;

// `address` with spaces and TABs before and after it, `size` bytes in all.
std::string Padded(const std::string& address, std::size_t size) {
  const std::size_t blanks = size - address.size();
  std::string text;
  for (std::size_t i = 0; i < blanks / 2; ++i) text += i % 3 == 0 ? '\t' : ' ';
  text += address;
  return text + std::string(blanks - blanks / 2, ' ');
}

struct Case {
  std::string text;
  std::optional<Address> strict;  // what ReadStrictAddress gives; none: not an address
  bool plain;                     // whether ReadDottedQuad takes it too
};

const Address k58 = AddressOf(58, 67, 160, 1);

std::vector<Case> Cases() {
  return {
      // The plain form, at the edges of its numbers.
      {"58.67.160.1", k58, true},
      {"0.0.0.0", 0, true},
      {"1.2.3.4", AddressOf(1, 2, 3, 4), true},
      {"9.99.100.255", AddressOf(9, 99, 100, 255), true},
      {"127.255.255.255", INT32_MAX, true},
      {"128.0.0.0", INT32_MIN, true},
      {"255.255.255.255", -1, true},
      {"10.0.0.10", AddressOf(10, 0, 0, 10), true},
      // Numbers out of range.
      {"256.0.0.0", std::nullopt, false},
      {"1.2.3.256", std::nullopt, false},
      {"1.2.3.1000", std::nullopt, false},
      {"999.999.999.999", std::nullopt, false},
      // Leading zeros, which inet_addr reads as octal.
      {"222.022.041.012", std::nullopt, false},
      {"01.2.3.4", std::nullopt, false},
      {"1.2.3.00", std::nullopt, false},
      {"00.0.0.0", std::nullopt, false},
      {"010.1.1.1", std::nullopt, false},
      {"1.2.3.010", std::nullopt, false},
      {"1.2.3.0255", std::nullopt, false},
      {"000.0.0.0", std::nullopt, false},
      // Signs and hex.
      {"+1.2.3.4", std::nullopt, false},
      {"-1.2.3.4", std::nullopt, false},
      {"1.2.3.+4", std::nullopt, false},
      {"1.-2.3.4", std::nullopt, false},
      {"0x7f.0.0.1", std::nullopt, false},
      {"0X7F.0.0.1", std::nullopt, false},
      {"1.2.3.0xa", std::nullopt, false},
      {"0x3a43a001", std::nullopt, false},
      // Short forms and other counts of numbers.
      {"1.2.3", std::nullopt, false},
      {"1.65535", std::nullopt, false},
      {"1", std::nullopt, false},
      {"16909060", std::nullopt, false},
      {"1.2.3.4.5", std::nullopt, false},
      // Dots.
      {"1.2.3.4.", std::nullopt, false},
      {".1.2.3.4", std::nullopt, false},
      {"1..2.3", std::nullopt, false},
      {"1.2..3.4", std::nullopt, false},
      {"....", std::nullopt, false},
      // Spaces and TABs around: ignored.
      {" 58.67.160.1", k58, false},
      {"58.67.160.1 ", k58, false},
      {"\t58.67.160.1\t", k58, false},
      {"  \t \t58.67.160.1 \t  ", k58, false},
      // Spaces and TABs inside: not an address.
      {"58.67. 160.1", std::nullopt, false},
      {"58.67.160 .1", std::nullopt, false},
      {"58 .67.160.1", std::nullopt, false},
      {"58.67.160.1 5", std::nullopt, false},
      {"58.67.160.1\tx", std::nullopt, false},
      {"58.67.\t160.1", std::nullopt, false},
      // Other white space, anywhere: not an address.
      {"58.67.160.1\r", std::nullopt, false},
      {"58.67.160.1\n", std::nullopt, false},
      {"\n58.67.160.1", std::nullopt, false},
      {"58.67.160.1\r\n", std::nullopt, false},
      {"\v58.67.160.1", std::nullopt, false},
      {"58.67.160.1\f", std::nullopt, false},
      {" \r 58.67.160.1", std::nullopt, false},
      // The IPv4-mapped IPv6 form, its prefix in any case.
      {"::ffff:58.67.160.1", k58, false},
      {"::FFFF:58.67.160.1", k58, false},
      {"::fFfF:58.67.160.1", k58, false},
      {"::ffff:0.0.0.0", 0, false},
      {" \t::ffff:255.255.255.255\t ", -1, false},
      // ... with a quad that is not plain, or spelt otherwise.
      {"::ffff:58.67.160", std::nullopt, false},
      {"::ffff:058.67.160.1", std::nullopt, false},
      {"::ffff:58.67.160.256", std::nullopt, false},
      {"::ffff:58.67.160.1.", std::nullopt, false},
      {"::ffff: 58.67.160.1", std::nullopt, false},
      {"::ffff:", std::nullopt, false},
      {"::ffff:::ffff:58.67.160.1", std::nullopt, false},
      {":ffff:58.67.160.1", std::nullopt, false},
      {"::fff:58.67.160.1", std::nullopt, false},
      {"::ffff::58.67.160.1", std::nullopt, false},
      {"0::ffff:58.67.160.1", std::nullopt, false},
      {"0:0:0:0:0:ffff:58.67.160.1", std::nullopt, false},
      {"::ffff:3a43:a001", std::nullopt, false},
      {"::58.67.160.1", std::nullopt, false},
      {"::1", std::nullopt, false},
      {"58.67.160.1::ffff:", std::nullopt, false},
      // Zero bytes: never an address, wherever they stand.
      {Bytes("58.67.160.1\0"), std::nullopt, false},
      {Bytes("\0"
             "58.67.160.1"),
       std::nullopt, false},
      {Bytes("58.67\0.160.1"), std::nullopt, false},
      {Bytes(" 58.67.160.1 \0"), std::nullopt, false},
      {Bytes("\0"), std::nullopt, false},
      // Bytes beyond ASCII: no other digits, no other spaces.
      {"58.67.160.1\xA0", std::nullopt, false},
      {"\xC2\xA0"
       "58.67.160.1",
       std::nullopt, false},
      {"\xEF\xBC\x95"
       "8.67.160.1",
       std::nullopt, false},
      {"58.67.160.\xD9\xA1", std::nullopt, false},
      {"\xFF\xFE", std::nullopt, false},
      // Nothing.
      {"", std::nullopt, false},
      {" ", std::nullopt, false},
      {"\t \t", std::nullopt, false},
      {"abc", std::nullopt, false},
      {"localhost", std::nullopt, false},
      // Long texts: up to kLongestAddressText bytes an address may stand
      // among blanks; one byte more and it is not an address.
      {Padded("58.67.160.1", kLongestAddressText), k58, false},
      {Padded("58.67.160.1", kLongestAddressText + 1), std::nullopt, false},
      {Padded("::FFFF:58.67.160.1", kLongestAddressText), k58, false},
      {Padded("::FFFF:58.67.160.1", kLongestAddressText + 1), std::nullopt, false},
      {std::string(kLongestAddressText + 1, ' '), std::nullopt, false},
      {std::string(100000, '1'), std::nullopt, false},
  };
}

// Each reading either gives the table's value or refuses and leaves the value
// it was handed unchanged.
TEST(StrictAddress, ReadsTheTableOfTexts) {
  test_support::ForEachDottedQuadReader([&] {
    constexpr Address kUntouched = 0x5A5A5A5A;
    for (const Case& c : Cases()) {
      Address strict = kUntouched;
      const bool strict_read = ReadStrictAddress(c.text, strict);
      EXPECT_EQ(strict_read, c.strict.has_value()) << "ReadStrictAddress on " << Escaped(c.text);
      EXPECT_EQ(strict, c.strict.value_or(kUntouched))
          << "ReadStrictAddress on " << Escaped(c.text);

      Address plain = kUntouched;
      EXPECT_EQ(ReadDottedQuad(c.text, plain), c.plain) << "ReadDottedQuad on " << Escaped(c.text);
      EXPECT_EQ(plain, c.plain ? *c.strict : kUntouched) << "ReadDottedQuad on " << Escaped(c.text);
    }
  });
}

// A view is read up to its end and no further, whatever bytes follow it.
TEST(StrictAddress, ReadsOnlyTheViewedBytes) {
  test_support::ForEachDottedQuadReader([&] {
    const std::string tails[] = {"5", ".6", " x", "\t", Bytes("\0"), "::ffff:1.2.3.4"};
    for (const Case& c : Cases()) {
      for (const std::string& tail : tails) {
        const std::string buffer = c.text + tail;
        const std::string_view view(buffer.data(), c.text.size());
        Address strict = 0;
        EXPECT_EQ(ReadStrictAddress(view, strict), c.strict.has_value())
            << Escaped(c.text) << " followed by " << Escaped(tail);
        Address plain = 0;
        EXPECT_EQ(ReadDottedQuad(view, plain), c.plain)
            << Escaped(c.text) << " followed by " << Escaped(tail);
      }
    }
  });
}

// Random addresses in every accepted form give their value; each changed
// into a neighbouring form that is not an address is refused.
TEST(StrictAddress, ReadsRandomAddressesInEachForm) {
  test_support::ForEachDottedQuadReader([&] {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 3);
    const std::string blanks[] = {"", " ", "\t", " \t ", "\t\t"};
    const std::string mapped[] = {"", "::ffff:", "::FFFF:", "::Ffff:"};
    const std::string refused_inside[] = {" ", "\t", "0", "x", "\r", "\n", "+", "."};
    for (int i = 0; i < 20000; ++i) {
      const auto bits = static_cast<std::uint32_t>(random());
      const auto value = static_cast<Address>(bits);
      const std::string plain = test_support::DottedText(bits);
      const std::string text = blanks[pick(random)] + mapped[pick(random)] + plain +
                               blanks[pick(random) % 5] + blanks[static_cast<std::size_t>(i % 5)];
      Address read = 0;
      ASSERT_TRUE(ReadStrictAddress(text, read)) << Escaped(text);
      ASSERT_EQ(read, value) << Escaped(text);
      ASSERT_EQ(ReadDottedQuad(text, read), text == plain) << Escaped(text);

      // A byte put right before one of the four numbers: inside the address.
      std::size_t at = text.find(plain);
      for (int dots = pick(random); dots > 0; --dots) at = text.find('.', at) + 1;
      const std::string inside = refused_inside[static_cast<std::size_t>(random() % 8)];
      const std::string changed = text.substr(0, at) + inside + text.substr(at);
      const bool still_one = at == text.find(plain) && (inside == " " || inside == "\t") &&
                             text.find(':') == std::string::npos;
      ASSERT_EQ(ReadStrictAddress(changed, read), still_one) << Escaped(changed);
    }
  });
}

// The lenient reading is the library's own (AddressFromText) for every text of
// at most kLongestAddressText bytes, zero bytes and all, and refuses longer
// ones without touching the value.
TEST(LenientAddress, IsTheLibrarysReadingUpToTheBound) {
  test_support::ForEachDottedQuadReader([&] {
    constexpr Address kUntouched = 0x5A5A5A5A;
    std::vector<std::string> texts = {Bytes("58.67.160.1\0junk"),
                                      "1.2.3",
                                      "0x3a.0x43.0xa0.1",
                                      "58.67.41217",
                                      "1",
                                      "16909060",
                                      "58.67.160.1 junk",
                                      " 58.67.160.1",
                                      Padded("1.2.3.4", kLongestAddressText),
                                      std::string(kLongestAddressText, '1'),
                                      std::string(kLongestAddressText, '0')};
    for (const Case& c : Cases()) texts.push_back(c.text);
    for (const std::string& text : texts) {
      Address value = kUntouched;
      const bool read = ReadLenientAddress(text, value);
      if (text.size() <= kLongestAddressText) {
        EXPECT_TRUE(read) << Escaped(text);
        EXPECT_EQ(value, AddressFromText(text)) << Escaped(text);
        // Only the viewed bytes are read.
        const std::string followed = text + "5";
        Address from_view = kUntouched;
        EXPECT_TRUE(ReadLenientAddress(std::string_view(followed.data(), text.size()), from_view));
        EXPECT_EQ(from_view, value) << Escaped(text) << " followed by \"5\"";
      } else {
        EXPECT_FALSE(read) << Escaped(text);
        EXPECT_EQ(value, kUntouched) << Escaped(text);
      }
    }
  });
}

TEST(DottedQuadText, WritesThePlainForm) {
  EXPECT_EQ(DottedQuadText(k58), "58.67.160.1");
  EXPECT_EQ(DottedQuadText(0), "0.0.0.0");
  EXPECT_EQ(DottedQuadText(-1), "255.255.255.255");
  EXPECT_EQ(DottedQuadText(INT32_MIN), "128.0.0.0");
  EXPECT_EQ(DottedQuadText(AddressOf(10, 100, 9, 200)), "10.100.9.200");
  std::mt19937 random(12);
  for (int i = 0; i < 20000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    const std::string text = DottedQuadText(static_cast<Address>(bits));
    ASSERT_EQ(text, test_support::DottedText(bits));
    ASSERT_LE(text.size(), kDottedQuadMaxSize);
  }
}

#if !defined(_WIN32)
// The independent reading that the address fuzzer holds ReadStrictAddress
// against agrees with the table, so that a fuzzer finding means a fault in
// the library.
TEST(StrictAddress, TheIndependentReadingAgreesWithTheTable) {
  for (const Case& c : Cases()) {
    std::int32_t value = 0;
    EXPECT_EQ(reference::StrictAddress(c.text, value), c.strict.has_value()) << Escaped(c.text);
    if (c.strict) {
      EXPECT_EQ(value, *c.strict) << Escaped(c.text);
    }
    EXPECT_EQ(reference::PlainAddress(c.text, value), c.plain) << Escaped(c.text);
  }
}
#endif

}  // namespace
