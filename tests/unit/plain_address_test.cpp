// AddressFromText reads plain dotted decimal itself and hands every other text
// to inet_addr; either way it must give what ntohl(inet_addr(text)) gives.
// Checked here against the platform's own call (the independent reading),
// on the plain form and on every kind of text next to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tables/address.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using test_support::Bytes;
using test_support::Escaped;

// The plain form, the forms inet_addr reads differently from it (octal, hex,
// fewer parts), and texts that only just miss the plain form.
std::vector<std::string> NamedTexts() {
  return {
      "0.0.0.0",
      "1.2.3.4",
      "58.67.160.1",
      "127.255.255.255",
      "128.0.0.0",
      "223.255.255.255",
      "255.255.255.254",
      "255.255.255.255",
      "9.99.199.255",
      "100.10.1.0",
      // leading zeros: octal to inet_addr
      "01.2.3.4",
      "1.02.3.4",
      "1.2.03.4",
      "1.2.3.04",
      "00.0.0.0",
      "0.0.0.00",
      "010.0.0.1",
      "1.2.3.010",
      "08.0.0.0",
      "1.2.3.09",
      "000.0.0.0",
      // hex and fewer parts
      "0x7f.0.0.1",
      "0X7F.0.0.1",
      "1.2.3.0x4",
      "0xffffffff",
      "1.2.3",
      "1.2",
      "1",
      "16909060",
      "4294967295",
      "4294967296",
      "1.65535",
      "1.2.65535",
      // numbers out of range
      "256.0.0.0",
      "1.256.3.4",
      "1.2.256.4",
      "1.2.3.256",
      "1000.1.1.1",
      "1.2.3.1000",
      "999.999.999.999",
      "255.255.255.2555",
      // dots
      "1.2.3.4.",
      ".1.2.3.4",
      "1..2.3",
      "1.2..3.4",
      "1.2.3.4.5",
      "....",
      "1.2.3.",
      // white space and trailing bytes: glibc stops at white space
      "1.2.3.4 ",
      "1.2.3.4\t",
      "1.2.3.4\n",
      "1.2.3.4\r\n",
      " 1.2.3.4",
      "\t1.2.3.4",
      "1.2.3.4 x",
      "1.2.3.4x",
      "1.2.3.4\xB0",
      "1.2.3 .4",
      "1 .2.3.4",
      // signs and other bytes
      "+1.2.3.4",
      "-1.2.3.4",
      "1.2.3.-4",
      "1.2.3.+4",
      "\xEF\xBC\x91.2.3.4",
      "abc",
      "",
      " ",
      ".",
      // zero bytes: inet_addr stops at the first
      Bytes("1.2.3.4\0"),
      Bytes("1.2.3.4\0"
            "9"),
      Bytes("\0"
            "1.2.3.4"),
      Bytes("1.2\0.3.4"),
      Bytes("1.2.3.\0"
            "4"),
  };
}

TEST(AddressFromText, AgreesWithThePlatformOnNamedTexts) {
  test_support::ForEachDottedQuadReader([&] {
    for (const std::string& text : NamedTexts()) {
      EXPECT_EQ(AddressFromText(text), reference::Address(text)) << "text " << Escaped(text);
    }
  });
}

// Random addresses in the plain form, and each changed into a neighbouring
// form: a leading zero on one number, a number pushed out of range, a part
// dropped, a byte added at the end.
TEST(AddressFromText, AgreesWithThePlatformAroundRandomAddresses) {
  test_support::ForEachDottedQuadReader([&] {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> part(0, 3);
    for (int i = 0; i < 20000; ++i) {
      const std::uint32_t value = static_cast<std::uint32_t>(random());
      const std::string plain = test_support::DottedText(value);
      std::vector<std::string> pieces = {
          std::to_string(value >> 24), std::to_string((value >> 16) & 0xFF),
          std::to_string((value >> 8) & 0xFF), std::to_string(value & 0xFF)};
      auto join = [](const std::vector<std::string>& parts) {
        std::string text;
        for (std::size_t p = 0; p < parts.size(); ++p) text += (p > 0 ? "." : "") + parts[p];
        return text;
      };
      std::vector<std::string> zero_led = pieces;
      zero_led[static_cast<std::size_t>(part(random))].insert(0, "0");
      std::vector<std::string> widened = pieces;
      widened[static_cast<std::size_t>(part(random))] += std::to_string(random() % 10);
      std::vector<std::string> shortened = pieces;
      shortened.pop_back();
      const std::string texts[] = {plain,       join(zero_led), join(widened), join(shortened),
                                   plain + " ", plain + "0",    plain + ".",   "0" + plain};
      for (const std::string& text : texts) {
        ASSERT_EQ(AddressFromText(text), reference::Address(text)) << "text " << Escaped(text);
      }
    }
  });
}

// A view reads only its own bytes, whatever follows them.
TEST(AddressFromTextView, ReadsOnlyTheViewedBytes) {
  test_support::ForEachDottedQuadReader([&] {
    const std::string tails[] = {"", "9", ".5", "\t1.2.3.4", Bytes("\0"), " x", "0x"};
    for (const std::string& text : NamedTexts()) {
      for (const std::string& tail : tails) {
        const std::string buffer = text + tail;
        const std::string_view view(buffer.data(), text.size());
        EXPECT_EQ(AddressFromTextView(view), reference::Address(text))
            << "text " << Escaped(text) << " followed by " << Escaped(tail);
      }
    }
  });
}

}  // namespace
