// The two process-wide range tables and their search indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/ranges.h"

// An address as an unsigned number that orders as the signed address does.
inline std::uint32_t InSignedOrder(Address address) {
  return static_cast<std::uint32_t>(address) ^ 0x80000000U;
}

// The bucket of the index that holds an address: its top 16 bits in signed
// order, so that bucket 0 holds 128.0.0.0 to 128.0.255.255.
inline constexpr int kBucketBits = 16;
inline constexpr std::uint32_t kBuckets = std::uint32_t{1} << kBucketBits;
inline std::uint32_t BucketOf(Address address) {
  return InSignedOrder(address) >> (32 - kBucketBits);
}
inline std::uint16_t LowOf(Address address) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(address) & 0xFFFFU);
}

// What a lookup searches instead of the table itself: a compact copy of one
// table sorted by start, made by SortTable. A lookup then reads a few cache
// lines of these arrays and the names of one row out of the few that carry
// each distinct pair of names, instead of records scattered over megabytes.
struct RangeIndex {
  // The table it was made from, as it was then: its storage and its size.
  // A lookup uses the index only while the table still has both.
  const void* table = nullptr;
  std::size_t rows = 0;
  // For each bucket, the number of rows that start below its first address;
  // one more entry holds the number of all rows. Empty when the table was.
  std::vector<std::uint32_t> firstOfBucket;
  // The low 16 bits of the rows' starts, in table order. The bucket gives
  // the top 16 bits, which all rows of a bucket share with the key, so the
  // search within a bucket compares these alone; at two bytes a row it
  // reads half the cache lines that whole starts would take.
  std::vector<std::uint16_t> startLows;
  // Row by row, in table order, what a lookup reads once it has found a row:
  // its end, and a row with the same names (province, and city in a city
  // table), the first such row met, so that a few rows serve the names of
  // all. Side by side, so that both come in one cache line.
  struct Found {
    Address end;
    std::uint32_t sameNamesAs;
  };
  std::vector<Found> found;
};

// Owns both tables for as long as the library is loaded. The loader fills
// each table in text order and sorts it once, during process attach; after
// that nothing writes them and any number of threads may read them.
//
// Each member sits in an anonymous union of its own, so that the runtime does
// not destroy it by itself: the store's destructor decides. At an unload it
// frees them all; at the end of a process whose other threads may still be
// looking up (TeardownMayFree in platform/platform.h) it leaves them intact.
struct LocationTableStore {
  union {
    std::vector<ProvinceRange> ProvinceTable;
  };
  union {
    std::vector<CityRange> CityTable;
  };
  // Remade by SortTable whenever it sorts the table of the same name.
  union {
    RangeIndex ProvinceIndex;
  };
  union {
    RangeIndex CityIndex;
  };

  // Both tables and their indexes empty.
  constexpr LocationTableStore() : ProvinceTable(), CityTable(), ProvinceIndex(), CityIndex() {}
  LocationTableStore(const LocationTableStore&) = delete;
  LocationTableStore& operator=(const LocationTableStore&) = delete;

  // Teardown, when it may free: the province records go first, then the
  // indexes, then the city table whole, then the province table's storage.
  ~LocationTableStore();
};

extern LocationTableStore LocationTables;

// Sorts a table in place into range order (signed start alone). The order of
// records with equal starts is left unspecified. When `table` is one of the
// tables of LocationTables, also remakes that table's index from the sorted
// rows: whoever fills a table and sorts it, as the loader does, gets its
// index with it. A table changed after its sort must be sorted again before
// lookups; one whose storage or size changed is searched without its index
// until then. The table must hold fewer than 2^32 rows.
void SortTable(std::vector<ProvinceRange>& table);
void SortTable(std::vector<CityRange>& table);
