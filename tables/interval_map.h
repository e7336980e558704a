// A map from every address to a small payload: the address space cut into
// segments, each answering with its payload, searched in one step per key.
// Its geometry, its building and its search are all here.
//
// Geometry: addresses in signed order, put in buckets by their top 16 bits,
// so that bucket 0 holds 128.0.0.0 to 128.0.255.255. For each bucket the map
// keeps where its segments begin among all segments; within a bucket, the
// starts are told apart by their low 16 bits alone, two bytes each, which a
// search halves without a branch on the comparison, which the processor
// could not predict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/address.h"

// What a segment answers with: a small number that the user of the map gives
// meaning, such as the index of an answer.
using IntervalPayload = std::uint16_t;

// The addresses from `start` (signed order) up to the next segment's start,
// or up to 127.255.255.255 for the last segment, all answered by `payload`.
struct IntervalSegment {
  Address start = 0;
  IntervalPayload payload = 0;
};

struct IntervalMap {
  // For each bucket, the number of segments that start below its first
  // address (so the first one's is 0); one more entry holds the number of
  // all segments.
  std::vector<std::uint32_t> first_of_bucket;
  // The low 16 bits of the segments' starts, in order.
  std::vector<std::uint16_t> start_lows;
  // The segments' payloads, in order.
  std::vector<IntervalPayload> payloads;
};

// Builds the map of `segments`, which are in ascending order of start (of
// segments with equal starts, the last one counts) and fewer than 2^32. The
// first segment answers from the lowest address, 128.0.0.0, whatever its
// start; an empty list answers 0 everywhere. Allocates.
IntervalMap BuildIntervalMap(const std::vector<IntervalSegment>& segments);

namespace interval_map_geometry {

inline constexpr int kBucketBits = 16;
inline constexpr std::uint32_t kBuckets = std::uint32_t{1} << kBucketBits;

// An address as an unsigned number that orders as the signed address does.
inline std::uint32_t InSignedOrder(Address address) {
  return static_cast<std::uint32_t>(address) ^ 0x80000000U;
}
inline std::uint32_t BucketOf(Address address) {
  return InSignedOrder(address) >> (32 - kBucketBits);
}
inline std::uint16_t LowOf(Address address) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(address) & 0xFFFFU);
}

}  // namespace interval_map_geometry

// The payload of the segment that holds `key`: the last one whose start is
// not above it. `map` must have been made by BuildIntervalMap. Reads only;
// any number of threads may search one map at once. Allocates nothing.
inline IntervalPayload Lookup(const IntervalMap& map, Address key) {
  using namespace interval_map_geometry;
  const std::uint32_t* const bounds = map.first_of_bucket.data() + BucketOf(key);
  const std::uint16_t low = LowOf(key);
  const std::uint16_t* const lows = map.start_lows.data();
  const std::uint16_t* base = lows + bounds[0];
  std::uint32_t count = bounds[1] - bounds[0];
  // Every start before `base` is at or below the key, every one from
  // `base + count` on above it.
  while (count > 1) {
    const std::uint32_t half = count / 2;
    base = base[half] <= low ? base + half : base;
    count -= half;
  }
  const bool last_at_or_below = count == 1 && *base <= low;
  // The first segment starts at the lowest address, so at least one start is
  // at or below any key.
  const auto at_or_below = static_cast<std::size_t>(base - lows) + (last_at_or_below ? 1U : 0U);
  return map.payloads[at_or_below - 1];
}

// Asks for the memory that Lookup(map, key) reads first, where the key's
// bucket lies, without waiting for it, so that the searches of several keys
// can wait for memory at the same time: call it for each key of a group,
// then look them up. It reads nothing itself: reading where the bucket's
// starts lie, to ask for those too, measured slower than letting the
// searches find them, since the starts of the buckets searched most are
// cached anyway.
inline void PrefetchLookup(const IntervalMap& map, Address key) {
#if defined(__GNUC__)
  __builtin_prefetch(map.first_of_bucket.data() + interval_map_geometry::BucketOf(key));
#else
  static_cast<void>(map);
  static_cast<void>(key);
#endif
}
