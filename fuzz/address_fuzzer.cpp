// The readings of address text over arbitrary bytes:
// - AddressFromText, and the record builders that use it, must give
//   ntohl(inet_addr(text)) on every input, whatever faster path they take;
//   AddressFromTextView the same for a view;
// - ReadDottedQuad, ReadStrictAddress and ReadStrictIpAddress (both
//   families) must agree with an independent reading through inet_pton;
// - the two readers of the plain form, byte by byte and 16 bytes at once,
//   must read every input alike, and every check above holds with each in
//   use.
// The readers that take a view get one over libFuzzer's own buffer, which is
// exactly the input's size, so that AddressSanitizer sees a read of even one
// byte past the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tables/address.h"
#include "tables/ranges.h"
#include "tests/support/reference.h"

namespace {

std::string Reading(bool accepted, Address value) {
  return accepted ? std::to_string(value) : std::string("not an address");
}

// Checks a reader of views against its independent reading.
template <typename Reader>
void CheckReader(const char* name, Reader read, std::string_view view, const std::string& text,
                 bool expected_accepted, std::int32_t expected) {
  constexpr Address kUntouched = 0x5A5A5A5A;
  Address value = kUntouched;
  const bool accepted = read(view, value);
  if (accepted != expected_accepted || (accepted && value != expected) ||
      (!accepted && value != kUntouched)) {
    FailCheck(name, text,
              "got " + Reading(accepted, value) + " (value " + std::to_string(value) +
                  "), the independent reading gives " + Reading(expected_accepted, expected));
  }
}

// Every reading of `text` (a copy of the input) and `view` (the input
// itself) against its independent reading, with the reader in use.
void CheckReadings(std::string_view view, const std::string& text) {
  const std::int32_t expected = reference::Address(text);

  const Address converted = AddressFromText(text);
  if (converted != expected) {
    FailCheck("AddressFromText differs from inet_addr", text,
              "got " + std::to_string(converted) + ", inet_addr gives " + std::to_string(expected));
  }
  const Address from_view = AddressFromTextView(view);
  if (from_view != expected) {
    FailCheck("AddressFromTextView differs from inet_addr", text,
              "got " + std::to_string(from_view) + ", inet_addr gives " + std::to_string(expected));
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

  std::int32_t plain = 0;
  const bool is_plain = reference::PlainAddress(text, plain);
  CheckReader("ReadDottedQuad differs from inet_pton", ReadDottedQuad, view, text, is_plain, plain);
  std::int32_t strict = 0;
  const bool is_strict = reference::StrictAddress(text, strict);
  CheckReader("ReadStrictAddress differs from the independent strict reading", ReadStrictAddress,
              view, text, is_strict, strict);
  reference::IpValue expected_ip;
  const bool is_ip = reference::StrictIpAddress(text, expected_ip);
  const IpAddress kUntouchedIp{true, 0, {0x5A5A5A5A5A5A5A5AU, 0xA5A5A5A5A5A5A5A5U}};
  IpAddress ip = kUntouchedIp;
  const bool read_ip = ReadStrictIpAddress(view, ip);
  const reference::IpValue got_ip{ip.is_ipv6, ip.is_ipv6 ? 0 : ip.ipv4,
                                  ip.is_ipv6 ? ip.ipv6.high : 0, ip.is_ipv6 ? ip.ipv6.low : 0};
  if (read_ip != is_ip || (read_ip && !(got_ip == expected_ip)) ||
      (!read_ip && !(ip.is_ipv6 && ip.ipv6 == kUntouchedIp.ipv6))) {
    FailCheck("ReadStrictIpAddress differs from inet_pton", text,
              std::string(read_ip ? "read" : "refused") + ", the independent reading " +
                  (is_ip ? "reads it" : "refuses it"));
  }
  if (is_plain && DottedQuadText(plain) != text) {
    FailCheck("DottedQuadText does not give the plain text back", text,
              "got " + DottedQuadText(plain));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view view(reinterpret_cast<const char*>(data), size);
  // A copy for the interfaces that take a std::string. Zero bytes stay in the
  // text: inet_addr reads up to the first one.
  const std::string text(view);
  constexpr Address kUntouched = 0x5A5A5A5A;
  Address by_bytes = kUntouched;
  Address by_vector = kUntouched;
  const bool bytes_plain = ReadDottedQuadWith(DottedQuadReader::kBytes, view, by_bytes);
  const bool vector_plain = ReadDottedQuadWith(DottedQuadReader::kVector, view, by_vector);
  if (bytes_plain != vector_plain || by_bytes != by_vector) {
    FailCheck("the readers of the plain form differ", text,
              "byte by byte: " + Reading(bytes_plain, by_bytes) +
                  ", 16 bytes at once: " + Reading(vector_plain, by_vector));
  }
  for (const DottedQuadReader reader : {DottedQuadReader::kBytes, DottedQuadReader::kVector}) {
    if (UseDottedQuadReader(reader)) CheckReadings(view, text);
  }
  return 0;
}
