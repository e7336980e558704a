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

// Payloads given anew in place answer as the map of the same segments with
// the new payloads would, in the width those need: a coarser numbering, one
// that raises the bound by one (blocks move past it), one that needs 32 bits
// and one that needs only 16 again.
TEST(IntervalMap, RemappedPayloadsAnswerAsTheSegmentsRemapped) {
  std::mt19937 random(25);
  std::vector<IntervalSegment> crowded = {{INT32_MIN, 0}};
  for (int i = 0; i < 4000; ++i) {
    const std::uint32_t start = 0x0A000000U | (static_cast<std::uint32_t>(random()) & 0x3FFFFU);
    crowded.push_back({static_cast<Address>(start), 1 + static_cast<IntervalPayload>(i % 300)});
  }
  crowded = Sorted(crowded);
  std::vector<IntervalSegment> wide = {{INT32_MIN, 0}};
  for (std::uint32_t i = 0; i < 70000; ++i) {
    wide.push_back({static_cast<Address>(0x10000000U + i * 0x100U + 1 + i % 200), 1 + i % 3});
  }
  auto table = [](std::size_t size, auto new_of) {
    std::vector<IntervalPayload> new_of_old(size);
    for (std::size_t p = 0; p < size; ++p) new_of_old[p] = new_of(static_cast<IntervalPayload>(p));
    return new_of_old;
  };
  const struct {
    const char* label;
    const std::vector<IntervalSegment>& segments;
    std::vector<IntervalPayload> new_of_old;
    Entries before;
    Entries after;
  } cases[] = {
      {"coarser", crowded, table(301, [](IntervalPayload p) { return p % 7; }), Entries::kNarrow,
       Entries::kNarrow},
      {"one more", crowded, table(301, [](IntervalPayload p) { return p + 1; }), Entries::kNarrow,
       Entries::kNarrow},
      {"beyond 16 bits", crowded, table(301, [](IntervalPayload p) { return 70000 + p; }),
       Entries::kNarrow, Entries::kWide},
      {"the largest payload", crowded,
       table(301, [](IntervalPayload p) { return p == 5 ? kLargestPayload : p; }), Entries::kNarrow,
       Entries::kWide},
      {"wide, still wide", wide, table(4, [](IntervalPayload p) { return 3 - p; }), Entries::kWide,
       Entries::kWide},
      {"no segments",
       {},
       table(1, [](IntervalPayload) { return IntervalPayload{9}; }),
       Entries::kNarrow,
       Entries::kNarrow},
  };
  for (const auto& c : cases) {
    IntervalMap map = BuildIntervalMap(c.segments);
    ASSERT_EQ(map.wide.empty(), c.before == Entries::kNarrow) << c.label;
    RemapPayloads(map, c.new_of_old);
    ASSERT_EQ(map.narrow.empty(), c.after == Entries::kWide) << c.label;
    ASSERT_EQ(map.wide.empty(), c.after == Entries::kNarrow) << c.label;
    for (const Address key : KeysFor(c.segments, random)) {
      ASSERT_EQ(Lookup(map, key), c.new_of_old[PlainPayload(c.segments, key)])
          << c.label << ", key " << Shown(key);
    }
  }
}

// A map of 32 bits whose blocks fit in 16 once its payloads are small goes
// back to 16; and a map never built answers the new payload of 0.
TEST(IntervalMap, RemappedPayloadsNarrowAndFillAnEmptyMap) {
  std::mt19937 random(26);
  const Address k58 = static_cast<Address>(0x3A43A000U);
  const std::vector<IntervalSegment> segments = {{INT32_MIN, 1}, {k58, 70000}, {k58 + 300, 0}};
  IntervalMap map = BuildIntervalMap(segments);
  ASSERT_FALSE(map.wide.empty());
  std::vector<IntervalPayload> new_of_old(70001, 0);
  new_of_old[1] = 2;
  new_of_old[70000] = 1;
  RemapPayloads(map, new_of_old);
  EXPECT_TRUE(map.wide.empty());
  EXPECT_EQ(map.payload_bound, 3U);
  for (const Address key : KeysFor(segments, random)) {
    ASSERT_EQ(Lookup(map, key), new_of_old[PlainPayload(segments, key)]) << Shown(key);
  }

  IntervalMap never_built;
  const IntervalPayload seven[] = {7};
  RemapPayloads(never_built, seven);
  EXPECT_EQ(Lookup(never_built, INT32_MIN), 7U);
  EXPECT_EQ(Lookup(never_built, INT32_MAX), 7U);
}

}  // namespace
