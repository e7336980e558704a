#include "tables/interval_map.h"

#include <algorithm>
#include <cstdint>

namespace {

using namespace interval_map_geometry;

// One past the last address, in signed order: no cut lies there.
constexpr std::uint64_t kPastTheEnd = std::uint64_t{1} << 32;

// Walks the cuts of a segment list in ascending order: the places where the
// payload changes. Of segments with equal starts the last counts, and a
// segment that repeats the payload before it makes no cut.
struct CutWalk {
  explicit CutWalk(std::span<const IntervalSegment> list) : segments(list) {
    if (!segments.empty()) payload = segments.front().payload;
    Settle();
  }

  // Where the next cut lies, or kPastTheEnd.
  std::uint64_t NextCut() const {
    return next < segments.size() ? InSignedOrder(segments[next].start) : kPastTheEnd;
  }

  // Passes every cut at or below `at`; returns the payload there.
  IntervalPayload PayloadAt(std::uint32_t at) {
    while (NextCut() <= at) {
      payload = segments[group_last].payload;
      next = group_last + 1;
      Settle();
    }
    return payload;
  }

  // Moves `next` on to the first group of equal starts whose last payload
  // differs from the payload now, and `group_last` to that last segment.
  void Settle() {
    while (next < segments.size()) {
      group_last = next;
      while (group_last + 1 < segments.size() &&
             segments[group_last + 1].start == segments[next].start) {
        ++group_last;
      }
      if (segments[group_last].payload != payload) return;
      next = group_last + 1;
    }
  }

  std::span<const IntervalSegment> segments;
  IntervalPayload payload = 0;
  // The first segment not passed yet (the first segment itself is passed at
  // the start: it answers from the lowest address).
  std::size_t next = 1;
  std::size_t group_last = 0;
};

struct Layout {
  std::uint32_t payload_bound = 1;
  std::size_t second_blocks = 0;
  std::size_t third_blocks = 0;
};

// The payload bound and the number of blocks of each level: an entry gets a
// block when a cut lies inside its addresses after the first.
Layout LayoutOf(std::span<const IntervalSegment> segments) {
  Layout layout;
  for (const IntervalSegment& segment : segments) {
    layout.payload_bound = std::max(layout.payload_bound, segment.payload + 1);
  }
  CutWalk walk(segments);
  constexpr int kBelowFirst = kSecondBits + kThirdBits;
  std::uint64_t last_split_first = kPastTheEnd;
  std::uint64_t last_split_second = kPastTheEnd;
  for (std::uint64_t cut = walk.NextCut(); cut != kPastTheEnd; cut = walk.NextCut()) {
    const auto at = static_cast<std::uint32_t>(cut);
    walk.PayloadAt(at);
    if ((at & ((1U << kBelowFirst) - 1)) != 0 && at >> kBelowFirst != last_split_first) {
      last_split_first = at >> kBelowFirst;
      ++layout.second_blocks;
    }
    if ((at & ((1U << kThirdBits) - 1)) != 0 && at >> kThirdBits != last_split_second) {
      last_split_second = at >> kThirdBits;
      ++layout.third_blocks;
    }
  }
  return layout;
}

template <typename Entry>
struct Filler {
  CutWalk walk;
  Entry* entries;
  std::uint32_t payload_bound;
  std::size_t third_first;
  std::size_t second_blocks = 0;
  std::size_t third_blocks = 0;

  // Fills the `count` entries of a table of level `level` (0 for the first)
  // from `table` on, the first of which holds the addresses from `first`
  // (signed order); gives an entry a block of the next level, filled in
  // turn, where a cut lies inside it.
  void Fill(int level, Entry* table, std::uint64_t first, std::size_t count) {
    const int shift = level == 0 ? kSecondBits + kThirdBits : level == 1 ? kThirdBits : 0;
    std::size_t i = 0;
    while (i < count) {
      const std::uint64_t entry_first = first + (std::uint64_t{i} << shift);
      const IntervalPayload payload = walk.PayloadAt(static_cast<std::uint32_t>(entry_first));
      const std::uint64_t cut = walk.NextCut();
      if (cut >= entry_first + (std::uint64_t{1} << shift)) {
        // The entries before the one the cut lies in all hold this payload.
        const std::size_t until = cut >= first + (std::uint64_t{count} << shift)
                                      ? count
                                      : static_cast<std::size_t>((cut - first) >> shift);
        std::fill(table + i, table + until, static_cast<Entry>(payload));
        i = until;
        continue;
      }
      if (level == 0) {
        const std::size_t block = second_blocks++;
        table[i] = static_cast<Entry>(payload_bound + block);
        Fill(1, entries + kFirstEntries + block * kSecondEntries, entry_first, kSecondEntries);
      } else {
        const std::size_t block = third_blocks++;
        table[i] = static_cast<Entry>(payload_bound + block);
        Fill(2, entries + third_first + block * kThirdEntries, entry_first, kThirdEntries);
      }
      ++i;
    }
  }
};

template <typename Entry>
void FillEntries(std::span<const IntervalSegment> segments, const Layout& layout,
                 std::size_t third_first, std::vector<Entry, LargeArrayAllocator<Entry>>& entries) {
  entries.resize(third_first + layout.third_blocks * kThirdEntries);
  Filler<Entry> filler{CutWalk(segments), entries.data(), layout.payload_bound, third_first};
  filler.Fill(0, entries.data(), 0, kFirstEntries);
}

}  // namespace

IntervalMap BuildIntervalMap(std::span<const IntervalSegment> segments) {
  const Layout layout = LayoutOf(segments);
  IntervalMap map;
  map.payload_bound = layout.payload_bound;
  map.third_first = kFirstEntries + layout.second_blocks * kSecondEntries;
  const std::size_t most_blocks = std::max(layout.second_blocks, layout.third_blocks);
  if (std::uint64_t{layout.payload_bound} + most_blocks <= std::uint64_t{1} << 16) {
    FillEntries(segments, layout, map.third_first, map.narrow);
  } else {
    FillEntries(segments, layout, map.third_first, map.wide);
  }
  return map;
}
