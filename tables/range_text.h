// Cutting a range text into rows.
//
// A range text is GBK bytes, one row per line. Any run of CR and LF bytes ends
// a line, so blank lines vanish; white space (TAB, LF, VT, FF, CR, space) is
// trimmed from both ends of each line; a line shorter than 2 bytes after that
// is skipped. The rest is cut into fields at every single TAB (two TABs give
// an empty field between them) and the fields are not trimmed. Nothing else
// about a row is checked: the count field is never read, an address that does
// not convert becomes -1, and an empty name stays empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables/ranges.h"

// Appends one record per line with exactly 4 fields (start, end, count,
// province) to `table`, in text order. Other lines are skipped. Leaves the
// table's storage at most one record larger than its rows.
void AppendProvinceRows(const std::string& text, std::vector<ProvinceRange>& table);

// Appends one record per line with exactly 5 fields (start, end, count, city,
// province) to `table`, in text order. Other lines are skipped. Leaves the
// table's storage at most one record larger than its rows.
void AppendCityRows(const std::string& text, std::vector<CityRange>& table);

// The same for text read where it lies, such as the bytes embedded in the
// library, without a copy into a std::string.
void AppendProvinceRowsInPlace(std::string_view text, std::vector<ProvinceRange>& table);
void AppendCityRowsInPlace(std::string_view text, std::vector<CityRange>& table);
