// What the C interface answers with: for every address, in one search, the
// region as SearchProvince answers it from the province table and the city
// as SearchCity answers it from the city table. Each distinct pair of answers
// has an id, and its names are ready in GBK and in UTF-8. Built once, when
// the library loads, from the tables the library's own loader would build;
// only read afterwards, by any number of threads.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <vector>

#include "tables/interval_map.h"
#include "tables/ranges.h"
#include "vantelric_c.h"

// One distinct answer in one encoding: what a call hands out, with the sizes
// of its two names (without their terminating zeros), which the calls that
// copy a name need.
struct AnswerEntry {
  vantelric_answer answer{};
  std::uint32_t region_size = 0;
  std::uint32_t city_size = 0;
};

// The id of the answer to a text that is not an address: empty names, both
// results VANTELRIC_NOT_AN_ADDRESS.
inline constexpr IntervalPayload kNotAnAddressId = 0;

// The largest id: the header promises ids below 65,536.
inline constexpr IntervalPayload kLargestAnswerId = 0xFFFF;

struct AnswerTables {
  // Every address to the id of its answer.
  IntervalMap ids;
  // By encoding (VANTELRIC_UTF8, VANTELRIC_GBK), then by id, the answers.
  // The UTF-8 ones are missing (the vector is empty) when the system could
  // not convert GBK.
  std::vector<AnswerEntry> entries[2];
  // Every name, zero-terminated, in both encodings: what the answers point
  // into. Its storage never moves, also when the tables are moved.
  std::vector<char> names;
};

// Builds the tables from a province table and a city table, each sorted by
// SortTable: from the library's own index of them (BuildLocationIndex), whose
// map is kept with its answers numbered anew, coarser, as this interface
// tells them apart. `to_utf8` is a descriptor of iconv_open("UTF-8", "GBK"),
// or (iconv_t)-1 when the system has none. Throws std::length_error when
// the tables give more distinct answers than an id numbers (65,535 besides
// "not an address"), which would take texts with thousands of distinct
// regions and cities; and std::bad_alloc.
AnswerTables BuildAnswerTables(const std::vector<ProvinceRange>& provinces,
                               const std::vector<CityRange>& cities, iconv_t to_utf8);
