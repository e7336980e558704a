// vantelric: prints the province-level region and the city of IPv4 addresses,
// given as arguments or one per line of a file.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "report.h"
#include "summary.h"

#ifndef VANTELRIC_VERSION
#error "VANTELRIC_VERSION must be defined by the build"
#endif
#ifndef VANTELRIC_DATA_SOURCE
#error "VANTELRIC_DATA_SOURCE must be defined by the build"
#endif

namespace {

// UsageError writes this to standard error, and --help writes it, followed by kHelp, to standard
// output.
constexpr char kUsage[] =
    "usage: vantelric [--encoding utf-8|gbk] [--format tsv|csv|jsonl] [--lenient]\n"
    "                 [--fields LIST] ADDRESS...\n"
    "       vantelric [--encoding utf-8|gbk] [--format tsv|csv|jsonl] [--lenient]\n"
    "                 [--fields LIST] [--jobs N] [--summary[=region|city|carrier] [--top N]]\n"
    "                 [--report FILE] --batch [FILE|-]\n";

constexpr char kHelp[] =
    "\n"
    "Prints one line per address: the address, its province-level region and\n"
    "its city (or the columns --fields names). An address outside the known\n"
    "ranges gets the region 海外 and an empty city.\n"
    "\n"
    "An address is an IPv4 address, four decimal numbers 0-255 joined by dots,\n"
    "without leading zeros (58.67.160.1), or an IPv6 address in any form of\n"
    "RFC 4291 (240e:1::1, ::ffff:58.67.160.1); spaces and TABs around it are\n"
    "ignored. An IPv6 address that carries an IPv4 address (IPv4-mapped, NAT64,\n"
    "6to4, Teredo) is answered as that address; one this build has no data for\n"
    "gets empty names (jsonl adds \"error\":\"no data\"). Any other text, and\n"
    "any line longer than 256 bytes, is not an address: its names are left\n"
    "empty (jsonl adds \"error\":\"not an address\"). Such lines are counted and\n"
    "summed up on standard error at the end.\n"
    "\n"
    "  --batch [FILE|-]   read the addresses from FILE, or from standard input\n"
    "                     when FILE is - or missing, one per line (a line ends\n"
    "                     at LF, CR LF or CR); one output line per input line,\n"
    "                     in the same order\n"
    "  --jobs N           with --batch: answer on N threads at once, for N\n"
    "                     processors (1 to 64; default 1); the output is the\n"
    "                     same for any N; with memory for fewer jobs, fewer\n"
    "                     run, as standard error says\n"
    "  --summary[=GROUPING]\n"
    "                     with --batch: instead of a line for each input\n"
    "                     line, a row for each group of lines, by region\n"
    "                     (region, the default), by region and city (city) or\n"
    "                     by carrier (carrier):\n"
    "                     the group's names, then its count of lines; the\n"
    "                     largest first, equal counts in the byte order of\n"
    "                     the names as written. The lines that are not\n"
    "                     addresses are one group, named (not an address)\n"
    "                     (jsonl: {\"error\":\"not an address\",\"count\":N}),\n"
    "                     and IPv6 addresses with no data another, (no data)\n"
    "  --top N            with --summary: only the first N rows\n"
    "  --report FILE      with --batch: write FILE (- for standard output),\n"
    "                     one HTML page of the batch: its lines by region,\n"
    "                     the top cities and the share of lines that are not\n"
    "                     addresses (always UTF-8). Standard output then gets\n"
    "                     the rows of --summary when it is given, and nothing\n"
    "                     otherwise\n"
    "  --fields LIST      the columns of each line, in order, from address,\n"
    "                     region, city, carrier (电信, 联通, 移动 ...; empty when\n"
    "                     not known), first and last (the range of addresses\n"
    "                     around the address that share its answer); the\n"
    "                     default is address,region,city\n"
    "  --format FORMAT    tsv (the default): TAB-separated, with backslash, TAB,\n"
    "                       CR and LF in a field written as \\\\, \\t, \\r, \\n;\n"
    "                     csv: comma-separated, quoted where needed as in\n"
    "                       RFC 4180, lines ending in LF;\n"
    "                     jsonl (or json): one JSON object per line with the\n"
    "                       columns as keys (always UTF-8)\n"
    "  --encoding ENC     utf-8 (the default) converts the names from GBK;\n"
    "                     gbk writes the names' own GBK bytes\n"
    "  --lenient          read each text as the library's C++ functions do,\n"
    "                     with inet_addr, which also takes octal, hex and short\n"
    "                     forms (010.1.1.1 is 8.1.1.1), and answer it as they\n"
    "                     do: a text that is not an address usually gets 海外;\n"
    "                     lines that are not in the form above are still\n"
    "                     counted, and longer lines are still not addresses\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and the data's source, and exit\n"
    "\n"
    "The address column is the input line less its line end, escaped as the\n"
    "format needs; in jsonl, bytes that are not UTF-8 become U+FFFD. A line\n"
    "longer than 256 bytes is written out as it is read (in csv always quoted),\n"
    "so no line, however long, needs more memory. When standard error is a\n"
    "terminal, a batch shows its progress there: the lines done and their\n"
    "rate and, of a regular file, the share read and the time left.\n"
    "\n"
    "Exit status: 0 when every line was answered (addresses or not), 1 when\n"
    "the input could not be read, the output or the report could not be\n"
    "written, or there was not memory enough for one job, 2 for wrong usage.\n";

// The help names the limits.
static_assert(kLineLimit == 256);
// Together with the check on kLineLimit, this breaks the build if the 256 and 64 written in the
// help no longer match the code.
static_assert(kMostJobs == 64);

// Filled by ParseArguments. `fields` records that --fields was given, which is needed because
// `settings.columns` always holds a default. `operands` points into argv.
struct Options {
  AnswerSettings settings;
  bool batch = false;
  unsigned jobs = 1;
  std::optional<Grouping> summary;
  std::optional<std::uint64_t> top;
  std::optional<std::string> report;
  bool fields = false;
  std::vector<std::string_view> operands;
};

// Writes `text` to standard output for --help and --version. Returns the
// exit status: 0, or 1 after a message when it cannot be written.
int PrintText(const std::string& text) {
  // The flush surfaces a write error that would otherwise show up only at exit, such as a closed
  // pipe or a full disk.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "vantelric: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

int UsageError(const std::string& problem) {
  // An empty problem prints only the usage; this is what a bare call with no operands and no
  // --batch gets.
  if (!problem.empty()) std::fprintf(stderr, "vantelric: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Only ASCII letters are lowered, so "UTF-8", "Gbk" and "JSON" are accepted.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::optional<Encoding> ParseEncoding(std::string_view text) {
  const std::string name = Lowered(text);
  if (name == "utf-8" || name == "utf8") return Encoding::kUtf8;
  if (name == "gbk") return Encoding::kGbk;
  return std::nullopt;
}

// A whole decimal number of jobs, from 1 to kMostJobs.
std::optional<unsigned> ParseJobs(std::string_view text) {
  // Three digits at most means the sum cannot overflow; "064" is read as 64.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned jobs = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    jobs = jobs * 10 + static_cast<unsigned>(c - '0');
  }
  if (jobs < 1 || jobs > kMostJobs) return std::nullopt;
  return jobs;
}

// A whole decimal number from 1 up, of at most 18 digits.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  // Eighteen decimal digits stay below 10^18, well within uint64_t, so the running product cannot
  // overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (count == 0) return std::nullopt;
  return count;
}

std::optional<Format> ParseFormat(std::string_view text) {
  const std::string name = Lowered(text);
  if (name == "tsv") return Format::kTsv;
  if (name == "csv") return Format::kCsv;
  if (name == "jsonl" || name == "json") return Format::kJsonl;
  return std::nullopt;
}

// Parses the arguments into `options`. Returns an exit status when the
// command is done (help, version, wrong usage), or nothing to go on.
std::optional<int> ParseArguments(int argc, char** argv, Options& options) {
  bool only_operands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Plain words and a lone "-" (too short to be an option) are operands. After "--", every
    // argument is an operand, even one starting with a dash.
    if (only_operands || arg.size() < 2 || arg[0] != '-') {
      options.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    // Help and version end the command; their exit status is whether the text could be written.
    if (arg == "-h" || arg == "--help") return PrintText(std::string(kUsage) + kHelp);
    if (arg == "--version") {
      return PrintText(std::string("vantelric ") + VANTELRIC_VERSION +
                       "\nrange data: " + VANTELRIC_DATA_SOURCE + "\n");
    }
    if (arg == "--batch") {
      options.batch = true;
      continue;
    }
    if (arg == "--lenient") {
      options.settings.lenient = true;
      continue;
    }
    // --summary or --summary=GROUPING: its value is optional, so only ever
    // after an equals sign.
    if (arg == "--summary" || arg.starts_with("--summary=")) {
      // 10 is the length of "--summary=". A repeated --summary replaces the earlier grouping.
      const std::string_view value = arg == "--summary" ? "region" : arg.substr(10);
      options.summary = ParseGrouping(value);
      if (!options.summary) {
        return UsageError("unknown grouping '" + std::string(value) + "' for --summary (" +
                          std::string(kGroupingNames) + ")");
      }
      continue;
    }
    // --name VALUE or --name=VALUE
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (name != "--format" && name != "--encoding" && name != "--jobs" && name != "--top" &&
        name != "--report" && name != "--fields") {
      return UsageError("unknown option '" + std::string(arg) + "'");
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      // Consumes the next argument, so the loop does not read it again as an option or an operand.
      value = argv[++i];
    } else {
      return UsageError(std::string(name) + " needs a value");
    }
    if (name == "--format") {
      const std::optional<Format> format = ParseFormat(value);
      if (!format)
        return UsageError("unknown format '" + std::string(value) + "' (tsv, csv, jsonl)");
      options.settings.format = *format;
    } else if (name == "--top") {
      options.top = ParseCount(value);
      if (!options.top) {
        return UsageError("--top takes a whole number from 1 up, not '" + std::string(value) + "'");
      }
    } else if (name == "--fields") {
      const std::optional<std::vector<Column>> columns = ParseColumns(value);
      if (!columns) {
        return UsageError("--fields takes a list of " + std::string(kColumnNames) +
                          ", each once, not '" + std::string(value) + "'");
      }
      options.settings.columns = *columns;
      options.fields = true;
    } else if (name == "--report") {
      // An empty FILE is refused here; "-" is accepted and means standard output, as OpenReport
      // reads it.
      if (value.empty()) return UsageError("--report needs a FILE");
      options.report = std::string(value);
    } else if (name == "--jobs") {
      const std::optional<unsigned> jobs = ParseJobs(value);
      if (!jobs) {
        return UsageError("--jobs takes a number from 1 to " + std::to_string(kMostJobs) +
                          ", not '" + std::string(value) + "'");
      }
      options.jobs = *jobs;
    } else {
      const std::optional<Encoding> encoding = ParseEncoding(value);
      if (!encoding)
        return UsageError("unknown encoding '" + std::string(value) + "' (utf-8, gbk)");
      options.settings.encoding = *encoding;
    }
  }
  // These checks run only after all arguments are read, so the order of options does not matter.
  // When several rules are broken, the first check below gives the message.
  if (options.settings.format == Format::kJsonl && options.settings.encoding == Encoding::kGbk) {
    return UsageError("--format jsonl writes UTF-8 only, not --encoding gbk");
  }
  if (options.batch && options.operands.size() > 1) {
    return UsageError("--batch reads one FILE, or standard input");
  }
  if (!options.batch) {
    if (options.summary) return UsageError("--summary needs --batch");
    if (options.report) return UsageError("--report needs --batch");
  }
  if (options.top && !options.summary) return UsageError("--top needs --summary");
  if (options.fields && (options.summary || options.report)) {
    return UsageError("--fields chooses the columns of tagged lines, not of --summary or --report");
  }
  // The comparison of the optional with "-" is false when no --report was given.
  if (options.report == "-" && options.summary) {
    return UsageError("--report - and --summary would both write to standard output");
  }
  if (options.report && options.settings.encoding == Encoding::kGbk) {
    return UsageError("--report writes UTF-8 only, not --encoding gbk");
  }
  // An empty problem makes UsageError print the usage alone.
  if (!options.batch && options.operands.empty()) return UsageError("");
  return std::nullopt;
}

// Writes the rows of the summary to standard output. Returns the exit
// status.
int WriteSummary(const Options& options, const AnswerTally& tally) {
  const std::vector<SummaryRow> rows = Summarize(tally, *options.summary);
  // --top larger than the number of rows shows them all; without --top every row is shown.
  const std::size_t shown = std::min<std::uint64_t>(rows.size(), options.top.value_or(rows.size()));
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    AppendSummaryRow(options.settings.format, *options.summary, rows[i], text);
  }
  return PrintText(text);
}

// Answers the batch's input, `fd`, named `input_name`, and writes what the
// options ask for. Returns the exit status.
int AnswerInput(const Options& options, int fd, const std::string& input_name) {
  // Standard input is named as it is; a file's path is put in quotes in messages.
  const std::string name = fd == STDIN_FILENO ? input_name : "'" + input_name + "'";
  // Without --summary or --report, output lines are streamed as they are answered and no tally is
  // kept.
  if (!options.summary && !options.report) {
    return AnswerStream(fd, name.c_str(), options.settings, options.jobs);
  }
  ReportFile report;
  // The report is opened before any input is read, so a path that cannot be written fails the
  // command early.
  if (options.report && !OpenReport(*options.report, report)) return 1;
  AnswerTally tally;
  int status = AnswerStream(fd, name.c_str(), options.settings, options.jobs, &tally);
  if (status != 0) {
    // On a failed batch, any hidden report file is removed and the old report is left in place.
    AbandonReport(report);
    return status;
  }
  // The summary's status stands unless the report fails, which turns the status to 1.
  if (options.summary) status = WriteSummary(options, tally);
  if (options.report) {
    const std::string page = MakeReport(
        tally, input_name,
        std::string("vantelric ") + VANTELRIC_VERSION + ", range data: " + VANTELRIC_DATA_SOURCE);
    if (!FinishReport(report, page)) status = 1;
  }
  return status;
}

int RunBatch(const Options& options) {
  // No operand, or "-", means standard input; the check in ParseArguments allows at most one
  // operand with --batch.
  if (options.operands.empty() || options.operands[0] == "-") {
    return AnswerInput(options, STDIN_FILENO, "standard input");
  }
  const std::string path(options.operands[0]);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "vantelric: cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  const int status = AnswerInput(options, fd, path);
  // Closed only after AnswerInput returns, because the batch reads from this descriptor.
  close(fd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef M_ARENA_MAX
  // The threads of a batch take their memory before they start, and ask for
  // little more: one arena of malloc serves them all, rather than one each,
  // each holding 64 MiB of address space.
  mallopt(M_ARENA_MAX, 1);
#endif
  // A std::bad_alloc thrown anywhere below, including by ReserveLineAnswerer, ends in
  // ExitOutOfMemory rather than an uncaught exception.
  try {
    Options options;
    if (const std::optional<int> done = ParseArguments(argc, argv, options)) return *done;
    if (options.batch) return RunBatch(options);
    // Without --batch, each operand is answered as an address.
    return AnswerArguments(options.operands, options.settings);
  } catch (const std::bad_alloc&) {
    ExitOutOfMemory();
  }
}
