// Text helpers of the tests, benchmarks and fuzzers: dotted text of address
// values, printable forms of arbitrary bytes, and files read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

// Dotted decimal text of a host-order address value, made by hand: the
// library's own DottedQuadText is under test.
std::string DottedText(std::uint32_t host_order);

// The address value of the four numbers of a dotted text, a.b.c.d.
inline std::int32_t AddressOf(unsigned a, unsigned b, unsigned c, unsigned d) {
  return static_cast<std::int32_t>((a << 24) | (b << 16) | (c << 8) | d);
}

// Printable form of arbitrary bytes for failure messages, in double quotes:
// printable ASCII as it is, everything else (quotes and backslashes too) as
// \xHH; at most `limit` bytes, then the whole length.
std::string Escaped(const std::string& bytes, std::size_t limit = 200);

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A string literal with its zero bytes kept: Bytes("1.2.3.4\0junk").
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

}  // namespace test_support
