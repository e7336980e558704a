// The interval map against the plain rule it must follow: the payload of the
// last segment whose start is not above the key (std::upper_bound over the
// starts), the first segment standing for the lowest address. Keys at every
// segment's start and its neighbours, at the edges of the blocks around it
// and of the signed order, and at random; with entries of 16 bits and of 32.
#include "tables/interval_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/text.h"

namespace {

IntervalPayload PlainPayload(const std::vector<IntervalSegment>& segments, Address key) {
  if (segments.empty()) return 0;
  const auto after = std::upper_bound(
      segments.begin() + 1, segments.end(), key,
      [](Address value, const IntervalSegment& segment) { return value < segment.start; });
  return (after - 1)->payload;
}

std::string Shown(Address key) { return test_support::DottedText(static_cast<std::uint32_t>(key)); }

// Keys worth asking about for these segments: each start and its
// neighbours, the edges of the signed order and of a few buckets, and random
// ones.
std::vector<Address> KeysFor(const std::vector<IntervalSegment>& segments, std::mt19937& random) {
  std::vector<Address> keys = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
  for (const IntervalSegment& segment : segments) {
    const auto start = static_cast<std::uint32_t>(segment.start);
    for (const std::uint32_t key :
         {start - 1, start, start + 1, start & ~0xFFU, (start & ~0xFFU) - 1, start | 0xFFU,
          (start | 0xFFU) + 1, start & ~0xFFFFU, (start & ~0xFFFFU) - 1, start | 0xFFFFU,
          (start | 0xFFFFU) + 1}) {
      keys.push_back(static_cast<Address>(key));
    }
  }
  for (const std::uint32_t bucket_top : {0x80000000U, 0x0A0B0000U, 0x3A430000U, 0xFFFF0000U}) {
    for (const std::uint32_t key : {bucket_top - 1, bucket_top, bucket_top + 0xFFFFU}) {
      keys.push_back(static_cast<Address>(key));
    }
  }
  for (int i = 0; i < 2000; ++i) keys.push_back(static_cast<Address>(random()));
  return keys;
}

enum class Entries { kNarrow, kWide };

void ExpectPlainRule(const std::vector<IntervalSegment>& segments, const std::string& label,
                     std::mt19937& random, Entries entries = Entries::kNarrow) {
  const IntervalMap map = BuildIntervalMap(segments);
  ASSERT_EQ(map.narrow.empty(), entries == Entries::kWide) << label;
  ASSERT_EQ(map.wide.empty(), entries == Entries::kNarrow) << label;
  for (const Address key : KeysFor(segments, random)) {
    PrefetchLookup(map, key);
    ASSERT_EQ(Lookup(map, key), PlainPayload(segments, key)) << label << ", key " << Shown(key);
  }
}

std::vector<IntervalSegment> Sorted(std::vector<IntervalSegment> segments) {
  std::stable_sort(
      segments.begin(), segments.end(),
      [](const IntervalSegment& a, const IntervalSegment& b) { return a.start < b.start; });
  return segments;
}

TEST(IntervalMap, FollowsThePlainRuleOnHandMadeSegments) {
  std::mt19937 random(21);
  const Address k58 = static_cast<Address>(0x3A43A000U);
  const struct {
    const char* label;
    std::vector<IntervalSegment> segments;
  } cases[] = {
      {"no segments", {}},
      {"one segment", {{INT32_MIN, 7}}},
      {"a first segment that starts above the lowest address", {{k58, 3}, {k58 + 256, 4}}},
      {"both ends of the signed order", {{INT32_MIN, 1}, {INT32_MIN + 1, 2}, {INT32_MAX, 3}}},
      {"0.0.0.0 right after 255.255.255.255", {{INT32_MIN, 1}, {-1, 2}, {0, 3}, {1, 4}}},
      {"starts at the first and last address of buckets",
       {{INT32_MIN, 1},
        {static_cast<Address>(0xC0A80000U), 2},
        {static_cast<Address>(0xC0A8FFFFU), 3},
        {static_cast<Address>(0xC0A90000U), 4},
        {k58, 5},
        {k58 + 0x5FFF, 6}}},
      {"equal starts: the last counts", {{INT32_MIN, 1}, {k58, 2}, {k58, 3}, {k58 + 1, 4}}},
      {"equal starts that end where they began",
       {{INT32_MIN, 1}, {k58 + 5, 2}, {k58 + 5, 1}, {k58 + 300, 1}, {k58 + 300, 3}}},
      {"neighbours with the same payload", {{INT32_MIN, 1}, {k58 + 5, 1}, {k58 + 70000, 1}}},
      {"the largest payload in 16 bits", {{INT32_MIN, 0xFFFE}, {0, 0}, {k58, 0xFFFE}}},
  };
  for (const auto& c : cases) ExpectPlainRule(c.segments, c.label, random);
}

// Payloads, or payloads and blocks together, beyond what 16 bits number:
// the map takes entries of 32 bits.
TEST(IntervalMap, FollowsThePlainRuleInEntriesOf32Bits) {
  std::mt19937 random(23);
  const Address k58 = static_cast<Address>(0x3A43A000U);
  ExpectPlainRule({{INT32_MIN, 0xFFFF}, {0, 0}, {k58, 0xFFFF}}, "payload 0xFFFF", random,
                  Entries::kWide);
  ExpectPlainRule({{INT32_MIN, 1}, {k58, kLargestPayload}, {k58 + 1, 70000}}, "the largest payload",
                  random, Entries::kWide);
  // 70,000 blocks for the last 8 bits: a cut inside each of as many /24s.
  std::vector<IntervalSegment> cut_blocks = {{INT32_MIN, 0}};
  for (std::uint32_t i = 0; i < 70000; ++i) {
    const std::uint32_t start = 0x10000000U + i * 0x100U + 1 + i % 200;
    cut_blocks.push_back({static_cast<Address>(start), 1 + i % 3});
  }
  ExpectPlainRule(cut_blocks, "70,000 blocks", random, Entries::kWide);
}

// Thousands of segments in one block of the first level, in a few crowded
// ones, and spread over the whole space; every other round with segments
// that make no cut (equal starts, a payload repeated) among them, and in the
// others without.
TEST(IntervalMap, FollowsThePlainRuleOnRandomSegments) {
  std::mt19937 random(22);
  for (int round = 0; round < 12; ++round) {
    std::vector<IntervalSegment> segments = {{INT32_MIN, 0}};
    const std::uint32_t crowded = static_cast<std::uint32_t>(random()) & 0xFFFF0000U;
    const int count = 1 + static_cast<int>(random() % 5000);
    for (int i = 0; i < count; ++i) {
      std::uint32_t start = static_cast<std::uint32_t>(random());
      if (round % 3 == 0) start = crowded | (start & 0xFFFFU);
      if (round % 3 == 1) start = (crowded + (start % 4 << 16)) | (start & 0xFFFFU);
      const auto payload = static_cast<IntervalPayload>(random() % 4096);
      segments.push_back({static_cast<Address>(start), payload});
      if (round % 2 == 1 && i % 3 == 0) {
        segments.push_back({static_cast<Address>(start), payload + 1});
        segments.push_back({static_cast<Address>(start + 1), payload + 1});
      }
    }
    ExpectPlainRule(Sorted(segments), "round " + std::to_string(round), random);
  }
}

// Segments that make no cut (a payload repeated, a start given again) add
// nothing: the map is entry for entry the map of the cuts alone.
TEST(IntervalMap, SegmentsThatMakeNoCutAddNothing) {
  std::mt19937 random(24);
  std::vector<IntervalSegment> cuts = {{INT32_MIN, 0}};
  std::vector<IntervalSegment> redundant = cuts;
  std::uint32_t start = 0x80000000U;
  IntervalPayload before = 0;
  for (int i = 0; i < 3000; ++i) {
    start += 2 + static_cast<std::uint32_t>(random() % 0x40000);
    const auto payload = static_cast<IntervalPayload>(1 + i % 50);
    cuts.push_back({static_cast<Address>(start), payload});
    // A start given twice, the second time with the payload before it.
    redundant.push_back({static_cast<Address>(start - 1), payload + 100});
    redundant.push_back({static_cast<Address>(start - 1), before});
    // A start given twice, the second time with its own payload.
    redundant.push_back({static_cast<Address>(start), payload + 100});
    redundant.push_back({static_cast<Address>(start), payload});
    // A payload repeated.
    redundant.push_back({static_cast<Address>(start + 1), payload});
    before = payload;
  }
  const IntervalMap from_cuts = BuildIntervalMap(cuts);
  const IntervalMap from_redundant = BuildIntervalMap(redundant);
  EXPECT_EQ(from_cuts.payload_bound, from_redundant.payload_bound);
  EXPECT_EQ(from_cuts.third_first, from_redundant.third_first);
  EXPECT_TRUE(from_cuts.narrow == from_redundant.narrow);
}

}  // namespace
