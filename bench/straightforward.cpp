/*
 * Implements the baseline lookup. Load splits a range text into lines and tab-separated fields,
 * turns the first two fields into signed addresses and sorts the rows by start. Find
 * binary-searches that order with the same ByStart comparison, and SearchProvince and SearchCity
 * answer from the row it returns. Find needs a table that Load sorted.
 */
#include "straightforward.h"

#include <arpa/inet.h>

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <locale>

#include "lookup/lookup.h"

namespace straightforward {

namespace {

bool ByStart(const Row& a, const Row& b) { return a.start < b.start; }

}  // namespace

std::int32_t Address(const std::string& text) {
  return static_cast<std::int32_t>(ntohl(inet_addr(text.c_str())));
}

Table Load(const std::string& text, std::size_t fields) {
  std::vector<std::string> lines;
  // Runs of CR and LF are merged, so CRLF endings and blank lines do not add empty lines.
  boost::algorithm::split(lines, text, boost::algorithm::is_any_of("\r\n"),
                          boost::algorithm::token_compress_on);
  const std::locale& classic = std::locale::classic();
  Table table;
  std::vector<std::string> parts;
  for (std::string& line : lines) {
    boost::algorithm::trim(line, classic);
    if (line.size() < 2) continue;
    // Empty fields are kept, so "a\tb\tc\t\te" still has five parts.
    boost::algorithm::split(parts, line, boost::algorithm::is_any_of("\t"),
                            boost::algorithm::token_compress_off);
    if (parts.size() != fields) continue;
    Row row;
    row.start = Address(parts[0]);
    row.end = Address(parts[1]);
    // The province is the last field; the city is the fourth, and only in five-field texts.
    row.province = parts[fields - 1];
    if (fields == 5) row.city = parts[3];
    table.push_back(row);
  }
  std::sort(table.begin(), table.end(), ByStart);
  return table;
}

const Row* Find(const Table& table, const std::string& address) {
  Row key;
  key.start = Address(address);
  // Finds the first row starting above the address; the row before it is the last one starting at
  // or below.
  const auto after = std::upper_bound(table.begin(), table.end(), key, ByStart);
  if (after == table.begin()) return nullptr;
  const Row& candidate = *(after - 1);
  // With rows 10..20 and 30..40, address 25 picks row 10..20, lies above its end, and gives null.
  return key.start <= candidate.end ? &candidate : nullptr;
}

std::string SearchProvince(const Table& table, const std::string& address) {
  const Row* row = Find(table, address);
  return row != nullptr ? row->province : std::string(kOverseasName);
}

void SearchCity(const Table& table, const std::string& address, std::string& province,
                std::string& city) {
  const Row* row = Find(table, address);
  // On a miss, the outputs keep whatever they held.
  if (row == nullptr) return;
  province = row->province;
  city = row->city;
}

}  // namespace straightforward
