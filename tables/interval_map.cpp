#include "tables/interval_map.h"

#include <cstdint>

IntervalMap BuildIntervalMap(const std::vector<IntervalSegment>& segments) {
  using namespace interval_map_geometry;
  IntervalMap map;
  const std::vector<IntervalSegment> nothing = {IntervalSegment{}};
  const std::vector<IntervalSegment>& all = segments.empty() ? nothing : segments;
  const auto count = static_cast<std::uint32_t>(all.size());
  map.start_lows.resize(count);
  map.payloads.resize(count);
  // The first segment stands for the lowest address: bucket 0, low 0.
  auto bucket_of = [&all](std::uint32_t at) { return at == 0 ? 0 : BucketOf(all[at].start); };
  for (std::uint32_t at = 0; at < count; ++at) {
    map.start_lows[at] = at == 0 ? std::uint16_t{0} : LowOf(all[at].start);
    map.payloads[at] = all[at].payload;
  }
  map.first_of_bucket.resize(std::size_t{kBuckets} + 1);
  std::uint32_t at = 0;
  for (std::uint32_t bucket = 0; bucket <= kBuckets; ++bucket) {
    while (at < count && bucket_of(at) < bucket) ++at;
    map.first_of_bucket[bucket] = at;
  }
  return map;
}
