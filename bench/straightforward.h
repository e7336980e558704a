// The straightforward form of what the library does, the baseline that every
// ratio of the benchmark is taken against: the texts cut into a copy per line
// and per field, one std::vector of records sorted with std::sort, and a
// lookup by inet_addr and std::upper_bound. Written apart from the library so
// that the library's own changes never move the baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace straightforward {

struct Row {
  std::int32_t start = 0;
  std::int32_t end = 0;  // inclusive
  std::string province;
  std::string city;  // empty in a province table
};

using Table = std::vector<Row>;

// Cuts a range text by the library's rules into rows of exactly `fields`
// fields (4: province text, 5: city text) and sorts them by signed start.
Table Load(const std::string& text, std::size_t fields);

// ntohl(inet_addr(text)) as a signed value.
std::int32_t Address(const std::string& text);

// The row that holds `address` (the last row starting at or below it, if the
// address is not above its end), or null.
const Row* Find(const Table& table, const std::string& address);

// SearchProvince and SearchCity on a table of this form.
std::string SearchProvince(const Table& table, const std::string& address);
void SearchCity(const Table& table, const std::string& address, std::string& province,
                std::string& city);

}  // namespace straightforward
