// How the vantelric command writes one field of an output line. A field may
// also be written in pieces, as its bytes arrive: the output is the same as
// for the whole field at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends `text` as a TSV field: backslash, TAB, LF and CR become the two
// characters \\, \t, \n and \r, so a field never splits a row or a line.
// Every other byte is copied unchanged. Escaping goes byte by byte, so a
// field may be appended in pieces.
void AppendTsvField(std::string& out, std::string_view text);

// Appends `text` as a CSV field: one holding a comma, a double quote, CR or
// LF is put in double quotes with each double quote doubled; any other field
// is copied unchanged.
void AppendCsvField(std::string& out, std::string_view text);

// Appends a piece of a CSV field that is put in double quotes whatever it
// holds (the caller writes the quotes): each double quote doubled.
void AppendCsvQuotedPiece(std::string& out, std::string_view piece);

// Appends `text` as a JSON string, quotes included. Double quote, backslash
// and the control characters below U+0020 are escaped. Bytes that are not
// well-formed UTF-8 are replaced by U+FFFD, one for each maximal ill-formed
// subsequence (the practice Unicode recommends), since JSON text must be
// Unicode.
void AppendJsonString(std::string& out, std::string_view text);

// The bytes of a UTF-8 sequence cut by the end of a piece, kept until the
// next piece shows whether it is well-formed.
struct Utf8Carry {
  char bytes[4] = {};
  std::size_t size = 0;
};

// Appends a piece of a JSON string's contents (the caller writes the quotes),
// escaped and replaced as AppendJsonString does. A sequence cut by the
// piece's end waits in `carry` for the next piece; FinishJsonPieces ends the
// string, after the last piece.
void AppendJsonPiece(std::string& out, std::string_view piece, Utf8Carry& carry);
void FinishJsonPieces(std::string& out, Utf8Carry& carry);

// Appends `text` as the text of an HTML element or attribute: &, <, >, "
// and ' as character references, a control character other than TAB and
// LF, and bytes that are not well-formed UTF-8, as U+FFFD (one for each
// maximal ill-formed subsequence, as in JSON).
void AppendHtmlText(std::string& out, std::string_view text);
