// Answering lines of addresses: the work behind both forms of the command.
#pragma once

#include <string_view>
#include <vector>

#include "names.h"

struct AnswerSettings {
  Encoding encoding = Encoding::kUtf8;
  Format format = Format::kTsv;
};

// Reads `fd` to its end in large blocks and writes one output line per input
// line to standard output, in input order: the line's own text, its region
// (as SearchProvince answers) and its city (from SearchCity, empty on a
// miss). A line ends at LF; one CR before the LF is dropped, and a last line
// without LF is answered too. Any line, of any bytes and length, gets its
// line. `name` names the input in messages. When standard error is a
// terminal, shows the count of lines done there as it goes. At the end, sums
// up on standard error the lines that are not IPv4 addresses. Returns the
// exit status: 0, or 1 after a message when the input cannot be read or the
// output cannot be written.
int AnswerStream(int fd, const char* name, const AnswerSettings& settings);

// The same for each argument, taken as one line.
int AnswerArguments(const std::vector<std::string_view>& addresses, const AnswerSettings& settings);
