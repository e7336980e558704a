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
  explicit CutWalk(const std::vector<IntervalSegment>& list) : segments(list) {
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

  const std::vector<IntervalSegment>& segments;
  IntervalPayload payload = 0;
  // The first segment not passed yet (the first segment itself is passed at
  // the start: it answers from the lowest address).
  std::size_t next = 1;
  std::size_t group_last = 0;
};

struct Layout {
  std::uint32_t payload_bound = 1;
  std::size_t blocks = 0;
};

// The payload bound and the number of blocks: an entry of the first level
// gets a block when a cut lies inside its addresses after the first, and so
// does an entry of a block.
Layout LayoutOf(const std::vector<IntervalSegment>& segments) {
  Layout layout;
  for (const IntervalSegment& segment : segments) {
    layout.payload_bound = std::max(layout.payload_bound, segment.payload + 1);
  }
  CutWalk walk(segments);
  constexpr int kLowBits = 32 - kFirstLevelBits;
  std::uint64_t last_split_top = kPastTheEnd;
  std::uint64_t last_split_middle = kPastTheEnd;
  for (std::uint64_t cut = walk.NextCut(); cut != kPastTheEnd; cut = walk.NextCut()) {
    const auto at = static_cast<std::uint32_t>(cut);
    walk.PayloadAt(at);
    if ((at & ((1U << kLowBits) - 1)) != 0 && at >> kLowBits != last_split_top) {
      last_split_top = at >> kLowBits;
      ++layout.blocks;
    }
    if ((at & ((1U << kBlockBits) - 1)) != 0 && at >> kBlockBits != last_split_middle) {
      last_split_middle = at >> kBlockBits;
      ++layout.blocks;
    }
  }
  return layout;
}

template <typename Entry>
struct Filler {
  CutWalk walk;
  Entry* entries;
  std::uint32_t payload_bound;
  std::size_t next_block = 0;

  // Fills `count` entries from `table` on, the first of which holds the
  // addresses from `first` (signed order), each 2^shift of them; gives an
  // entry a block of its own, filled in turn, where a cut lies inside it.
  void Fill(Entry* table, std::uint64_t first, int shift, std::size_t count) {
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
      const std::size_t block = next_block++;
      table[i] = static_cast<Entry>(payload_bound + block);
      Fill(entries + kFirstLevelEntries + block * kBlockEntries, entry_first, shift - kBlockBits,
           kBlockEntries);
      ++i;
    }
  }
};

template <typename Entry>
void FillEntries(const std::vector<IntervalSegment>& segments, const Layout& layout,
                 std::vector<Entry>& entries) {
  entries.resize(kFirstLevelEntries + layout.blocks * kBlockEntries);
  Filler<Entry> filler{CutWalk(segments), entries.data(), layout.payload_bound};
  filler.Fill(entries.data(), 0, 32 - kFirstLevelBits, kFirstLevelEntries);
}

}  // namespace

IntervalMap BuildIntervalMap(const std::vector<IntervalSegment>& segments) {
  const Layout layout = LayoutOf(segments);
  IntervalMap map;
  map.payload_bound = layout.payload_bound;
  if (std::uint64_t{layout.payload_bound} + layout.blocks <= std::uint64_t{1} << 16) {
    FillEntries(segments, layout, map.narrow);
  } else {
    FillEntries(segments, layout, map.wide);
  }
  return map;
}
