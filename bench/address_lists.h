// The address lists the lookups run over, made with fixed seeds so that every
// run looks up the same addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "straightforward.h"

// Dotted decimal text of a host-order address.
std::string DottedText(std::uint32_t host_order);

// `count` addresses drawn uniformly from the whole IPv4 space.
std::vector<std::string> UniformAddresses(std::size_t count, std::uint64_t seed);

// `count` addresses drawn from the rows of `table`: a row picked uniformly,
// then an address uniformly inside it. Rows whose end is below their start
// (signed) hold nothing and are never picked.
std::vector<std::string> AddressesInRows(const straightforward::Table& table, std::size_t count,
                                         std::uint64_t seed);
