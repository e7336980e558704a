// The C interface's entry function: at load it builds the answers every call
// reads, from its own copy of the embedded range texts, and keeps nothing
// else. The platform calls it before the load returns to the host.
#include <iconv.h>

#include <string_view>
#include <vector>

#include "capi/answers.h"
#include "platform/platform.h"
#include "tables/loader.h"
#include "tables/location_tables.h"
#include "tables/range_text.h"

// Constructed before the platform calls the entry function that fills it, and
// so destroyed after the entry function's detach call.
VANTELRIC_CONSTRUCT_BEFORE_ATTACH AnswerStore g_answers;

AnswerStore::~AnswerStore() {
  if (TeardownMayFree()) tables.~AnswerTables();
}

namespace {

// The bytes of the embedded text with the given id, where they lie in the
// image; empty when the text is missing.
std::string_view EmbeddedText(HMODULE module, int id) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"txt");
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  const std::size_t size = SizeofResource(module, found);
  PrepareToRead(bytes, size);
  return std::string_view(static_cast<const char*>(bytes), size);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  // The tables as the library's loader builds them, read and sorted by the
  // same functions; they are dropped once the answers are made from them.
  std::vector<ProvinceRange> provinces;
  AppendProvinceRowsInPlace(EmbeddedText(module, kProvinceTextId), provinces);
  SortTable(provinces);
  std::vector<CityRange> cities;
  AppendCityRowsInPlace(EmbeddedText(module, kCityTextId), cities);
  SortTable(cities);
  // Some minimal systems leave out iconv's GBK module: UTF-8 answers are
  // then missing, and the calls that ask for them say so.
  const iconv_t to_utf8 = iconv_open("UTF-8", "GBK");
  g_answers.tables = BuildAnswerTables(provinces, cities, to_utf8);
  if (to_utf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(to_utf8);
  return TRUE;
}
