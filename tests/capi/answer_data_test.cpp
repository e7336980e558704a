// The C interface's answer data: the block that the built library carries
// is exactly the one the builder makes from the same texts now; blocks built
// from small texts of these tests answer IPv6 addresses and give ranges as
// documented; and the range of every answer, in the shipped block and in
// those, is the widest run of addresses that share the answer.
#include "capi/answer_data.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capi/answer_builder.h"
#include "capi/answer_reader.h"
#include "tests/support/text.h"
#include "vantelric_c.h"

namespace {

using test_support::ReadFile;

__extension__ typedef unsigned __int128 Bits128;

constexpr Bits128 kLast6 = ~Bits128{0};

Bits128 V6(std::uint64_t high, std::uint64_t low) { return Bits128{high} << 64 | low; }

// The bytes of the section `name` of the ELF file `path`, or none.
std::string SectionOf(const std::string& path, const std::string& name) {
  const std::string file = ReadFile(path);
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return {};
  std::memcpy(&header, file.data(), sizeof header);
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (header.e_shoff + sections.size() * sizeof(Elf64_Shdr) > file.size()) return {};
  std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections.at(header.e_shstrndx);
  for (const Elf64_Shdr& section : sections) {
    if (file.c_str() + names.sh_offset + section.sh_name == name) {
      return file.substr(section.sh_offset, section.sh_size);
    }
  }
  return {};
}

TEST(AnswerData, TheLibraryCarriesTheDataBuiltFromItsTexts) {
  const std::string province = ReadFile(VANTELRIC_PROVINCE_TEXT);
  const std::string city = ReadFile(VANTELRIC_CITY_TEXT);
  const std::string carrier = std::string(VANTELRIC_CARRIER_TEXT).empty()
                                  ? std::string()
                                  : ReadFile(VANTELRIC_CARRIER_TEXT);
  std::string error;
  const std::vector<unsigned char> built =
      BuildAnswerData(AnswerSources{province, city, carrier, {}}, error);
  ASSERT_FALSE(built.empty()) << error;
  const std::string embedded = SectionOf(VANTELRIC_C_LIBRARY, "vantelric_answers");
  ASSERT_EQ(embedded.size(), built.size()) << "the library's section vantelric_answers";
  EXPECT_TRUE(std::memcmp(embedded.data(), built.data(), built.size()) == 0)
      << "the library carries other answer data than its texts give now";
}

// A block built from texts of the test, kept aligned as the library keeps it.
struct Block {
  std::vector<std::uint64_t> words;

  explicit Block(const AnswerSources& sources) {
    std::string error;
    const std::vector<unsigned char> bytes = BuildAnswerData(sources, error);
    EXPECT_FALSE(bytes.empty()) << error;
    words.resize((bytes.size() + 7) / 8);
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(words.data()); }
  const answer_data::Header& header() const {
    return *reinterpret_cast<const answer_data::Header*>(words.data());
  }
};

AnswerKey Key4(std::uint32_t address) { return {4, static_cast<Address>(address), {}}; }
AnswerKey Key6(Bits128 address) {
  return {6, 0, {static_cast<std::uint64_t>(address >> 64), static_cast<std::uint64_t>(address)}};
}

// The names and results of an id, in GBK.
std::string Described(const Block& block, std::uint32_t id) {
  const answer_data::AnswerRecord& record = reinterpret_cast<const answer_data::AnswerRecord*>(
      block.data() + block.header().answer_offset[VANTELRIC_GBK])[id];
  const char* names = reinterpret_cast<const char*>(block.data() + block.header().name_offset);
  return std::string(names + record.region) + "/" + (names + record.city) + "/" +
         (names + record.carrier) + " " + std::to_string(record.region_result) +
         std::to_string(record.city_result) + std::to_string(record.carrier_result);
}

Bits128 FromBytes(const unsigned char* bytes, int size) {
  Bits128 value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | bytes[i];
  return value;
}

std::string Hex(Bits128 value) {
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(value >> 64),
                static_cast<unsigned long long>(value));
  return text;
}

// The range of `address` is the widest run of its answer: both ends have the
// answer, the addresses beyond them do not, and the ends' own ranges are the
// same range.
void ExpectWidestRun(const Block& block, int version, Bits128 address) {
  const Bits128 last_address = version == 4 ? 0xFFFFFFFFU : kLast6;
  auto key = [version](Bits128 a) {
    return version == 4 ? Key4(static_cast<std::uint32_t>(a)) : Key6(a);
  };
  auto range = [&](Bits128 a, std::uint32_t id) {
    unsigned char first[16];
    unsigned char last[16];
    AnswerRangeOf(block.data(), key(a), id, first, last);
    const int size = version == 4 ? 4 : 16;
    return std::pair<Bits128, Bits128>{FromBytes(first, size), FromBytes(last, size)};
  };
  const std::uint32_t id = AnswerIdOf(block.data(), key(address));
  const auto [first, last] = range(address, id);
  const std::string where = "IPv" + std::to_string(version) + " " + Hex(address) + ", range " +
                            Hex(first) + ".." + Hex(last) + ", answer " +
                            test_support::Escaped(Described(block, id));
  ASSERT_LE(first, address) << where;
  ASSERT_GE(last, address) << where;
  ASSERT_EQ(AnswerIdOf(block.data(), key(first)), id) << where;
  ASSERT_EQ(AnswerIdOf(block.data(), key(last)), id) << where;
  if (first > 0) {
    ASSERT_NE(AnswerIdOf(block.data(), key(first - 1)), id) << where;
  }
  if (last < last_address) {
    ASSERT_NE(AnswerIdOf(block.data(), key(last + 1)), id) << where;
  }
  ASSERT_TRUE(range(first, id) == std::make_pair(first, last)) << where << ": from its first";
  ASSERT_TRUE(range(last, id) == std::make_pair(first, last)) << where << ": from its last";
}

const std::string kProvince = ReadFile(VANTELRIC_PROVINCE_TEXT);
const std::string kCity = ReadFile(VANTELRIC_CITY_TEXT);

// IPv6 ranges of these tests: one right after the IPv4-mapped block, one
// inside 6to4, which the block overrides, and others with and without city
// and carrier.
const std::string kIpv6Ranges =
    "::1:0:0:0\t::1:ffff:ffff:ffff\t\xB1\xB1\xBE\xA9\t\xB1\xB1\xBE\xA9\t\r\n"  // 北京 北京
    "2001:da8::\t2001:da8:ffff:ffff:ffff:ffff:ffff:ffff\t\xB1\xB1\xBE\xA9\t\t"
    "\xBD\xCC\xD3\xFD\xCD\xF8\r\n"  // 北京, no city, 教育网
    "2002:100::\t2002:1ff:ffff:ffff:ffff:ffff:ffff:ffff\t\xC9\xCF\xBA\xA3\t\t\r\n"  // 上海
    "240e::\t240e:ff:ffff:ffff:ffff:ffff:ffff:ffff\t\xB9\xE3\xB6\xAB\t\xB9\xE3\xD6\xDD\t"
    "\xB5\xE7\xD0\xC5\r\n"  // 广东 广州 电信
    "240e:100::\t240e:100::ffff\t\xB9\xE3\xB6\xAB\t\t\xB5\xE7\xD0\xC5\r\n";

// IPv6 addresses at every piece's edges and in their middles, and random
// ones inside the blocks that carry IPv4 addresses.
std::vector<Bits128> Ipv6Probes(const Block& block) {
  std::vector<Bits128> probes = {0, kLast6};
  const auto* pieces =
      reinterpret_cast<const answer_data::Ipv6Piece*>(block.data() + block.header().piece_offset);
  for (std::size_t i = 0; i < block.header().piece_count; ++i) {
    const Bits128 first = V6(pieces[i].first_high, pieces[i].first_low);
    const Bits128 next = i + 1 < block.header().piece_count
                             ? V6(pieces[i + 1].first_high, pieces[i + 1].first_low)
                             : kLast6;
    for (const Bits128 probe :
         {first - 1, first, first + 1, first + (next - first) / 2, next - 1}) {
      probes.push_back(probe);
    }
  }
  std::mt19937_64 random(5);
  const Bits128 prefixes[][2] = {{V6(0, 0xFFFF00000000U), 32},
                                 {V6(0x0064FF9B00000000U, 0), 32},
                                 {V6(0x2002000000000000U, 0), 112},
                                 {V6(0x2001000000000000U, 0), 96}};
  for (const auto& [prefix, bits] : prefixes) {
    for (int i = 0; i < 300; ++i) {
      const Bits128 noise = V6(random(), random()) & ((Bits128{1} << bits) - 1);
      probes.push_back(prefix | noise);
    }
    // Where the IPv4 addresses 0.0.0.0 and 255.255.255.255 lie in the block.
    for (const std::uint32_t ipv4 : {0U, 0xFFFFFFFFU}) {
      const Bits128 at = bits == 112  ? prefix | Bits128{ipv4} << 80
                         : bits == 96 ? prefix | (Bits128{random()} << 32) | ~ipv4
                                      : prefix | ipv4;
      probes.push_back(at);
    }
  }
  return probes;
}

TEST(AnswerData, Ipv6AddressesCarryingIpv4OnesAnswerAsThose) {
  const Block block(AnswerSources{kProvince, kCity, {}, kIpv6Ranges});
  const std::uint32_t ipv4 = AnswerIdOf(block.data(), Key4(0x3A43A001U));  // 58.67.160.1
  const Bits128 carrying[] = {
      V6(0, 0xFFFF3A43A001U),                        // ::ffff:58.67.160.1
      V6(0x0064FF9B00000000U, 0x3A43A001U),          // 64:ff9b::3a43:a001
      V6(0x20023A43A0010000U, 1),                    // 2002:3a43:a001::1
      V6(0x20023A43A001FFFFU, 0x0123456789ABCDEFU),  // 2002:3a43:a001:ffff:...
      V6(0x200100004136E378U, 0x800063BFC5BC5FFEU),  // Teredo, client 58.67.160.1
  };
  for (const Bits128 address : carrying) {
    EXPECT_EQ(AnswerIdOf(block.data(), Key6(address)), ipv4) << Hex(address);
  }
}

TEST(AnswerData, Ipv6RangesAnswerAndGapsMiss) {
  const Block block(AnswerSources{kProvince, kCity, {}, kIpv6Ranges});
  const Block without(AnswerSources{kProvince, kCity, {}, {}});
  struct Case {
    Bits128 address;
    std::string with;  // the answer with the ranges
  };
  const std::string miss = "\xBA\xA3\xCD\xE2//" + std::string(" 111");
  const Case cases[] = {
      {V6(0x240E000000000000U, 1), "\xB9\xE3\xB6\xAB/\xB9\xE3\xD6\xDD/\xB5\xE7\xD0\xC5 000"},
      {V6(0x240E00FFFFFFFFFFU, kLast6 >> 64),
       "\xB9\xE3\xB6\xAB/\xB9\xE3\xD6\xDD/\xB5\xE7\xD0\xC5 000"},
      {V6(0x240E010000000000U, 0xFFFF), "\xB9\xE3\xB6\xAB//\xB5\xE7\xD0\xC5 010"},
      {V6(0x240E010000000000U, 0x10000), miss},
      {V6(0x20010DA800000000U, 5), "\xB1\xB1\xBE\xA9//\xBD\xCC\xD3\xFD\xCD\xF8 010"},
      {V6(0x240F000000000000U, 0), miss},
      {V6(0, 1), miss},
      {V6(0xFE80000000000000U, 1), miss},
  };
  for (const Case& c : cases) {
    const std::string got = Described(block, AnswerIdOf(block.data(), Key6(c.address)));
    EXPECT_EQ(got, c.with) << Hex(c.address) << ": " << test_support::Escaped(got) << ", expected "
                           << test_support::Escaped(c.with);
    // Without IPv6 ranges no data answers them.
    EXPECT_EQ(AnswerIdOf(without.data(), Key6(c.address)), answer_data::kNoDataId)
        << Hex(c.address);
  }
  // The 6to4 block answers from IPv4 over the range laid into it.
  const std::uint32_t inside = AnswerIdOf(block.data(), Key6(V6(0x2002010000000000U, 0)));
  EXPECT_EQ(inside, AnswerIdOf(block.data(), Key4(0x01000000U)));
  EXPECT_EQ(block.header().ipv6_range_count, 5U);
  EXPECT_EQ(without.header().ipv6_range_count, 0U);
}

TEST(AnswerData, Ipv6RangeTextsWithFaultsAreRefusedNamingTheLine) {
  const std::string line = "240e::\t240e::ff\tA\tB\tC\r\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {line + "240e::1\t240e::2\tA\tB\tC\r\n", "line 2: overlaps"},
      {"240e::2\t240e::1\tA\tB\tC\n", "line 1: the last address is below the first"},
      {line + "2001::\t2001::1\tA\tB\tC\n", "line 2: overlaps or comes before"},
      {line + "\r\n240f::\t240f::1\tA\tB\n", "line 3: 4 fields, not 5"},
      {"240e::\t240e::g\tA\tB\tC\n", "line 1: an address that is not an IPv6 address"},
      {"58.67.160.1\t58.67.160.2\tA\tB\tC\n", "line 1: an address that is not an IPv6 address"},
      {"240e::\t240e::1\t\tB\tC\n", "line 1: no region"},
      {"240e::\t240e::1\t" + std::string(70, 'x') + "\t\t\n", "longer than an answer buffer"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(BuildAnswerData(AnswerSources{kProvince, kCity, {}, c.text}, error).empty())
        << test_support::Escaped(c.text);
    EXPECT_NE(error.find(c.error), std::string::npos)
        << test_support::Escaped(c.text) << ": " << error;
  }
}

// Every IPv4 run of the shipped texts, and random addresses, have widest
// runs as ranges; so do the IPv6 pieces' edges and the carrying blocks'
// addresses, with and without IPv6 ranges.
TEST(AnswerData, EveryRangeIsTheWidestRunOfItsAnswer) {
  for (const bool with_ranges : {false, true}) {
    const Block block(AnswerSources{kProvince, kCity, {}, with_ranges ? kIpv6Ranges : ""});
    const auto* firsts =
        reinterpret_cast<const std::uint32_t*>(block.data() + block.header().run_offset);
    for (std::size_t i = 0; i < block.header().run_count; i += with_ranges ? 97 : 1) {
      ExpectWidestRun(block, 4, firsts[i]);
      if (i > 0) ExpectWidestRun(block, 4, firsts[i] - 1);
      if (HasFatalFailure()) return;
    }
    std::mt19937 random(4);
    for (int i = 0; i < 20000; ++i) ExpectWidestRun(block, 4, random());
    for (const Bits128 address : Ipv6Probes(block)) {
      ExpectWidestRun(block, 6, address);
      if (HasFatalFailure()) return;
    }
  }
}

// The Teredo block holds each IPv4 address once in every 2^32 addresses,
// inverted: the miss at 255.255.255.255 and the one at 0.0.0.0 of the
// addresses before it are one run.
TEST(AnswerData, TeredoRunsJoinAcrossTheirBlocksOfAddresses) {
  const Block block(AnswerSources{kProvince, kCity, {}, {}});
  const Bits128 base = V6(0x2001000000000000U, 0);
  unsigned char first[16];
  unsigned char last[16];
  const Bits128 address = base + (Bits128{7} << 32);  // client 255.255.255.255
  AnswerRangeOf(block.data(), Key6(address), AnswerIdOf(block.data(), Key6(address)), first, last);
  EXPECT_LT(FromBytes(first, 16), address);  // into the 2^32 addresses before
  EXPECT_GE(FromBytes(first, 16), address - (Bits128{1} << 32));
  EXPECT_GT(FromBytes(last, 16), address);
  EXPECT_LT(FromBytes(last, 16), address + (Bits128{1} << 32));
}

}  // namespace
