#include "lookup/lookup.h"

#include <cstring>

#include "tables/location_tables.h"

namespace {

constexpr PackedName kOverseasPacked = PackName(kOverseasName);
static_assert(kOverseasPacked.size != kLongName);

// Makes `out` hold the name. A packed name is moved in as its fixed
// kPackedNameRoom bytes, which the string holds without a heap block, and its
// size then set: one move of the same size whatever the name. A longer name
// is copied from `whole`, which is read only then.
//
// The fixed move needs resize_and_overwrite, and a standard library whose
// strings hold kPackedNameRoom bytes without a heap block (libstdc++: 15), so
// that the string is never given another block; elsewhere the name is
// assigned as usual.
template <typename Whole>
void CopyName(const PackedName& name, Whole whole, std::string& out) {
  if (name.size == kLongName) {
    out = whole();
    return;
  }
#if defined(__GLIBCXX__) && defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(kPackedNameRoom, [&name](char* bytes, std::size_t) {
    std::memcpy(bytes, name.bytes.data(), kPackedNameRoom);
    return std::size_t{name.size};
  });
#else
  out.assign(name.bytes.data(), name.size);
#endif
}

}  // namespace

std::string LookupProvince(const std::string& address) {
  const LocationIndex& index = LocationTables.index;
  IntervalPayload id = 0;
  const IndexedAnswer& answer = FindAnswer(index, AddressFromText(address), id);
  std::string province;
  CopyName(
      answer.province_found ? answer.province : kOverseasPacked,
      [&]() -> const std::string& { return index.whole_names[id].province; }, province);
  return province;
}

void LookupCity(const std::string& address, std::string& province, std::string& city) {
  const LocationIndex& index = LocationTables.index;
  IntervalPayload id = 0;
  const IndexedAnswer& answer = FindAnswer(index, AddressFromText(address), id);
  if (!answer.city_found) return;
  CopyName(
      answer.city_province,
      [&]() -> const std::string& { return index.whole_names[id].city_province; }, province);
  CopyName(
      answer.city, [&]() -> const std::string& { return index.whole_names[id].city; }, city);
}
