// The address lists the lookups run over, made with fixed seeds so that every
// run, and the test that checks the index against a plain search
// (tests/host/loaded_index_test.cpp), looks up the same addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/text.h"

namespace address_lists {

constexpr std::size_t kSize = 1'000'000;
constexpr std::uint64_t kUniformSeed = 20240501;
constexpr std::uint64_t kRowsSeed = 20240502;

// `count` addresses drawn uniformly from the whole IPv4 space.
inline std::vector<std::string> Uniform(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::uint32_t> address;
  std::vector<std::string> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    addresses.push_back(test_support::DottedText(address(random)));
  return addresses;
}

// `count` addresses drawn from the rows of a table sorted by start (any
// records with signed `start` and `end`): a row picked uniformly, then an
// address uniformly inside it. Rows whose end is below their start hold
// nothing and are never picked.
template <typename Row>
std::vector<std::string> InRows(const std::vector<Row>& table, std::size_t count,
                                std::uint64_t seed) {
  std::vector<const Row*> rows;
  for (const Row& row : table) {
    if (row.start <= row.end) rows.push_back(&row);
  }
  std::vector<std::string> addresses;
  if (rows.empty()) return addresses;
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick_row(0, rows.size() - 1);
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Row& row = *rows[pick_row(random)];
    const auto first = static_cast<std::uint32_t>(row.start);
    const std::uint32_t span = static_cast<std::uint32_t>(row.end) - first;
    std::uniform_int_distribution<std::uint32_t> offset(0, span);
    addresses.push_back(test_support::DottedText(first + offset(random)));
  }
  return addresses;
}

}  // namespace address_lists
