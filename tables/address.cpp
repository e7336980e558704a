#include "tables/address.h"

#include "platform/platform.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the plain form: exactly four decimal numbers of 0 to 255, joined by
// single dots, each without a leading zero, and nothing before or after. For
// such a text inet_addr gives exactly this value on every platform; anything
// else (a leading zero, which inet_addr reads as octal, hex, fewer parts,
// white space, trailing bytes, a zero byte) is left to inet_addr.
bool ReadPlainDotted(std::string_view text, std::uint32_t& value) {
  const char* at = text.data();
  const char* const end = at + text.size();
  std::uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    if (at == end || !IsDigit(*at)) return false;
    std::uint32_t number = static_cast<std::uint32_t>(*at++ - '0');
    // After a leading 0 the next byte must be the dot or the end.
    for (int more = 0; number != 0 && more < 2 && at != end && IsDigit(*at); ++more) {
      number = number * 10 + static_cast<std::uint32_t>(*at++ - '0');
    }
    if (number > 255) return false;
    result = (result << 8) | number;
  }
  if (at != end) return false;
  value = result;
  return true;
}

Address FromPlatform(const char* zero_terminated) {
  return static_cast<Address>(ntohl(inet_addr(zero_terminated)));
}

}  // namespace

Address AddressFromText(const std::string& text) {
  std::uint32_t value = 0;
  if (ReadPlainDotted(text, value)) return static_cast<Address>(value);
  return FromPlatform(text.c_str());
}

Address AddressFromTextView(std::string_view text) {
  std::uint32_t value = 0;
  if (ReadPlainDotted(text, value)) return static_cast<Address>(value);
  return FromPlatform(std::string(text).c_str());
}
