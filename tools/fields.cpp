/*
 * Checks dotted-quad IPv4 text and escapes output fields for TSV, CSV or JSON, each appending to a
 * caller's string. ParseDottedQuad reads four dot-separated parts and sets `value` only on
 * success. The JSON path calls WellFormedLength for each byte from 0x80 up, copying well-formed
 * UTF-8 sequences and replacing the rest.
 */
#include "fields.h"

#include <cstddef>

namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a well-formed UTF-8 sequence starting at `at`, or 0 when the
// bytes there are ill-formed; then `*skip` is the length of the maximal
// ill-formed subsequence to replace (at least 1).
std::size_t WellFormedLength(std::string_view text, std::size_t at, std::size_t* skip) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *skip = 1;
    return 0;
  }
  std::size_t next = at + 1;
  for (std::size_t i = 1; i < length; ++i, ++next) {
    if (next >= text.size()) break;
    const auto byte = static_cast<unsigned char>(text[next]);
    if (byte < low || byte > high) break;
    // Only the second byte has the range narrowed by the lead byte. Every later continuation byte
    // may be anything from 0x80 to 0xBF.
    low = 0x80;
    high = 0xBF;
  }
  // Example: E2 82 41 has length 3. The byte 82 passes and 41 fails, so skip is 2 and one
  // replacement is written. The 41 is then read again as ASCII.
  if (next - at == length) return length;
  *skip = next - at;
  return 0;
}

}  // namespace

bool ParseDottedQuad(std::string_view text, std::uint32_t& value) {
  std::uint32_t address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    std::uint32_t number = 0;
    // Reading stops after four digits, so a long run of digits cannot overflow `number`. For
    // example, "1234" reads four digits and is then rejected by the check below.
    while (at < text.size() && IsDigit(text[at]) && at - start < 4) {
      number = number * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || digits > 3 || number > 255) return false;
    // This rejects "01" but still accepts a single "0".
    if (digits > 1 && text[start] == '0') return false;
    address = address << 8 | number;
  }
  // Any trailing text, such as a space after the fourth number, rejects the whole input.
  if (at != text.size()) return false;
  value = address;
  return true;
}

void AppendTsvField(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

void AppendCsvField(std::string& out, std::string_view text) {
  // A field is quoted only if it holds one of these four characters. For example, a"b becomes
  // "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      std::size_t skip = 0;
      const std::size_t length = WellFormedLength(text, at, &skip);
      if (length > 0) {
        out += text.substr(at, length);
        at += length;
      } else {
        out += kReplacementCharacter;
        at += skip;
      }
      continue;
    }
    ++at;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}
