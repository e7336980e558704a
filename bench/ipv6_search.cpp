// The IPv6 search with 20,000 ranges: a block is built, as the build-time tool
// builds one, from the shipped IPv4 texts and 20,000 made-up IPv6 ranges (a
// /48 each, at random places, with names of the shipped data), and searched
// for 1,000,000 addresses, half of them inside a range and half anywhere.
#include "ipv6_search.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "capi/answer_builder.h"
#include "capi/answer_reader.h"
#include "tables/address.h"

namespace {

// The number of distinct /48 prefixes drawn for the block.
constexpr std::size_t kRanges = 20000;
// The number of keys and texts made; both benchmarks cycle through them.
constexpr std::size_t kAddresses = 1000000;

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes all eight 16-bit groups in lowercase hex with no zero compression, so high
// 0x0001000200030004 and low 0 give "1:2:3:4:0:0:0:0". The longest text is 39 characters, which
// fits the 48-byte buffer.
std::string Ipv6Text(std::uint64_t high, std::uint64_t low) {
  char text[48];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", static_cast<unsigned>(high >> 48),
                static_cast<unsigned>(high >> 32 & 0xFFFF),
                static_cast<unsigned>(high >> 16 & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned>(low >> 32 & 0xFFFF),
                static_cast<unsigned>(low >> 16 & 0xFFFF), static_cast<unsigned>(low & 0xFFFF));
  return text;
}

// Stays with `ok` false, and with no keys or texts, when the block cannot be built.
struct Ipv6Fixture {
  // The bytes are held in 64-bit words so that data() is 8-byte aligned.
  std::vector<std::uint64_t> words;  // the block, aligned
  std::vector<AnswerKey> keys;
  std::vector<std::string> texts;
  bool ok = false;

  // The fixed seed 48 gives the same ranges and addresses on every run.
  Ipv6Fixture() {
    std::mt19937_64 random(48);
    std::set<std::uint64_t> prefixes;  // the first 48 bits of each /48
    while (prefixes.size() < kRanges) prefixes.insert(random() >> 16);
    // 广东 广州 电信, 北京 北京 联通, 上海 (no city) 移动, in GBK.
    const char* names[] = {"\xB9\xE3\xB6\xAB\t\xB9\xE3\xD6\xDD\t\xB5\xE7\xD0\xC5",
                           "\xB1\xB1\xBE\xA9\t\xB1\xB1\xBE\xA9\t\xC1\xAA\xCD\xA8",
                           "\xC9\xCF\xBA\xA3\t\t\xD2\xC6\xB6\xAF"};
    // Holds one line per range: the start, the end and a name, separated by tabs and ended by
    // CRLF.
    std::string text;
    std::vector<std::uint64_t> highs;
    // A std::set iterates in ascending order, so the ranges come out sorted and distinct.
    for (const std::uint64_t prefix : prefixes) {
      // The prefix fills the top 48 bits, so prefix 0x123456789ABC gives high 0x123456789ABC0000.
      // The range then runs to high|0xFFFF with a low word of all ones, which covers the whole
      // /48.
      const std::uint64_t high = prefix << 16;
      highs.push_back(high);
      text += Ipv6Text(high, 0) + '\t' + Ipv6Text(high | 0xFFFF, ~std::uint64_t{0}) + '\t' +
              names[highs.size() % 3] + "\r\n";
    }
    const std::string province = ReadAll(VANTELRIC_PROVINCE_TEXT);
    const std::string city = ReadAll(VANTELRIC_CITY_TEXT);
    std::string error;
    const std::vector<unsigned char> block =
        BuildAnswerData(AnswerSources{province, city, {}, text}, error);
    // An empty block means the build failed. The error is printed and `ok` stays false, so both
    // benchmarks skip.
    if (block.empty()) {
      std::fprintf(stderr, "Ipv6 benchmarks: %s\n", error.c_str());
      return;
    }
    // Rounds up to whole words, so 13 bytes take 2 words.
    words.resize((block.size() + 7) / 8);
    std::memcpy(words.data(), block.data(), block.size());
    for (std::size_t i = 0; i < kAddresses; ++i) {
      const bool inside = i % 2 == 0;
      // An inside address keeps a drawn range's 48-bit prefix and randomises only the low 16 bits
      // of high, so it always falls in that range. An outside one takes any 64 bits.
      const std::uint64_t high =
          inside ? highs[random() % highs.size()] | (random() & 0xFFFF) : random();
      const std::uint64_t low = random();
      keys.push_back(AnswerKey{6, 0, {high, low}});
      texts.push_back(Ipv6Text(high, low));
    }
    ok = true;
  }

  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(words.data()); }
};

// Built on first use and then shared by both benchmarks.
const Ipv6Fixture& TheFixture() {
  static const Ipv6Fixture fixture;
  return fixture;
}

void Ipv6Search(benchmark::State& state) {
  const Ipv6Fixture& fixture = TheFixture();
  if (!fixture.ok) return state.SkipWithError("no block");
  std::size_t at = 0;
  // Answers one key per iteration and wraps to the first key after the last.
  for (auto _ : state) {
    benchmark::DoNotOptimize(AnswerIdOf(fixture.data(), fixture.keys[at]));
    if (++at == fixture.keys.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Times the parsing of the text as well as the search.
void Ipv6Text(benchmark::State& state) {
  const Ipv6Fixture& fixture = TheFixture();
  if (!fixture.ok) return state.SkipWithError("no block");
  std::size_t at = 0;
  for (auto _ : state) {
    IpAddress read;
    ReadStrictIpAddress(fixture.texts[at], read);
    const AnswerKey key{6, 0, read.ipv6};
    benchmark::DoNotOptimize(AnswerIdOf(fixture.data(), key));
    if (++at == fixture.texts.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

void RegisterIpv6Benchmarks() {
  benchmark::RegisterBenchmark("Ipv6/search/20000_ranges", Ipv6Search)->UseRealTime();
  benchmark::RegisterBenchmark("Ipv6/text/20000_ranges", Ipv6Text)->UseRealTime();
}
