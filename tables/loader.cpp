#include "tables/loader.h"

#include <string>

#include "tables/location_tables.h"
#include "tables/range_text.h"

HMODULE g_module = nullptr;

namespace {

// Copies the embedded text with the given id into `text`. Returns false when
// the text is missing; its bytes are taken by the recorded size, never by
// searching for a terminating zero.
bool ReadEmbeddedText(int id, std::string& text) {
  const HRSRC found = FindResourceW(g_module, MAKEINTRESOURCEW(id), L"txt");
  if (found == nullptr) return false;
  const HGLOBAL loaded = LoadResource(g_module, found);
  if (loaded == nullptr) return false;
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return false;
  text.assign(static_cast<const char*>(bytes), SizeofResource(g_module, found));
  return true;
}

}  // namespace

void LoadLocationTables() {
  // Each text lives only while its own table is filled.
  if (std::string text; ReadEmbeddedText(ProvinceTextId, text)) {
    AppendProvinceRows(text, LocationTables.ProvinceTable);
    SortTable(LocationTables.ProvinceTable);
  }
  if (std::string text; ReadEmbeddedText(CityTextId, text)) {
    AppendCityRows(text, LocationTables.CityTable);
    SortTable(LocationTables.CityTable);
  }
}
