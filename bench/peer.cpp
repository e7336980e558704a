/*
 * Answers SearchProvince and SearchCity from a libmaxminddb database opened memory-mapped. Fetch
 * looks up the address text, then copies the province field and, when asked, the city field. Both
 * fields must be stored as bytes. On a miss or a missing field, SearchProvince returns
 * kOverseasName and SearchCity leaves its outputs unchanged.
 */
#include "peer.h"

#include "lookup/lookup.h"

namespace {

// Copies one bytes field of a record into `out`; false if it is missing.
bool CopyField(MMDB_entry_s* entry, const char* name, std::string& out) {
  MMDB_entry_data_s data{};
  if (MMDB_get_value(entry, &data, name, nullptr) != MMDB_SUCCESS) return false;
  // A field stored with any other type, such as a UTF-8 string, counts as missing.
  if (!data.has_data || data.type != MMDB_DATA_TYPE_BYTES) return false;
  out.assign(reinterpret_cast<const char*>(data.bytes), data.data_size);
  return true;
}

}  // namespace

MaxMindPeer::MaxMindPeer(const std::string& path) {
  // `open_` decides whether the destructor closes the database.
  open_ = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db_) == MMDB_SUCCESS;
}

MaxMindPeer::~MaxMindPeer() {
  if (open_) MMDB_close(&db_);
}

bool MaxMindPeer::Fetch(const std::string& address, std::string* province,
                        std::string* city) const {
  int gai_error = 0;
  int mmdb_error = 0;
  // MMDB_lookup_string takes a non-const database but only reads it.
  MMDB_lookup_result_s result =
      MMDB_lookup_string(const_cast<MMDB_s*>(&db_), address.c_str(), &gai_error, &mmdb_error);
  // Failing to parse the text, a lookup error and an address that no record covers all count as a
  // miss.
  if (gai_error != 0 || mmdb_error != MMDB_SUCCESS || !result.found_entry) return false;
  std::string found_province;
  // The province goes into a local and is stored only after the city is found, so a partial record
  // writes nothing.
  if (!CopyField(&result.entry, "province", found_province)) return false;
  if (city != nullptr && !CopyField(&result.entry, "city", *city)) return false;
  *province = found_province;
  return true;
}

std::string MaxMindPeer::SearchProvince(const std::string& address) const {
  std::string province;
  if (!Fetch(address, &province, nullptr)) return kOverseasName;
  return province;
}

void MaxMindPeer::SearchCity(const std::string& address, std::string& province,
                             std::string& city) const {
  std::string found_city;
  std::string found_province;
  // The outputs are assigned only when both fields were found.
  if (!Fetch(address, &found_province, &found_city)) return;
  province = found_province;
  city = found_city;
}
