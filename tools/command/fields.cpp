/*
 * Escapes text into TSV, CSV, JSON and HTML fields, appending to a string. TSV and CSV copy every
 * byte, escaping or quoting only their own special characters, while JSON and HTML check UTF-8 and
 * put one replacement character in place of each ill-formed sequence. JSON text may come in pieces
 * that cut a sequence in two: Utf8Carry holds the cut bytes until the next AppendJsonPiece shows
 * how it goes on. FinishJsonPieces must follow the last piece.
 */
#include "fields.h"

#include <cstring>

namespace {

// The replacement character's UTF-8 bytes.
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The length of a UTF-8 sequence that starts with `lead`, or 0 for a byte
// that starts none (a continuation byte, C0, C1, F5 to FF).
std::size_t SequenceLength(unsigned char lead) {
  // C0 and C1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may stand at position `index` (1 or more) of a well-formed
// sequence that starts with `lead`: the second byte rules out overlong forms,
// surrogates and code points above U+10FFFF.
bool Continues(unsigned char lead, std::size_t index, unsigned char byte) {
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (index == 1) {
    // Second-byte limits: after E0, a byte below A0 would be overlong; after ED, a byte above 9F
    // starts a surrogate; after F4, a byte above 8F goes past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return byte >= low && byte <= high;
}

// Appends an ASCII byte as a JSON string holds it: escaped, or as itself.
void AppendJsonAscii(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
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
        out += static_cast<char>(byte);
      }
  }
}

}  // namespace

void AppendTsvField(std::string& out, std::string_view text) {
  std::size_t copied = 0;
  // Runs of bytes that need no escape are copied in one append; `copied` is the first byte not yet
  // written.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char* escape = nullptr;
    switch (text[at]) {
      case '\\':
        escape = "\\\\";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      default:
        continue;
    }
    out.append(text.data() + copied, at - copied);
    out += escape;
    copied = at + 1;
  }
  out.append(text.data() + copied, text.size() - copied);
}

void AppendCsvField(std::string& out, std::string_view text) {
  // A field is quoted only when it holds a comma, a quote, a CR or an LF.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  AppendCsvQuotedPiece(out, text);
  out += '"';
}

void AppendCsvQuotedPiece(std::string& out, std::string_view piece) {
  std::size_t copied = 0;
  // Each quote is doubled by copying through it and adding one more, so a"b becomes a""b.
  for (std::size_t quote = piece.find('"'); quote != std::string_view::npos;
       quote = piece.find('"', quote + 1)) {
    out.append(piece.data() + copied, quote + 1 - copied);
    out += '"';
    copied = quote + 1;
  }
  out.append(piece.data() + copied, piece.size() - copied);
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  Utf8Carry carry;
  AppendJsonPiece(out, text, carry);
  FinishJsonPieces(out, carry);
  out += '"';
}

void AppendJsonPiece(std::string& out, std::string_view piece, Utf8Carry& carry) {
  std::size_t at = 0;
  // First the sequence the previous piece cut, as far as this one goes on
  // with it.
  while (carry.size > 0 && at < piece.size()) {
    const auto lead = static_cast<unsigned char>(carry.bytes[0]);
    if (!Continues(lead, carry.size, static_cast<unsigned char>(piece[at]))) {
      out += kReplacementCharacter;
      carry.size = 0;
      break;
    }
    carry.bytes[carry.size++] = piece[at++];
    if (carry.size == SequenceLength(lead)) {
      out.append(carry.bytes, carry.size);
      carry.size = 0;
    }
  }
  std::size_t copied = at;  // bytes before `at` are written
  while (at < piece.size()) {
    const auto byte = static_cast<unsigned char>(piece[at]);
    // Printable ASCII other than quote and backslash is left to the bulk copy.
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      ++at;
      continue;
    }
    out.append(piece.data() + copied, at - copied);
    if (byte < 0x80) {
      AppendJsonAscii(out, byte);
      ++at;
    } else {
      const std::size_t length = SequenceLength(byte);
      std::size_t next = at + 1;
      // `next` stops at the first byte that cannot continue the sequence, at its full length, or
      // at the piece's end.
      while (length > 0 && next - at < length && next < piece.size() &&
             Continues(byte, next - at, static_cast<unsigned char>(piece[next]))) {
        ++next;
      }
      // For example, E2 82 then 'A' stops with next - at = 2 of 3. That is not the piece's end, so
      // one replacement is written and 'A' is read next.
      if (length > 0 && next - at == length) {
        out.append(piece.data() + at, length);
      } else if (length > 0 && next == piece.size()) {
        // Cut by the piece's end: the next piece tells.
        std::memcpy(carry.bytes, piece.data() + at, next - at);
        carry.size = next - at;
      } else {
        out += kReplacementCharacter;  // one for the maximal ill-formed subsequence
      }
      at = next;
    }
    copied = at;
  }
  out.append(piece.data() + copied, at - copied);
}

// A sequence still cut when the text ends is ill-formed and gets one replacement.
void FinishJsonPieces(std::string& out, Utf8Carry& carry) {
  if (carry.size > 0) out += kReplacementCharacter;
  carry.size = 0;
}

void AppendHtmlText(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // There is no carry here, so a sequence cut by the text's end becomes a replacement.
    if (byte >= 0x80) {
      const std::size_t length = SequenceLength(byte);
      std::size_t next = at + 1;
      while (length > 0 && next - at < length && next < text.size() &&
             Continues(byte, next - at, static_cast<unsigned char>(text[next]))) {
        ++next;
      }
      if (length > 0 && next - at == length) {
        out.append(text.data() + at, length);
      } else {
        out += kReplacementCharacter;
      }
      at = next;
      continue;
    }
    switch (byte) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control bytes other than tab and LF are replaced, CR included, and so is DEL.
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
          out += kReplacementCharacter;
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
}
