#include "tables/location_tables.h"

#include <algorithm>

#include "platform/platform.h"

// Constructed before the platform calls the entry function that fills it, and
// so destroyed after the entry function's detach call.
VANTELRIC_CONSTRUCT_BEFORE_ATTACH LocationTableStore LocationTables;

LocationTableStore::~LocationTableStore() {
  ProvinceTable.clear();
  // The members are then destroyed in reverse order: CityTable, ProvinceTable.
}

void SortTable(std::vector<ProvinceRange>& table) { std::sort(table.begin(), table.end()); }

void SortTable(std::vector<CityRange>& table) { std::sort(table.begin(), table.end()); }
