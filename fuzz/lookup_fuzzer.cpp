// The lookup over arbitrary tables and address texts. LookupProvince and
// LookupCity must answer what a look at every row of the same sorted table
// gives by the rule: the last row whose start is not above the key holds it
// unless the key is above its end. A province miss answers the overseas name;
// a city miss writes neither output, also when the outputs alias each other
// or the address. The tables are sorted and indexed as the loader does;
// names run to lengths past a string's inline room now and then; the
// addresses are read with the reader of the plain form that the input picks.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "lookup/lookup.h"
#include "tables/location_tables.h"
#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace {

// Rows and keys cluster around these addresses, so that overlaps, equal
// starts, rows across 128.0.0.0 and both ends of the signed order are common.
constexpr std::uint32_t kAnchors[] = {0x00000000U, 0x3A43A000U, 0x7FFFFF00U, 0x80000000U,
                                      0xFFFFFF00U};

std::uint32_t NearAnchor(FuzzedDataProvider& in) {
  const std::uint32_t anchor = kAnchors[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
  return anchor + in.ConsumeIntegralInRange<std::uint32_t>(0, 0x1FF) - 0x100;  // wraps around
}

// The text of a row's start or end: mostly dotted text, now and then any bytes.
std::string RowAddressText(FuzzedDataProvider& in, std::uint32_t value) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeRandomLengthString(20);
  return test_support::DottedText(value);
}

// A key's text: near the anchors, at or next to a row's start or end, any
// value, or any bytes (empty, spaces, zero bytes, non-ASCII, other forms).
std::string KeyText(FuzzedDataProvider& in, const std::vector<ProvinceRange>& rows) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return test_support::DottedText(NearAnchor(in));
    case 1:
      if (!rows.empty()) {
        const ProvinceRange& row = rows[in.ConsumeIntegralInRange<std::size_t>(0, rows.size() - 1)];
        const auto base = static_cast<std::uint32_t>(in.ConsumeBool() ? row.start : row.end);
        return test_support::DottedText(base + in.ConsumeIntegralInRange<std::uint32_t>(0, 2) - 1);
      }
      return test_support::DottedText(in.ConsumeIntegral<std::uint32_t>());
    case 2:
      return test_support::DottedText(in.ConsumeIntegral<std::uint32_t>());
    default:
      return in.ConsumeRandomLengthString(40);
  }
}

void BuildTables(FuzzedDataProvider& in) {
  std::vector<ProvinceRange>& provinces = LocationTables.ProvinceTable;
  std::vector<CityRange>& cities = LocationTables.CityTable;
  provinces.clear();
  cities.clear();
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 48);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t start =
        in.ConsumeBool() ? NearAnchor(in) : in.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t length = in.ConsumeIntegralInRange<std::uint32_t>(0, 0x100);
    std::uint32_t end = start + length;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        end = start - 1 - length;  // end below start
        break;
      case 1:
        end = in.ConsumeIntegral<std::uint32_t>();
        break;
      default:
        break;
    }
    const std::string start_text = RowAddressText(in, start);
    const std::string end_text = RowAddressText(in, end);
    // Names unique per row, so that any wrong row shows; now and then
    // longer than a string holds without a heap block.
    std::string name = std::to_string(i);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      name += std::string(in.ConsumeIntegralInRange<std::size_t>(10, 20), '-');
    }
    provinces.push_back(MakeProvinceRange(start_text, end_text, "p" + name));
    // The city table gets its own ends now and then.
    const std::string city_end =
        in.ConsumeIntegralInRange<int>(0, 3) == 0
            ? test_support::DottedText(start + in.ConsumeIntegral<std::uint8_t>())
            : end_text;
    cities.push_back(MakeCityRange(start_text, city_end, "P" + name, "c" + name));
  }
  SortTable(provinces);
  SortTable(cities);
  IndexLocationTables();
  auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  if (!std::is_sorted(provinces.begin(), provinces.end(), by_start) ||
      !std::is_sorted(cities.begin(), cities.end(), by_start)) {
    FailCheck("SortTable left rows out of signed start order", std::string(), "");
  }
}

void CheckProvince(const std::string& text) {
  const ProvinceRange* holder =
      reference::Holder(LocationTables.ProvinceTable, reference::Address(text));
  const std::string expected = holder != nullptr ? holder->province : std::string(kOverseasName);
  const std::string answer = LookupProvince(text);
  if (answer != expected) {
    FailCheck("LookupProvince differs from the scan of every row", text,
              "key " + std::to_string(reference::Address(text)) + ": got " +
                  test_support::Escaped(answer) + ", the scan gives " +
                  test_support::Escaped(expected));
  }
}

// How the outputs of a city lookup are passed.
enum class Outputs { kSeparate, kAddressIsProvince, kOneStringForBoth };

void CheckCity(const std::string& text, Outputs outputs) {
  const CityRange* holder = reference::Holder(LocationTables.CityTable, reference::Address(text));
  std::string province = "unset province";
  std::string city = "unset city";
  std::string expected_province = holder != nullptr ? holder->province : province;
  std::string expected_city = holder != nullptr ? holder->city : city;
  switch (outputs) {
    case Outputs::kSeparate:
      LookupCity(text, province, city);
      break;
    case Outputs::kAddressIsProvince:
      province = text;
      if (holder == nullptr) expected_province = text;
      LookupCity(province, province, city);
      break;
    case Outputs::kOneStringForBoth:
      // The province is written first, then the city over it; `city` is
      // not passed and stays as it was.
      if (holder != nullptr) expected_province = holder->city;
      expected_city = city;
      LookupCity(text, province, province);
      break;
  }
  if (province != expected_province || city != expected_city) {
    FailCheck("LookupCity differs from the scan of every row", text,
              "key " + std::to_string(reference::Address(text)) + ", outputs case " +
                  std::to_string(static_cast<int>(outputs)) + ": got " +
                  test_support::Escaped(province) + " " + test_support::Escaped(city) +
                  ", the scan gives " + test_support::Escaped(expected_province) + " " +
                  test_support::Escaped(expected_city));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  UseDottedQuadReader(in.ConsumeBool() ? DottedQuadReader::kVector : DottedQuadReader::kBytes);
  BuildTables(in);
  for (int key = 0; key < 256 && in.remaining_bytes() > 0; ++key) {
    const std::string text = KeyText(in, LocationTables.ProvinceTable);
    CheckProvince(text);
    CheckCity(text, static_cast<Outputs>(in.ConsumeIntegralInRange<int>(0, 2)));
  }
  return 0;
}
