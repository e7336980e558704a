// Answering lines of addresses: the work behind both forms of the command.
#pragma once

#include <string_view>
#include <vector>

#include "render.h"

// The most threads a batch may use: each holds a few MiB of input and
// output.
inline constexpr unsigned kMostJobs = 64;

// Reads `fd` to its end in blocks and writes one output line per input line
// to standard output, in input order: the line's own text, its region and its
// city (empty when no city range holds it). A line ends at LF, at CR LF or at
// a CR alone, and a last line without its end is answered too. Any line, of
// any bytes and length, gets its line; a line that is not an address (by the
// reading `settings` choose, or longer than kLineLimit) gets empty region and
// city fields (in jsonl also "error":"not an address"), except that the
// lenient reading answers it as the library's C++ functions do. Memory stays
// the same whatever the lengths of the lines and of the input.
//
// `jobs` (1 to kMostJobs) threads answer blocks of lines at the same time;
// the output, the summary and the exit status are the same for any number.
// The memory of every job is taken before the first starts: when the system
// gives too little (a limit of the address space), fewer jobs answer, and
// standard error says so; when it gives too little for one, the command
// says it cannot allocate memory and exits with status 1.
// Whatever is answered is written before the command waits for more input,
// so a slow producer such as tail -f sees its lines answered as they come.
//
// `name` names the input in messages. When standard error is a terminal,
// shows the progress there as it goes: the lines done and their rate and,
// of a regular file, the share read and the time left. At the end, sums up on
// standard error the lines that are not IPv4 addresses. Returns the exit
// status: 0, or 1 after a message when the library cannot give names in the
// encoding asked for, the input cannot be read or the output cannot be
// written.
//
// With `tally`, no line is written: the lines are counted by their answer
// (the answer their output line would show) in *tally, which is complete
// when the exit status is 0.
int AnswerStream(int fd, const char* name, const AnswerSettings& settings, unsigned jobs,
                 AnswerTally* tally = nullptr);

// Says on standard error that the command cannot allocate memory and ends
// it at once with exit status 1, from any thread.
[[noreturn]] void ExitOutOfMemory();

// The same for each argument, taken as one line, on one thread.
int AnswerArguments(const std::vector<std::string_view>& addresses, const AnswerSettings& settings);
