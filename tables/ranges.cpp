/*
 * Builds one range record from text: each maker fills a default-made record, converting start
 * before end through AddressFromText and copying the names whole, with no check that start is at
 * most end.
 */
#include "tables/ranges.h"

ProvinceRange MakeProvinceRange(const std::string& startText, const std::string& endText,
                                const std::string& province) {
  ProvinceRange range;
  range.start = AddressFromText(startText);
  range.end = AddressFromText(endText);
  range.province = province;
  return range;
}

CityRange MakeCityRange(const std::string& startText, const std::string& endText,
                        const std::string& province, const std::string& city) {
  CityRange range;
  range.start = AddressFromText(startText);
  range.end = AddressFromText(endText);
  range.province = province;
  range.city = city;
  return range;
}
