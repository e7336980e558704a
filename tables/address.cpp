#include "tables/address.h"

#include "platform/platform.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The plain dotted form as an unsigned host-order value; see ReadDottedQuad.
// Anything else (a leading zero, which inet_addr reads as octal, hex, fewer
// parts, white space, trailing bytes, a zero byte) is refused.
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

// Whether `text` starts with `prefix`, ASCII letters of either case matching.
// `prefix` is lower case.
bool StartsWithFoldingCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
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

bool ReadDottedQuad(std::string_view text, Address& value) {
  std::uint32_t read = 0;
  if (!ReadPlainDotted(text, read)) return false;
  value = static_cast<Address>(read);
  return true;
}

bool ReadStrictAddress(std::string_view text, Address& value) {
  // Most texts are in the plain form already.
  if (ReadDottedQuad(text, value)) return true;
  if (text.size() > kLongestAddressText) return false;
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // Dual-stack servers log IPv4 clients in the IPv4-mapped IPv6 form.
  constexpr std::string_view kMappedPrefix = "::ffff:";
  if (StartsWithFoldingCase(text, kMappedPrefix)) text.remove_prefix(kMappedPrefix.size());
  return ReadDottedQuad(text, value);
}

bool ReadLenientAddress(std::string_view text, Address& value) {
  std::uint32_t plain = 0;
  if (ReadPlainDotted(text, plain)) {
    value = static_cast<Address>(plain);
    return true;
  }
  if (text.size() > kLongestAddressText) return false;
  char copy[kLongestAddressText + 1];
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  value = FromPlatform(copy);
  return true;
}

std::string DottedQuadText(Address value) {
  const auto bits = static_cast<std::uint32_t>(value);
  char text[kDottedQuadMaxSize];
  std::size_t size = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const std::uint32_t number = (bits >> shift) & 0xFF;
    if (number >= 100) text[size++] = static_cast<char>('0' + number / 100);
    if (number >= 10) text[size++] = static_cast<char>('0' + number / 10 % 10);
    text[size++] = static_cast<char>('0' + number % 10);
    if (shift > 0) text[size++] = '.';
  }
  return std::string(text, size);
}
