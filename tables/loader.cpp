#include "tables/loader.h"

#include <string_view>

#include "tables/location_tables.h"
#include "tables/range_text.h"

HMODULE g_module = nullptr;

namespace {

// Finds the embedded text with the given id and points `text` at its bytes,
// which stay where they are, in the library's image, for as long as it is
// loaded. Returns false when the text is missing; its bytes are taken by the
// recorded size, never by searching for a terminating zero.
bool FindEmbeddedText(int id, std::string_view& text) {
  const HRSRC found = FindResourceW(g_module, MAKEINTRESOURCEW(id), L"txt");
  if (found == nullptr) return false;
  const HGLOBAL loaded = LoadResource(g_module, found);
  if (loaded == nullptr) return false;
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return false;
  text = std::string_view(static_cast<const char*>(bytes), SizeofResource(g_module, found));
  PrepareToRead(text.data(), text.size());
  return true;
}

}  // namespace

void LoadLocationTables() {
  // The texts are read in place: a copy would cost as much fresh memory as
  // they are long, for nothing.
  if (std::string_view text; FindEmbeddedText(kProvinceTextId, text)) {
    AppendProvinceRowsInPlace(text, LocationTables.ProvinceTable);
    SortTable(LocationTables.ProvinceTable);
  }
  if (std::string_view text; FindEmbeddedText(kCityTextId, text)) {
    AppendCityRowsInPlace(text, LocationTables.CityTable);
    SortTable(LocationTables.CityTable);
  }
  IndexLocationTables();
}
