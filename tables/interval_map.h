// A map from every address to a payload: the address space cut into
// segments, each answering with its payload. Its geometry, its building and
// its search are all here.
//
// Geometry: a direct table of three levels, so that a search is at most three
// reads, each at a place computed from the key and the read before, and never
// a comparison of the key with a segment's start. Addresses are taken in
// signed order (InSignedOrder), so that 128.0.0.0 comes first. The first
// level has one entry for each value of an address's top 18 bits. An entry is
// either a payload, which answers for every address under it, or the number
// of a block of 64 entries, one for each value of the next 6 bits; an entry
// of such a block is again a payload or the number of a block whose 256
// entries, one for each value of the last 8 bits, are payloads. Only where a
// segment starts inside an entry's addresses does the entry get a block.
// (Of the splits measured, 16/8/8 to 20/4/8, this one searched the shipped
// tables fastest, and it takes the least memory: the second level's blocks,
// which most searches of addresses in the ranges end in, are 128 bytes.)
//
// Entries are numbers: one below the map's payload bound is a payload; one
// at or above it names the block of that number minus the bound. They take
// 16 bits when every payload and block number fits in 16 bits, as with the
// embedded tables (2.6 MiB for the 69,000 segments of both texts together),
// and 32 bits otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tables/address.h"
#include "tables/large_array.h"

// What a segment answers with: a number that the user of the map gives
// meaning, such as the index of an answer. At most kLargestPayload.
using IntervalPayload = std::uint32_t;
inline constexpr IntervalPayload kLargestPayload = 0x7FFFFFFFU;

// The addresses from `start` (signed order) up to the next segment's start,
// or up to 127.255.255.255 for the last segment, all answered by `payload`.
struct IntervalSegment {
  Address start = 0;
  IntervalPayload payload = 0;
};

struct IntervalMap {
  // Entries below it are payloads; an entry `e` at or above it names block
  // `e - payload_bound` of the next level.
  std::uint32_t payload_bound = 1;
  // Where the blocks of the third level start among the entries.
  std::size_t third_first = 0;
  // The first level's entries, then the second level's blocks, then the
  // third's, one block after the other, in 16 bits. Empty when they need 32
  // bits. Several MiB for large maps, which a search reads at random: in
  // large pages where the platform has them (LargeArrayAllocator).
  std::vector<std::uint16_t, LargeArrayAllocator<std::uint16_t>> narrow;
  // The same in 32 bits when 16 do not number every payload and block; then
  // the only entries. Empty otherwise.
  std::vector<std::uint32_t, LargeArrayAllocator<std::uint32_t>> wide;
};

// Builds the map of `segments`, which are in ascending order of start (of
// segments with equal starts, the last one counts), with payloads of at most
// kLargestPayload. The first segment answers from the lowest address,
// 128.0.0.0, whatever its start; an empty list answers 0 everywhere, as does
// a map made by IntervalMap{}. Allocates.
IntervalMap BuildIntervalMap(std::span<const IntervalSegment> segments);

// Gives every segment of `map` the payload `new_of_old[p]` in place of its
// payload `p`, keeping its geometry: afterwards Lookup(map, key) is
// new_of_old[Lookup(map, key) before] for every key, still in one search, so
// that a user may number a map's answers more coarsely than it was built
// with. Of the entries, those below the payload bound are payloads and are
// replaced; the others are block numbers and stay (moved past the new
// bound). `new_of_old` has an entry for each payload below the map's bound,
// each at most kLargestPayload. The entries change width when the new
// payloads and the blocks need it. Allocates only then, or for a map made
// by IntervalMap{}, which becomes one that answers new_of_old[0].
void RemapPayloads(IntervalMap& map, std::span<const IntervalPayload> new_of_old);

namespace interval_map_geometry {

// The address bits each level takes, from the top; they add up to 32.
inline constexpr int kFirstBits = 18;
inline constexpr int kSecondBits = 6;
inline constexpr int kThirdBits = 8;
static_assert(kFirstBits + kSecondBits + kThirdBits == 32);
inline constexpr std::size_t kFirstEntries = std::size_t{1} << kFirstBits;
inline constexpr std::size_t kSecondEntries = std::size_t{1} << kSecondBits;
inline constexpr std::size_t kThirdEntries = std::size_t{1} << kThirdBits;

// An address as an unsigned number that orders as the signed address does.
inline std::uint32_t InSignedOrder(Address address) {
  return static_cast<std::uint32_t>(address) ^ 0x80000000U;
}

// The search in entries of either width: a read at each level it reaches,
// each at a place computed from the key and the entry before. Whether the
// first level's entry is a payload is asked with a branch, which the
// processor learns (most addresses are outside the ranges, or most are in
// them); below that, where both are common, with none: an entry of the
// second level that is a payload is read again in the place of the third
// level's entry, from the cache, and so answers.
template <typename Entry>
IntervalPayload Walk(const Entry* entries, std::uint32_t payload_bound, std::size_t third_first,
                     Address key) {
  const std::uint32_t at = InSignedOrder(key);
  const std::uint32_t first = entries[at >> (kSecondBits + kThirdBits)];
  if (first < payload_bound) return first;
  const std::size_t second_place = kFirstEntries +
                                   (std::size_t{first} - payload_bound) * kSecondEntries +
                                   ((at >> kThirdBits) & (kSecondEntries - 1));
  const std::uint32_t second = entries[second_place];
  // All ones where `second` names a block, to pick the place in it.
  const std::size_t block_mask = 0 - static_cast<std::size_t>(second >= payload_bound);
  const std::size_t third_place = third_first +
                                  (std::size_t{second} - payload_bound) * kThirdEntries +
                                  (at & (kThirdEntries - 1));
  return entries[second_place ^ ((second_place ^ third_place) & block_mask)];
}

}  // namespace interval_map_geometry

// The payload of the segment that holds `key`: the last one whose start is
// not above it. Reads only; any number of threads may search one map at
// once. Allocates nothing.
inline IntervalPayload Lookup(const IntervalMap& map, Address key) {
  using interval_map_geometry::Walk;
  if (!map.narrow.empty()) return Walk(map.narrow.data(), map.payload_bound, map.third_first, key);
  if (!map.wide.empty()) return Walk(map.wide.data(), map.payload_bound, map.third_first, key);
  return 0;
}

// Asks for the memory that Lookup(map, key) reads first, the key's entry of
// the first level, without waiting for it, so that the searches of several
// keys can wait for memory at the same time: call it for each key of a
// group, then look them up. It reads nothing itself.
inline void PrefetchLookup(const IntervalMap& map, Address key) {
#if defined(__GNUC__)
  using namespace interval_map_geometry;
  const std::size_t first = InSignedOrder(key) >> (kSecondBits + kThirdBits);
  if (!map.narrow.empty()) __builtin_prefetch(map.narrow.data() + first);
  if (!map.wide.empty()) __builtin_prefetch(map.wide.data() + first);
#else
  static_cast<void>(map);
  static_cast<void>(key);
#endif
}
