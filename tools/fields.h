// How the vantelric command writes one field of an output line, and which
// input lines it counts as IPv4 addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when `text` is four decimal numbers from 0 to 255 joined by single
// dots, each of one to three ASCII digits with no sign and no leading zero
// (so "010.1.1.1", which the platform may read as octal, is not one). Lines
// that fail this are counted as "not an IPv4 address"; their answer is still
// whatever the library gives for their text. When it returns true, `value`
// is the address with the first number in the most significant byte; for
// such a text it is the value the platform's inet_addr gives too.
bool ParseDottedQuad(std::string_view text, std::uint32_t& value);

// Appends `text` as a TSV field: backslash, TAB, LF and CR become the two
// characters \\, \t, \n and \r, so a field never splits a row or a line.
// Every other byte is copied unchanged.
void AppendTsvField(std::string& out, std::string_view text);

// Appends `text` as a CSV field: one holding a comma, a double quote, CR or
// LF is put in double quotes with each double quote doubled; any other field
// is copied unchanged.
void AppendCsvField(std::string& out, std::string_view text);

// Appends `text` as a JSON string, quotes included. Double quote, backslash
// and the control characters below U+0020 are escaped. Bytes that are not
// well-formed UTF-8 are replaced by U+FFFD, one for each maximal ill-formed
// subsequence (the practice Unicode recommends), since JSON text must be
// Unicode.
void AppendJsonString(std::string& out, std::string_view text);
