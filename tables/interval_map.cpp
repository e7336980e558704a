#include "tables/interval_map.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

using namespace interval_map_geometry;

// One past the last address, in signed order: no cut lies there.
constexpr std::uint64_t kPastTheEnd = std::uint64_t{1} << 32;

// Segments whose starts ascend strictly and whose neighbours differ in
// payload: each start is a cut, a place where the payload changes.
bool AreCuts(std::span<const IntervalSegment> segments) {
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (segments[i].start <= segments[i - 1].start ||
        segments[i].payload == segments[i - 1].payload) {
      return false;
    }
  }
  return true;
}

using Cuts = std::vector<IntervalSegment, LargeArrayAllocator<IntervalSegment>>;

// The cuts of any segments: of segments with equal starts the last counts,
// and a segment that repeats the payload before it makes no cut.
Cuts CutsOf(std::span<const IntervalSegment> segments) {
  Cuts cuts;
  cuts.reserve(segments.size());
  cuts.push_back({INT32_MIN, segments.front().payload});
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const IntervalSegment& segment = segments[i];
    if (segment.start == cuts.back().start) {
      cuts.back().payload = segment.payload;
      if (cuts.size() >= 2 && cuts[cuts.size() - 2].payload == segment.payload) cuts.pop_back();
    } else if (segment.payload != cuts.back().payload) {
      cuts.push_back(segment);
    }
  }
  return cuts;
}

// Walks the cuts in ascending order. The first answers from the lowest
// address, whatever its start.
struct CutWalk {
  std::span<const IntervalSegment> cuts;
  // The first cut not passed yet; the first one is passed at the start.
  std::size_t next = 1;

  std::uint64_t At(std::size_t cut) const { return InSignedOrder(cuts[cut].start); }

  // Where the next cut lies, or kPastTheEnd.
  std::uint64_t NextCut() const { return next < cuts.size() ? At(next) : kPastTheEnd; }

  // Passes every cut at or below `at`; returns the payload there.
  IntervalPayload PayloadAt(std::uint32_t at) {
    while (next < cuts.size() && At(next) <= at) ++next;
    return cuts[next - 1].payload;
  }
};

struct Layout {
  std::uint32_t payload_bound = 1;
  std::size_t second_blocks = 0;
  std::size_t third_blocks = 0;
};

// The payload bound and the number of blocks of each level: an entry gets a
// block when a cut lies inside its addresses after the first.
Layout LayoutOf(std::span<const IntervalSegment> cuts) {
  Layout layout;
  for (const IntervalSegment& cut : cuts) {
    layout.payload_bound = std::max(layout.payload_bound, cut.payload + 1);
  }
  constexpr int kBelowFirst = kSecondBits + kThirdBits;
  std::uint64_t last_split_first = kPastTheEnd;
  std::uint64_t last_split_second = kPastTheEnd;
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    const std::uint32_t at = InSignedOrder(cuts[i].start);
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
void FillEntries(std::span<const IntervalSegment> cuts, const Layout& layout,
                 std::size_t third_first, std::vector<Entry, LargeArrayAllocator<Entry>>& entries) {
  entries.resize(third_first + layout.third_blocks * kThirdEntries);
  Filler<Entry> filler{CutWalk{cuts}, entries.data(), layout.payload_bound, third_first};
  filler.Fill(0, entries.data(), 0, kFirstEntries);
}

// Whether entries of 16 bits number every payload below `payload_bound` and
// every block of the level with the most.
bool FitsNarrow(std::uint64_t payload_bound, std::size_t most_blocks) {
  return payload_bound + most_blocks <= std::uint64_t{1} << 16;
}

// Writes each entry of `from` to `to`, which may be the same entries: a
// payload as its new one, a block number past the new bound.
template <typename From, typename To>
void RemapEntries(const From* from, To* to, std::size_t count, std::uint32_t old_bound,
                  std::uint32_t new_bound, std::span<const IntervalPayload> new_of_old) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t entry = from[i];
    to[i] = static_cast<To>(entry < old_bound ? new_of_old[entry] : entry - old_bound + new_bound);
  }
}

}  // namespace

IntervalMap BuildIntervalMap(std::span<const IntervalSegment> segments) {
  // The segments as they come where they are cuts already, as the index's.
  const IntervalSegment nothing[] = {{INT32_MIN, 0}};
  Cuts made;
  std::span<const IntervalSegment> cuts = segments;
  if (segments.empty()) {
    cuts = nothing;
  } else if (!AreCuts(segments)) {
    made = CutsOf(segments);
    cuts = made;
  }
  const Layout layout = LayoutOf(cuts);
  IntervalMap map;
  map.payload_bound = layout.payload_bound;
  map.third_first = kFirstEntries + layout.second_blocks * kSecondEntries;
  const std::size_t most_blocks = std::max(layout.second_blocks, layout.third_blocks);
  if (FitsNarrow(layout.payload_bound, most_blocks)) {
    FillEntries(cuts, layout, map.third_first, map.narrow);
  } else {
    FillEntries(cuts, layout, map.third_first, map.wide);
  }
  return map;
}

void RemapPayloads(IntervalMap& map, std::span<const IntervalPayload> new_of_old) {
  if (map.narrow.empty() && map.wide.empty()) {
    const IntervalSegment everywhere[] = {{INT32_MIN, new_of_old[0]}};
    map = BuildIntervalMap(everywhere);
    return;
  }
  const std::uint32_t old_bound = map.payload_bound;
  std::uint32_t new_bound = 1;
  for (std::uint32_t payload = 0; payload < old_bound; ++payload) {
    new_bound = std::max(new_bound, new_of_old[payload] + 1);
  }
  const std::size_t count = std::max(map.narrow.size(), map.wide.size());
  const std::size_t second_blocks = (map.third_first - kFirstEntries) / kSecondEntries;
  const std::size_t third_blocks = (count - map.third_first) / kThirdEntries;
  const bool narrow = FitsNarrow(new_bound, std::max(second_blocks, third_blocks));
  if (narrow && map.narrow.empty()) {
    map.narrow.resize(count);
    RemapEntries(map.wide.data(), map.narrow.data(), count, old_bound, new_bound, new_of_old);
    map.wide = decltype(map.wide)();
  } else if (!narrow && map.wide.empty()) {
    map.wide.resize(count);
    RemapEntries(map.narrow.data(), map.wide.data(), count, old_bound, new_bound, new_of_old);
    map.narrow = decltype(map.narrow)();
  } else if (narrow) {
    RemapEntries(map.narrow.data(), map.narrow.data(), count, old_bound, new_bound, new_of_old);
  } else {
    RemapEntries(map.wide.data(), map.wide.data(), count, old_bound, new_bound, new_of_old);
  }
  map.payload_bound = new_bound;
}
