/*
 * Builds the helpers declared in text.h by hand. DottedText shifts each byte out of a host-order
 * value. Escaped quotes arbitrary bytes and writes any unprintable byte as \xHH. ReadFile returns
 * a file's whole contents, read in binary.
 */
#include "tests/support/text.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::string DottedText(std::uint32_t host_order) {
  // The top byte needs no mask because the value is unsigned: 0x3A43A001 gives 58.67.160.1.
  return std::to_string(host_order >> 24) + '.' + std::to_string((host_order >> 16) & 0xFF) + '.' +
         std::to_string((host_order >> 8) & 0xFF) + '.' + std::to_string(host_order & 0xFF);
}

std::string Escaped(const std::string& bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto value = static_cast<unsigned char>(bytes[i]);
    if (value >= 0x20 && value < 0x7F && value != '"' && value != '\\') {
      out += static_cast<char>(value);
    } else {
      out += "\\x";
      out += kHex[value >> 4];
      out += kHex[value & 0xF];
    }
  }
  out += '"';
  // The length note is added only when bytes were cut off, so a string of exactly `limit` bytes
  // gets none.
  if (bytes.size() > limit) out += " (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file cannot be opened, the stream has failed and both iterators are equal from the
  // start, so the result is empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
