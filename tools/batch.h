// Answering lines of addresses: the work behind both forms of the command.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "names.h"
#include "tables/address.h"

struct AnswerSettings {
  Encoding encoding = Encoding::kUtf8;
  Format format = Format::kTsv;
  // false: a line is read strictly (ReadStrictAddress), and one that is not
  // an address gets empty answers. true: every line is answered as the
  // library answers its text.
  bool lenient = false;
};

// The longest line that is read as an address: the bound of the shared
// readings. A longer line is not an address, in either reading, and is
// written out as it arrives, so that memory does not grow with it.
inline constexpr std::size_t kLineLimit = kLongestAddressText;

// Reads `fd` to its end in blocks and writes one output line per input line
// to standard output, in input order: the line's own text, its region (as
// SearchProvince answers) and its city (from SearchCity, empty on a miss). A
// line ends at LF, at CR LF or at a CR alone, and a last line without its end
// is answered too. Any line, of any bytes and length, gets its line; a line
// that is not an address (by the reading `settings` choose, or longer than
// kLineLimit) gets empty region and city fields (in jsonl also "error":"not
// an address"), except that the lenient reading answers it as the library
// does. Memory stays the same whatever the lengths of the lines and of the
// input. `name` names the input in messages. When standard error is a
// terminal, shows the count of lines done there as it goes. At the end, sums
// up on standard error the lines that are not IPv4 addresses. Returns the
// exit status: 0, or 1 after a message when the input cannot be read or the
// output cannot be written.
int AnswerStream(int fd, const char* name, const AnswerSettings& settings);

// The same for each argument, taken as one line.
int AnswerArguments(const std::vector<std::string_view>& addresses, const AnswerSettings& settings);
