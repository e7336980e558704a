// Filling the tables from the texts embedded in the library.
#pragma once

#include "platform/platform.h"

// Resource ids of the two embedded range texts, of the type "TXT".
constexpr int kProvinceTextId = 101;
constexpr int kCityTextId = 103;

// The library's own module handle, through which its embedded texts are
// found. Set once by the entry function at process attach, just before the
// tables are loaded; never cleared.
extern HMODULE g_module;

// Reads the province text into ProvinceTable and sorts it, then the city text
// into CityTable and sorts that, then indexes both for the lookups. A text
// that cannot be found leaves its table untouched; nothing is reported. Called once, at process
// attach, with both tables empty. Requires g_module to be set.
void LoadLocationTables();
