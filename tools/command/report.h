// The report of a batch: one HTML page that holds everything it shows
// (styles inline, system fonts, no script, nothing fetched), for a browser
// or a mail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "answer.h"

// How many groups of the city grouping the report's table shows.
inline constexpr std::size_t kReportCities = 20;

// The page for the lines that `tally` counted (names in UTF-8) of the
// input `input_name`: its name and line count, the share of its lines that
// are not addresses, a bar chart of the lines by region, and a table of the
// kReportCities largest groups by region and city. `made_by` names the
// command and its data at the foot of the page.
std::string MakeReport(const AnswerTally& tally, std::string_view input_name,
                       std::string_view made_by);

// A report file being made: written to a hidden file beside it, which
// replaces it once whole, so that the file is never seen half written and an
// older report stays until a new one is done. A path that is there and is
// not a regular file (a terminal, a pipe, /dev/stdout) is written directly,
// and "-" is standard output.
struct ReportFile {
  std::string path;
  std::string temporary;  // empty when written directly
  int fd = -1;
};

// Opens the report's file before the batch starts, so that a path that
// cannot be written is known before any input is read. Returns false after
// a message naming the path.
bool OpenReport(const std::string& path, ReportFile& file);

// Writes `page` and puts the file in place. Returns false after a message
// naming the path; the hidden file is then removed.
bool FinishReport(ReportFile& file, std::string_view page);

// Removes the hidden file of a report that is not to be written.
void AbandonReport(ReportFile& file);
