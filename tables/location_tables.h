// The two process-wide range tables, and the index that the lookups search.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/interval_map.h"
#include "tables/ranges.h"

// The most bytes of a name held in a PackedName: what a string of the
// standard library the library is built with holds without a heap block.
inline constexpr std::size_t kPackedNameRoom = 15;

// One name laid out to be copied in one move of fixed size: its bytes, then
// zeros up to kPackedNameRoom, then its size. A longer name has the size
// kLongName and is copied from the index's whole names instead.
struct PackedName {
  std::array<char, kPackedNameRoom> bytes{};
  std::uint8_t size = 0;
};
inline constexpr std::uint8_t kLongName = 0xFF;

// `name` laid out as a PackedName; a name longer than kPackedNameRoom gets
// only the size kLongName.
constexpr PackedName PackName(std::string_view name) {
  PackedName packed;
  if (name.size() > kPackedNameRoom) {
    packed.size = kLongName;
    return packed;
  }
  std::copy(name.begin(), name.end(), packed.bytes.begin());
  packed.size = static_cast<std::uint8_t>(name.size());
  return packed;
}

// What an address answers from each table: the ProvinceTable row that holds
// it and the CityTable row that holds it, by the rule of the lookups (the last
// row whose start is not above the address, when the address is not above
// its end), each when there is one, by their names.
struct IndexedAnswer {
  PackedName province;       // of the ProvinceTable row
  PackedName city_province;  // of the CityTable row
  PackedName city;           // of the CityTable row
  bool province_found = false;
  bool city_found = false;
};

// The same names whole, for those longer than kPackedNameRoom.
struct WholeNames {
  std::string province;
  std::string city_province;
  std::string city;
};

// All that a lookup reads: made from both tables by IndexLocationTables and
// owning everything, so that no lookup reads a table's records. A table
// changed after it was made is not seen until it is made again.
struct LocationIndex {
  // Every address to the id of its answer. Neighbouring addresses with the
  // same answers from both tables share an id.
  IntervalMap ids;
  // By id. Id 0 is the answer of an address that no row of either table
  // holds; an index never made (whose map answers 0 everywhere) has none.
  std::vector<IndexedAnswer> answers;
  std::vector<WholeNames> whole_names;
};

// Owns both tables, and their index, for as long as the library is loaded.
// The loader fills each table in text order and sorts it once, then indexes
// both, during process attach; after that nothing writes them and any number
// of threads may read them.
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
  union {
    LocationIndex index;
  };

  // Both tables and the index empty: every address answers nothing.
  constexpr LocationTableStore() : ProvinceTable(), CityTable(), index() {}
  LocationTableStore(const LocationTableStore&) = delete;
  LocationTableStore& operator=(const LocationTableStore&) = delete;

  // Teardown, when it may free: the province records go first, then the
  // index, then the city table whole, then the province table's storage.
  ~LocationTableStore();
};

extern LocationTableStore LocationTables;

// Sorts a table in place into range order (signed start alone). The order of
// records with equal starts is left unspecified.
void SortTable(std::vector<ProvinceRange>& table);
void SortTable(std::vector<CityRange>& table);

// Makes the index of two tables, each sorted by SortTable. Each table may
// hold at most 2^29 rows. Allocates.
LocationIndex BuildLocationIndex(const std::vector<ProvinceRange>& provinces,
                                 const std::vector<CityRange>& cities);

// Makes LocationTables.index from its two tables, each sorted by SortTable:
// what the loader does once it has filled and sorted both, and whoever fills
// them otherwise must do before looking up.
void IndexLocationTables();

// The answer for `key` in `index`, and its id (for its whole names).
inline const IndexedAnswer& FindAnswer(const LocationIndex& index, Address key,
                                       IntervalPayload& id) {
  static constexpr IndexedAnswer kNothingFound{};
  id = Lookup(index.ids, key);
  // A map made with its answers gives only their ids; one never made gives
  // 0 everywhere, and has none.
  return index.answers.empty() ? kNothingFound : index.answers[id];
}
