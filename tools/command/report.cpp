/*
 * Builds the batch report and puts it on disk. MakeReport totals the tally's line counts and
 * counts the lines whose answer is the not-an-address problem. It then builds one HTML page: a
 * head with the inline style, a facts list, a bar chart of regions and a table of top cities. The
 * chart and table take their rows from Summarize, with the problem groups removed. The file side
 * needs a set order of calls: OpenReport first, then exactly one of FinishReport or AbandonReport.
 * The page goes either straight to the target (standard output, or a path that exists and is not a
 * regular file) or to a hidden temporary file that a rename puts in place.
 */
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fields.h"
#include "summary.h"

namespace {

// Styles for light and dark screens and for print; fonts of the system, the
// Chinese ones among them named for the region and city names.
constexpr char kStyle[] = R"(
:root { color-scheme: light dark; --ink: #1d2430; --muted: #5d6675; --line: #d9dee6;
  --bar: #2f6fb3; --back: #ffffff; --panel: #f4f6f9; }
@media (prefers-color-scheme: dark) {
  :root { --ink: #e6e9ee; --muted: #a3abb8; --line: #3a414d; --bar: #6aa4e4;
    --back: #16191e; --panel: #1f242b; } }
* { box-sizing: border-box; }
body { margin: 0; background: var(--back); color: var(--ink);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans CJK SC",
    "Source Han Sans SC", "WenQuanYi Micro Hei", "Microsoft YaHei", "PingFang SC", sans-serif; }
main { max-width: 60rem; margin: 0 auto; padding: 1.5rem 1.25rem 2rem; }
h1 { font-size: 1.5rem; margin: 0 0 1rem; }
h2 { font-size: 1.15rem; margin: 2rem 0 0.75rem; }
.facts { display: flex; flex-wrap: wrap; gap: 0.75rem; margin: 0; }
.facts div { background: var(--panel); border-radius: 6px; padding: 0.6rem 0.9rem; min-width: 10rem; }
.facts dt { color: var(--muted); font-size: 0.8rem; text-transform: uppercase; letter-spacing: 0.04em; }
.facts dd { margin: 0.15rem 0 0; font-size: 1.1rem; font-weight: 600; overflow-wrap: anywhere; }
.number, .count, td.lines, td.share { font-variant-numeric: tabular-nums; }
.chart { list-style: none; margin: 0; padding: 0; }
.chart li { display: grid; grid-template-columns: 6rem 1fr 6.5rem; align-items: center;
  gap: 0.6rem; padding: 0.12rem 0; }
.chart .label { text-align: right; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.chart .track { height: 1rem; background: var(--panel); border-radius: 3px; overflow: hidden; }
.chart .bar { display: block; height: 100%; background: var(--bar); min-width: 1px; }
.chart .count { text-align: right; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: 0.35rem 0.6rem; border-bottom: 1px solid var(--line); text-align: left; }
th { color: var(--muted); font-weight: 600; font-size: 0.85rem; text-transform: capitalize; }
th.number, td.lines, td.share, td.rank { text-align: right; }
td.rank { color: var(--muted); width: 2.5rem; }
td:empty::before { content: "\2014"; color: var(--muted); }
.empty { color: var(--muted); }
footer { margin-top: 2.5rem; color: var(--muted); font-size: 0.8rem; }
@media print { .chart .bar { print-color-adjust: exact; -webkit-print-color-adjust: exact; } }
)";

// `count` with its thousands grouped by commas.
std::string Grouped(std::uint64_t count) {
  // Puts a comma before each digit that has a multiple of three digits after it. For 1234567
  // (seven digits), commas go before i = 1 and i = 4, which gives "1,234,567". Numbers under 1000,
  // including 0, come back unchanged.
  const std::string digits = std::to_string(count);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// `part` of `whole` in percent, with one decimal.
std::string Percent(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  // A zero whole gives "0.0%" instead of dividing by zero. For example, 1 of 3 gives "33.3%".
  std::snprintf(text, sizeof text, "%.1f%%",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Only `text` goes through AppendHtmlText. `start` and `end` are written as given, so they must
// already be valid markup.
void AppendElement(std::string& out, std::string_view start, std::string_view text,
                   std::string_view end) {
  out += start;
  AppendHtmlText(out, text);
  out += end;
}

std::vector<SummaryRow> RowsWithNames(const AnswerTally& tally, std::string_view grouping) {
  // Callers pass only "region" and "city", which ParseGrouping knows, so the dereference has a
  // value. Rows with a problem (not an address, no data) are dropped, so the chart and table show
  // only named groups, still largest first.
  std::vector<SummaryRow> rows = Summarize(tally, *ParseGrouping(grouping));
  std::erase_if(rows, [](const SummaryRow& row) { return row.problem != nullptr; });
  return rows;
}

void AppendFacts(std::string& out, std::string_view input_name, std::uint64_t lines,
                 std::uint64_t not_addresses) {
  out += "<dl class=\"facts\">\n";
  AppendElement(out, "<div><dt>Input</dt><dd id=\"input-name\">", input_name, "</dd></div>\n");
  out += "<div><dt>Lines</dt><dd id=\"line-count\" class=\"number\">" + Grouped(lines) +
         "</dd></div>\n";
  out += "<div><dt>Not addresses</dt><dd id=\"not-addresses\"><span class=\"number\">" +
         Grouped(not_addresses) + "</span> (<span id=\"not-address-share\">" +
         Percent(not_addresses, lines) + "</span>)</dd></div>\n";
  out += "</dl>\n";
}

// Bar widths are relative to the first row, which is the largest because Summarize sorts largest
// first. Rows of 500 and 125 lines get widths of 100.0% and 25.0%. `most` is never 0, because
// Summarize skips answer ids with no lines. The empty branch covers a tally with no lines at all,
// or one whose every line had a problem.
void AppendRegionChart(std::string& out, const std::vector<SummaryRow>& regions) {
  out += "<section>\n<h2>Lines by region</h2>\n";
  if (regions.empty()) {
    out += "<p class=\"empty\">No line is an address.</p>\n</section>\n";
    return;
  }
  out += "<ol class=\"chart\" id=\"region-chart\">\n";
  const std::uint64_t most = regions.front().lines;
  for (const SummaryRow& row : regions) {
    char width[32];
    std::snprintf(width, sizeof width, "%.1f%%",
                  100.0 * static_cast<double>(row.lines) / static_cast<double>(most));
    // The region grouping has a single field, so names[0] is the region name.
    AppendElement(out, "<li><span class=\"label\" lang=\"zh-CN\">", row.names[0], "</span>");
    out += "<span class=\"track\"><span class=\"bar\" style=\"width:";
    out += width;
    out += "\"></span></span><span class=\"count\">" + Grouped(row.lines) + "</span></li>\n";
  }
  out += "</ol>\n</section>\n";
}

void AppendCityTable(std::string& out, const std::vector<SummaryRow>& cities, std::uint64_t lines) {
  out += "<section>\n<h2>Top cities</h2>\n";
  if (cities.empty()) {
    out += "<p class=\"empty\">No line is an address.</p>\n</section>\n";
    return;
  }
  // The header names come from the same "city" grouping that made the rows, so the columns line up
  // with row.names (region, then city).
  out += "<table id=\"top-cities\">\n<thead><tr><th class=\"number\">#</th>";
  const Grouping grouping = *ParseGrouping("city");
  for (const std::size_t field : grouping) {
    AppendElement(out, "<th>", kAnswerFields[field].name, "</th>");
  }
  out += "<th class=\"number\">lines</th><th class=\"number\">share</th></tr></thead>\n<tbody>\n";
  // At most kReportCities rows are shown. The share is taken of all lines, problem lines included,
  // so the shares need not add up to 100%.
  const std::size_t shown = std::min(cities.size(), kReportCities);
  for (std::size_t i = 0; i < shown; ++i) {
    const SummaryRow& row = cities[i];
    out += "<tr><td class=\"rank\">" + std::to_string(i + 1) + "</td>";
    for (const std::string& name : row.names)
      AppendElement(out, "<td lang=\"zh-CN\">", name, "</td>");
    out += "<td class=\"lines\">" + Grouped(row.lines) + "</td><td class=\"share\">" +
           Percent(row.lines, lines) + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</section>\n";
}

void Complain(const char* doing, const std::string& path, int error) {
  // Standard output is named as it is; a path is put in quotes.
  const std::string name = path == "standard output" ? path : "'" + path + "'";
  std::fprintf(stderr, "vantelric: cannot %s the report %s: %s\n", doing, name.c_str(),
               std::strerror(error));
}

}  // namespace

std::string MakeReport(const AnswerTally& tally, std::string_view input_name,
                       std::string_view made_by) {
  // `lines` counts every answer id, while not_addresses counts only the ids whose answer is
  // kNotAnAddress. Lines with no data are therefore in the total but not in the share of
  // non-addresses.
  std::uint64_t lines = 0;
  for (const std::uint64_t count : tally.lines) lines += count;
  std::uint64_t not_addresses = 0;
  for (std::size_t id = 0; id < tally.lines.size(); ++id) {
    if (tally.lines[id] > 0 && AnswerProblem(tally.answers[id]) == kNotAnAddress) {
      not_addresses += tally.lines[id];
    }
  }
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The input name is escaped here, in the title, and again in the facts list.
  AppendElement(out, "<title>Lines by region: ", input_name, "</title>\n");
  out += "<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<main>\n<h1>Lines by region and city</h1>\n";
  AppendFacts(out, input_name, lines, not_addresses);
  AppendRegionChart(out, RowsWithNames(tally, "region"));
  AppendCityTable(out, RowsWithNames(tally, "city"), lines);
  AppendElement(out, "<footer>", made_by, "</footer>\n");
  out += "</main>\n</body>\n</html>\n";
  return out;
}

bool OpenReport(const std::string& path, ReportFile& file) {
  // Resets the file so that `temporary` is empty and fd is -1 unless a branch below sets them.
  // After a failed open, AbandonReport then has nothing to close or remove.
  file = ReportFile{path, "", -1};
  if (path == "-") {
    file.path = "standard output";
    // A duplicate is used so that closing file.fd in FinishReport leaves STDOUT_FILENO itself
    // open.
    file.fd = dup(STDOUT_FILENO);
    if (file.fd < 0) Complain("write", file.path, errno);
    return file.fd >= 0;
  }
  struct stat status;
  // An existing path that is not a regular file (terminal, pipe, device) is opened for writing as
  // it is, without creating or truncating. Renaming a file over it would replace the node instead
  // of writing to it. A path that does not exist, or a regular file, takes the temporary route
  // below.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    file.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file.fd < 0) Complain("write", path, errno);
    return file.fd >= 0;
  }
  // The hidden name sits in the same directory as the target, so the later rename stays within one
  // file system. "out/r.html" becomes "out/.r.html.XXXXXX", and "r.html" becomes ".r.html.XXXXXX".
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  file.temporary = path.substr(0, name) + "." + path.substr(name) + ".XXXXXX";
  // mkostemp fills in the XXXXXX in place, inside file.temporary's own buffer, so the name kept is
  // the one actually created.
  file.fd = mkostemp(file.temporary.data(), O_CLOEXEC);
  if (file.fd < 0) {
    Complain("write", path, errno);
    return false;
  }
  // Readable as any file the command would create.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(file.fd, 0666 & ~mask);
  return true;
}

bool FinishReport(ReportFile& file, std::string_view page) {
  int error = 0;
  // Short writes drop the bytes already written and loop again. EINTR retries, and any other error
  // stops the loop with its errno kept.
  while (error == 0 && !page.empty()) {
    const ssize_t written = write(file.fd, page.data(), page.size());
    if (written >= 0) {
      page.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  // A close error counts only when no earlier error was recorded, and an interrupted close is not
  // treated as a failure.
  if (close(file.fd) != 0 && error == 0 && errno != EINTR) error = errno;
  file.fd = -1;
  // Only a temporary file is renamed. rename replaces the old report in one step, so readers see
  // either the old page or the whole new one.
  if (error == 0 && !file.temporary.empty() &&
      rename(file.temporary.c_str(), file.path.c_str()) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  Complain("write", file.path, error);
  // fd is already -1 at this point, so AbandonReport only removes the temporary file.
  AbandonReport(file);
  return false;
}

// Clearing fd and `temporary` makes a second call do nothing.
void AbandonReport(ReportFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (!file.temporary.empty()) unlink(file.temporary.c_str());
  file.temporary.clear();
}
