// The shipped tables as the loader builds them at attach, with their index:
// for every address of the benchmark's two lists (bench/address_lists.h, the
// same seeds), and for the first, last, one-below and one-above address of
// every row of both tables, LookupProvince and LookupCity answer exactly what
// the independent reading of the rule over the same tables answers. And
// lookups allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench/address_lists.h"
#include "lookup/lookup.h"
#include "tables/location_tables.h"
#include "tests/support/dotted_quad_readers.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

// Every allocation through operator new in this program is counted, so that
// a test can tell whether a stretch of code allocated. Each form that a
// sanitizer runtime would otherwise supply is replaced, so that memory always
// goes back the way it came (std::stable_sort takes its buffer with the
// nothrow form).
namespace {
std::size_t allocations = 0;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  if (void* memory = operator new(size, std::nothrow)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using reference::kOverseas;

template <typename Range>
void AddRowEdges(const std::vector<Range>& table, std::vector<std::string>& addresses) {
  for (const std::int32_t key : reference::RowEdges(table)) {
    addresses.push_back(test_support::DottedText(static_cast<std::uint32_t>(key)));
  }
}

std::vector<std::string> AllAddresses() {
  std::vector<std::string> addresses =
      address_lists::Uniform(address_lists::kSize, address_lists::kUniformSeed);
  const std::vector<std::string> in_rows = address_lists::InRows(
      LocationTables.CityTable, address_lists::kSize, address_lists::kRowsSeed);
  addresses.insert(addresses.end(), in_rows.begin(), in_rows.end());
  AddRowEdges(LocationTables.ProvinceTable, addresses);
  AddRowEdges(LocationTables.CityTable, addresses);
  return addresses;
}

TEST(LoadedIndex, IsMadeOfBothTablesInSixteenBitEntries) {
  ASSERT_FALSE(LocationTables.ProvinceTable.empty());
  ASSERT_FALSE(LocationTables.CityTable.empty());
  // Every distinct pair of answers of the shipped tables, a few hundred.
  EXPECT_GT(LocationTables.index.answers.size(), 100U);
  // The entries that keep the map at about 2.6 MiB.
  EXPECT_FALSE(LocationTables.index.ids.narrow.empty());
  EXPECT_TRUE(LocationTables.index.ids.wide.empty());
}

TEST(LoadedIndex, AnswersAsTheRuleSaysForBothListsAndEveryRowEdge) {
  const std::vector<std::string> addresses = AllAddresses();
  std::vector<std::int32_t> keys;
  for (const std::string& address : addresses) keys.push_back(reference::Address(address));
  const auto province_rows = reference::Holders(LocationTables.ProvinceTable, keys);
  const auto city_rows = reference::Holders(LocationTables.CityTable, keys);
  test_support::ForEachDottedQuadReader([&] {
    std::size_t differ = 0;
    std::size_t hits = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::string& address = addresses[i];
      const ProvinceRange* province_row = province_rows[i];
      const CityRange* city_row = city_rows[i];
      const std::string expected_province = province_row ? province_row->province : kOverseas;
      std::string province = "-";
      std::string city = "-";
      LookupCity(address, province, city);
      const bool same = LookupProvince(address) == expected_province &&
                        province == (city_row ? city_row->province : "-") &&
                        city == (city_row ? city_row->city : "-");
      hits += city_row != nullptr ? 1 : 0;
      if (!same && ++differ <= 20) ADD_FAILURE() << "address " << address << " differs";
    }
    EXPECT_EQ(differ, 0U) << "of " << addresses.size() << " addresses";
    // The lists reach the rows: at least the million drawn from them hit.
    EXPECT_GE(hits, address_lists::kSize);
  });
}

TEST(LoadedIndex, LookupsAllocateNothing) {
  std::vector<std::string> addresses =
      address_lists::InRows(LocationTables.CityTable, 10000, address_lists::kRowsSeed);
  const std::vector<std::string> misses =
      address_lists::Uniform(10000, address_lists::kUniformSeed);
  addresses.insert(addresses.end(), misses.begin(), misses.end());
  addresses.push_back("not an address");
  std::string province;
  std::string city;
  std::size_t size_sum = 0;
  const std::size_t before = allocations;
  for (const std::string& address : addresses) {
    LookupCity(address, province, city);
    size_sum += LookupProvince(address).size() + province.size() + city.size();
  }
  EXPECT_EQ(allocations - before, 0U);
  EXPECT_GT(size_sum, 0U);
}

}  // namespace
