// The strict reading of both families: ReadIpv6, the text forms of an IPv6
// address, and ReadStrictIpAddress, which takes those or the plain dotted
// form among blanks. One table of texts with the address each must give, or
// none when it is not one; then random addresses in every form against the
// independent reading (inet_pton).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tables/address.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

using test_support::AddressOf;
using test_support::Bytes;
using test_support::Escaped;

struct Case {
  std::string text;
  std::optional<IpAddress> read;  // what ReadStrictIpAddress gives; none: not an address
};

IpAddress V4(Address value) { return IpAddress{false, value, {}}; }
IpAddress V6(std::uint64_t high, std::uint64_t low) { return IpAddress{true, 0, {high, low}}; }

constexpr std::uint64_t kMapped = 0x0000FFFF00000000U;  // ::ffff:0:0/96, its low half

std::vector<Case> Cases() {
  const std::optional<IpAddress> none;
  return {
      // IPv4, plain and among blanks.
      {"58.67.160.1", V4(AddressOf(58, 67, 160, 1))},
      {" \t58.67.160.1\t ", V4(AddressOf(58, 67, 160, 1))},
      {"058.67.160.1", none},
      // Eight groups, in either case, with and without leading zeros.
      {"2001:db8:0:0:0:0:0:1", V6(0x20010DB800000000U, 1)},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", V6(0x20010DB800000000U, 1)},
      {"FFFF:ffff:FfFf:fFfF:ffff:ffff:ffff:ffff", V6(~std::uint64_t{0}, ~std::uint64_t{0})},
      {"1:2:3:4:5:6:7:8", V6(0x0001000200030004U, 0x0005000600070008U)},
      // "::" at the start, the end and between groups, for one group or many.
      {"::", V6(0, 0)},
      {"::1", V6(0, 1)},
      {"1::", V6(0x0001000000000000U, 0)},
      {"2001:db8::1", V6(0x20010DB800000000U, 1)},
      {"240e::1", V6(0x240E000000000000U, 1)},
      {"1:2:3:4:5:6:7::", V6(0x0001000200030004U, 0x0005000600070000U)},
      {"::2:3:4:5:6:7:8", V6(0x0000000200030004U, 0x0005000600070008U)},
      {"1:2:3::5:6:7:8", V6(0x0001000200030000U, 0x0005000600070008U)},
      // A dotted IPv4 tail, with or without "::".
      {"::ffff:58.67.160.1", V6(0, kMapped | 0x3A43A001U)},
      {"::FFFF:58.67.160.1", V6(0, kMapped | 0x3A43A001U)},
      {"::ffff:3a43:a001", V6(0, kMapped | 0x3A43A001U)},
      {"0:0:0:0:0:ffff:58.67.160.1", V6(0, kMapped | 0x3A43A001U)},
      {"::58.67.160.1", V6(0, 0x3A43A001U)},
      {"64:ff9b::58.67.160.1", V6(0x0064FF9B00000000U, 0x3A43A001U)},
      {"1:2:3:4:5:6:1.2.3.4", V6(0x0001000200030004U, 0x0005000601020304U)},
      {" \t2002:3a43:a001::1\t ", V6(0x20023A43A0010000U, 1)},
      // Not addresses: zone ids, brackets, prefix lengths.
      {"fe80::1%eth0", none},
      {"fe80::1%1", none},
      {"[::1]", none},
      {"[2001:db8::1]:80", none},
      {"2001:db8::/32", none},
      {"::1/128", none},
      // Too many or too few groups, colons out of place.
      {"1:2:3:4:5:6:7:8:9", none},
      {"1:2:3:4:5:6:7", none},
      {"1:2:3:4:5:6:7:8::", none},
      {"::1:2:3:4:5:6:7:8", none},
      {":::", none},
      {"1:::2", none},
      {"1::2::3", none},
      {":1::", none},
      {"::1:", none},
      {"1:2:3:4:5:6:7:8:", none},
      {":1:2:3:4:5:6:7:8", none},
      {":", none},
      // Groups of the wrong shape.
      {"12345::", none},
      {"00001::", none},
      {"g::1", none},
      {"::-1", none},
      {"::+1", none},
      {"0x1::", none},
      // Dotted tails out of place or not plain.
      {"1:2:3:4:5:6:7:1.2.3.4", none},
      {"1.2.3.4::", none},
      {"::1.2.3.4:1", none},
      {"::ffff:1.2.3", none},
      {"::ffff:1.2.3.4.5", none},
      {"::ffff:01.2.3.4", none},
      {"::ffff:1.2.3.256", none},
      // Blanks inside, other white space, zero bytes, other bytes.
      {"2001:db8:: 1", none},
      {"2001: db8::1", none},
      {"2001:db8::1\r", none},
      {"\n::1", none},
      {Bytes("::1\0"), none},
      {"\xEF\xBC\x9A:1", none},
      // Long texts: an address among blanks up to kLongestAddressText bytes.
      {std::string(kLongestAddressText - 3, ' ') + "::1", V6(0, 1)},
      {std::string(kLongestAddressText - 2, ' ') + "::1", none},
      {"::1" + std::string(kLongestAddressText - 3, '\t'), V6(0, 1)},
      {"::1" + std::string(kLongestAddressText - 2, '\t'), none},
  };
}

std::string Reading(bool read, const IpAddress& value) {
  if (!read) return "not an address";
  if (!value.is_ipv6) return "IPv4 " + std::to_string(value.ipv4);
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx",
                static_cast<unsigned long long>(value.ipv6.high),
                static_cast<unsigned long long>(value.ipv6.low));
  return std::string("IPv6 ") + text;
}

bool Same(const IpAddress& a, const IpAddress& b) {
  return a.is_ipv6 == b.is_ipv6 && (a.is_ipv6 ? a.ipv6 == b.ipv6 : a.ipv4 == b.ipv4);
}

// The untouched value that a refusal must leave.
const IpAddress kUntouched = V6(0x5A5A5A5A5A5A5A5AU, 0xA5A5A5A5A5A5A5A5U);

TEST(StrictIpAddress, ReadsTheTableOfTexts) {
  test_support::ForEachDottedQuadReader([&] {
    for (const Case& c : Cases()) {
      IpAddress value = kUntouched;
      const bool read = ReadStrictIpAddress(c.text, value);
      EXPECT_TRUE(read == c.read.has_value() && Same(value, c.read.value_or(kUntouched)))
          << Escaped(c.text) << ": got " << Reading(read, value) << ", expected "
          << Reading(c.read.has_value(), c.read.value_or(kUntouched));
      // ReadIpv6 takes exactly the IPv6 ones that have no blanks around.
      Ipv6Address ipv6{1, 2};
      const bool bare = c.text.find_first_of(" \t") == std::string::npos;
      const bool want_ipv6 = bare && c.read.has_value() && c.read->is_ipv6;
      EXPECT_EQ(ReadIpv6(c.text, ipv6), want_ipv6) << "ReadIpv6 on " << Escaped(c.text);
      const Ipv6Address want = want_ipv6 ? c.read->ipv6 : Ipv6Address{1, 2};
      EXPECT_TRUE(ipv6 == want) << "ReadIpv6 on " << Escaped(c.text);
    }
  });
}

#if !defined(_WIN32)
// The independent reading agrees with the table, so that it can judge the
// random texts below and the fuzzer's inputs.
TEST(StrictIpAddress, TheIndependentReadingAgreesWithTheTable) {
  for (const Case& c : Cases()) {
    reference::IpValue value;
    const bool read = reference::StrictIpAddress(c.text, value);
    EXPECT_EQ(read, c.read.has_value()) << Escaped(c.text);
    if (read && c.read) {
      EXPECT_EQ(value.is_ipv6, c.read->is_ipv6) << Escaped(c.text);
      EXPECT_EQ(value.ipv4, c.read->ipv4) << Escaped(c.text);
      EXPECT_EQ(value.high, c.read->ipv6.high) << Escaped(c.text);
      EXPECT_EQ(value.low, c.read->ipv6.low) << Escaped(c.text);
    }
  }
}

// A random IPv6 address written in one of its forms: every group in full or
// without leading zeros, in either case, the longest or another run of zero
// groups as "::", the last 32 bits dotted or not.
std::string Written(std::uint64_t high, std::uint64_t low, std::mt19937& random) {
  std::uint16_t groups[8];
  for (int i = 0; i < 4; ++i) groups[i] = static_cast<std::uint16_t>(high >> (48 - 16 * i));
  for (int i = 0; i < 4; ++i) groups[4 + i] = static_cast<std::uint16_t>(low >> (48 - 16 * i));
  const bool dotted = random() % 4 == 0;
  const int hex_groups = dotted ? 6 : 8;
  // A run of zero groups to write as "::", if there is one and the coin says so.
  int gap_start = -1;
  int gap_end = -1;
  if (random() % 3 != 0) {
    for (int i = 0; i < hex_groups; ++i) {
      if (groups[i] != 0) continue;
      int j = i;
      while (j < hex_groups && groups[j] == 0) ++j;
      if (gap_start < 0 || random() % 2 == 0) {
        gap_start = i;
        gap_end = j;
      }
      i = j;
    }
  }
  std::string text;
  for (int i = 0; i < hex_groups; ++i) {
    if (i == gap_start) {
      text += "::";
      i = gap_end - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    char group[8];
    const int form = static_cast<int>(random() % 3);
    std::snprintf(group, sizeof group,
                  form == 0   ? "%x"
                  : form == 1 ? "%04X"
                              : "%X",
                  static_cast<unsigned>(groups[i]));
    text += group;
  }
  if (dotted) {
    if (!text.empty() && text.back() != ':') text += ':';
    text += test_support::DottedText(static_cast<std::uint32_t>(low));
  }
  return text;
}

// Random addresses, mostly with runs of zero groups, in random forms, and
// each changed by one byte: ReadStrictIpAddress gives what inet_pton gives.
TEST(StrictIpAddress, ReadsRandomTextsAsTheIndependentReadingDoes) {
  std::mt19937 random(20);
  const std::string blanks[] = {"", " ", "\t", " \t "};
  const char changes[] = {':', '.', '0', 'f', 'g', ' ', '%', '/', '1', 'F'};
  for (int i = 0; i < 40000; ++i) {
    std::uint64_t halves[2] = {(std::uint64_t{random()} << 32) | random(),
                               (std::uint64_t{random()} << 32) | random()};
    // Clear some groups, so that runs of zeros are common.
    for (std::uint64_t& half : halves) {
      for (int group = 0; group < 4; ++group) {
        if (random() % 2 == 0) half &= ~(std::uint64_t{0xFFFF} << (16 * group));
      }
    }
    std::string text = Written(halves[0], halves[1], random);
    if (random() % 2 == 0) {
      // One byte inserted, removed or replaced.
      const std::size_t at = random() % (text.size() + 1);
      const char byte = changes[random() % sizeof changes];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, byte);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = byte;
      }
    }
    text = blanks[random() % 4] + text + blanks[random() % 4];
    reference::IpValue expected;
    const bool expected_read = reference::StrictIpAddress(text, expected);
    IpAddress value = kUntouched;
    const bool read = ReadStrictIpAddress(text, value);
    ASSERT_EQ(read, expected_read) << Escaped(text);
    if (!read) {
      ASSERT_TRUE(Same(value, kUntouched)) << Escaped(text);
      continue;
    }
    ASSERT_EQ(value.is_ipv6, expected.is_ipv6) << Escaped(text);
    if (value.is_ipv6) {
      ASSERT_EQ(value.ipv6.high, expected.high) << Escaped(text);
      ASSERT_EQ(value.ipv6.low, expected.low) << Escaped(text);
    } else {
      ASSERT_EQ(value.ipv4, expected.ipv4) << Escaped(text);
    }
  }
}
#endif

}  // namespace
