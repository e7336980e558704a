// The address conversion over arbitrary text: AddressFromText, and the record
// builders that use it, must give ntohl(inet_addr(text)) on every input,
// whatever faster path they take.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tables/address.h"
#include "tables/ranges.h"
#include "tests/reference_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Zero bytes stay in the text: inet_addr reads up to the first one.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::int32_t expected = reference::Address(text);

  const Address converted = AddressFromText(text);
  if (converted != expected) {
    FailCheck("AddressFromText differs from inet_addr", text,
              "got " + std::to_string(converted) + ", inet_addr gives " + std::to_string(expected));
  }

  const ProvinceRange province = MakeProvinceRange(text, text, std::string());
  const CityRange city = MakeCityRange(text, text, std::string(), std::string());
  if (province.start != expected || province.end != expected || city.start != expected ||
      city.end != expected) {
    FailCheck("a record builder converts differently from inet_addr", text,
              "province " + std::to_string(province.start) + ".." + std::to_string(province.end) +
                  ", city " + std::to_string(city.start) + ".." + std::to_string(city.end) +
                  ", inet_addr gives " + std::to_string(expected));
  }
  return 0;
}
