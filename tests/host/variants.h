// The builds of the library that the host suites run against: the shipped
// library and the variants built without a text. The build names their files
// and the data files they were built from.
#pragma once

#include <ostream>
#include <string>

namespace host {

struct Variant {
  const char* name;
  // Its path; on Windows its file name, found in the test program's folder.
  const char* library;
  // The texts it embeds; "" for a text left out.
  const char* province_text;
  const char* city_text;
};

inline const Variant kVariants[] = {
    {"shipped", VANTELRIC_LIBRARY, VANTELRIC_PROVINCE_TEXT, VANTELRIC_CITY_TEXT},
    {"no_province", VANTELRIC_NO_PROVINCE_LIBRARY, "", VANTELRIC_CITY_TEXT},
    {"no_texts", VANTELRIC_NO_TEXTS_LIBRARY, "", ""},
};

// Names the variant in GoogleTest's messages.
inline void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

inline std::string VariantName(const Variant& variant) { return variant.name; }

}  // namespace host
