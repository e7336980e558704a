#include "tables/range_text.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstddef>
#include <locale>

namespace {

constexpr std::size_t kShortestLine = 2;
constexpr std::size_t kProvinceFields = 4;
constexpr std::size_t kCityFields = 5;

// Calls `take_fields` with the fields of every line long enough to be a row.
template <typename TakeFields>
void ForEachLineFields(const std::string& text, TakeFields take_fields) {
  std::vector<std::string> lines;
  boost::algorithm::split(lines, text, boost::algorithm::is_any_of("\r\n"),
                          boost::algorithm::token_compress_on);
  // The classic locale's white space: bytes of GBK names (0x80 and up) never
  // count, whatever locale the host process has set.
  const std::locale& classic = std::locale::classic();
  std::vector<std::string> fields;
  for (std::string& line : lines) {
    boost::algorithm::trim(line, classic);
    if (line.size() < kShortestLine) continue;
    boost::algorithm::split(fields, line, boost::algorithm::is_any_of("\t"),
                            boost::algorithm::token_compress_off);
    take_fields(fields);
  }
}

}  // namespace

void AppendProvinceRows(const std::string& text, std::vector<ProvinceRange>& table) {
  ForEachLineFields(text, [&table](const std::vector<std::string>& fields) {
    if (fields.size() != kProvinceFields) return;
    table.push_back(MakeProvinceRange(fields[0], fields[1], fields[3]));
  });
}

void AppendCityRows(const std::string& text, std::vector<CityRange>& table) {
  ForEachLineFields(text, [&table](const std::vector<std::string>& fields) {
    if (fields.size() != kCityFields) return;
    table.push_back(MakeCityRange(fields[0], fields[1], fields[4], fields[3]));
  });
}
