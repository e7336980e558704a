/*
 * Builds lists of dotted IPv4 address texts for the lookups, either drawn uniformly over the whole
 * 32-bit space or drawn inside the usable rows of a straightforward table. Each list comes from an
 * mt19937_64 seeded by the caller, so the same seed and count always give the same list.
 */
#include "address_lists.h"

#include <random>

std::string DottedText(std::uint32_t host_order) {
  return std::to_string(host_order >> 24) + '.' + std::to_string((host_order >> 16) & 0xFF) + '.' +
         std::to_string((host_order >> 8) & 0xFF) + '.' + std::to_string(host_order & 0xFF);
}

std::vector<std::string> UniformAddresses(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  // A default-constructed distribution spans 0 to the largest uint32_t, so every IPv4 address is
  // equally likely.
  std::uniform_int_distribution<std::uint32_t> address;
  std::vector<std::string> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) addresses.push_back(DottedText(address(random)));
  return addresses;
}

std::vector<std::string> AddressesInRows(const straightforward::Table& table, std::size_t count,
                                         std::uint64_t seed) {
  std::vector<const straightforward::Row*> rows;
  for (const straightforward::Row& row : table) {
    // Rows whose end is below their start hold no address, and their span would not fit the offset
    // distribution, so they are never kept.
    if (row.start <= row.end) rows.push_back(&row);
  }
  std::vector<std::string> addresses;
  // With no usable row the list is empty, whatever `count` asks for.
  if (rows.empty()) return addresses;
  std::mt19937_64 random(seed);
  // Each row is equally likely whatever its size, so small ranges are drawn as often as large
  // ones.
  std::uniform_int_distribution<std::size_t> pick_row(0, rows.size() - 1);
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const straightforward::Row& row = *rows[pick_row(random)];
    const auto first = static_cast<std::uint32_t>(row.start);
    const std::uint32_t span = static_cast<std::uint32_t>(row.end) - first;
    // The bounds are inclusive, so offsets run 0..255 in that example and the row's end can be
    // drawn too.
    std::uniform_int_distribution<std::uint32_t> offset(0, span);
    addresses.push_back(DottedText(first + offset(random)));
  }
  return addresses;
}
