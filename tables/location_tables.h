// The two process-wide range tables.
#pragma once

#include <vector>

#include "tables/ranges.h"

// Owns both tables for as long as the library is loaded. The loader fills
// each table in text order and sorts it once, during process attach; after
// that nothing writes them and any number of threads may read them.
struct LocationTableStore {
  std::vector<ProvinceRange> ProvinceTable;
  std::vector<CityRange> CityTable;

  LocationTableStore() = default;
  LocationTableStore(const LocationTableStore&) = delete;
  LocationTableStore& operator=(const LocationTableStore&) = delete;

  // Teardown at unload: the province records go first, then the city table
  // whole, then the province table's storage.
  ~LocationTableStore();
};

extern LocationTableStore LocationTables;

// Sorts a table in place into range order (signed start alone). The order of
// records with equal starts is left unspecified.
void SortTable(std::vector<ProvinceRange>& table);
void SortTable(std::vector<CityRange>& table);
