#include "batch.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fields.h"
#include "vantelric.h"

namespace {

// Input is read, and output written, in blocks of about this size.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Answers remembered, by address. A power of two; 8 bytes each.
constexpr int kMemoBits = 20;

// Lines are parsed, and their memo slots fetched, this many at a time before
// any of them is answered, so that the memory reads overlap.
constexpr std::size_t kGroupSize = 16;

// Progress is redrawn after this many lines (a power of two).
constexpr std::uint64_t kProgressLines = std::uint64_t{1} << 20;

struct Answer {
  std::uint32_t region = 0;
  std::uint32_t city = 0;
};

// Name numbers from this on are not remembered: a slot holds 16 bits of
// each, and this value marks a slot as empty.
constexpr std::uint32_t kUnremembered = 0xFFFF;

// One remembered answer: an address and the name numbers of its answer.
struct MemoSlot {
  std::uint32_t address = 0;
  std::uint16_t region = kUnremembered;
  std::uint16_t city = kUnremembered;
};

// A line waiting in a group: its text (CR LF already cut) and, when it is in
// the strict dotted form, its address.
struct QueuedLine {
  std::string_view text;
  std::uint32_t address = 0;
  bool dotted = false;
};

struct Answerer {
  Format format = Format::kTsv;
  NameTable names;
  // The library answers the same text the same way every time, and log files
  // repeat their addresses, so an address seen recently is answered from here
  // instead of by two library calls. Only lines in the strict dotted form
  // are remembered: for those the text and the address value determine each
  // other. Direct-mapped: a newer address with the same slot replaces the
  // older one.
  std::vector<MemoSlot> memo;
  int out_fd = STDOUT_FILENO;
  std::string out;
  int write_error = 0;
  bool progress = false;
  bool progress_shown = false;
  QueuedLine group[kGroupSize];
  std::size_t queued = 0;
  std::uint64_t lines = 0;
  std::uint64_t not_addresses = 0;
  std::uint64_t first_not_address = 0;
};

std::size_t MemoIndex(std::uint32_t address) {
  return static_cast<std::size_t>((address * 0x9E3779B1U) >> (32 - kMemoBits));
}

// The answer to `line`; `dotted` says whether it is in the strict dotted form
// of `address`.
Answer Lookup(Answerer& answerer, std::string_view line, bool dotted, std::uint32_t address) {
  MemoSlot* slot = nullptr;
  if (dotted) {
    slot = &answerer.memo[MemoIndex(address)];
    if (slot->address == address && slot->region != kUnremembered) {
      return Answer{slot->region, slot->city};
    }
  }
  // A dotted address has at most 15 bytes and fits a string's inline room: no
  // allocation on this path.
  const std::string text(line);
  const std::string region = SearchProvince(text);
  std::string province;
  std::string city;
  SearchCity(text, province, city);
  const Answer answer{NameNumber(answerer.names, region), NameNumber(answerer.names, city)};
  if (slot != nullptr && answer.region < kUnremembered && answer.city < kUnremembered) {
    *slot = MemoSlot{address, static_cast<std::uint16_t>(answer.region),
                     static_cast<std::uint16_t>(answer.city)};
  }
  return answer;
}

// Appends one output line. `plain` says the address needs no escaping.
void AppendRow(Answerer& answerer, std::string_view line, bool plain, Answer answer) {
  std::string& out = answerer.out;
  const std::string& region = answerer.names.rendered[answer.region];
  const std::string& city = answerer.names.rendered[answer.city];
  switch (answerer.format) {
    case Format::kTsv:
      if (plain) {
        out += line;
      } else {
        AppendTsvField(out, line);
      }
      out += '\t';
      out += region;
      out += '\t';
      out += city;
      out += '\n';
      break;
    case Format::kCsv:
      if (plain) {
        out += line;
      } else {
        AppendCsvField(out, line);
      }
      out += ',';
      out += region;
      out += ',';
      out += city;
      out += '\n';
      break;
    case Format::kJsonl:
      out += "{\"address\":";
      if (plain) {
        out += '"';
        out += line;
        out += '"';
      } else {
        AppendJsonString(out, line);
      }
      out += ",\"region\":";
      out += region;
      out += ",\"city\":";
      out += city;
      out += "}\n";
      break;
  }
}

// Writes what has been collected. Returns false once a write has failed.
bool Flush(Answerer& answerer) {
  if (answerer.write_error != 0) return false;
  std::size_t done = 0;
  while (done < answerer.out.size()) {
    const ssize_t written =
        write(answerer.out_fd, answerer.out.data() + done, answerer.out.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      answerer.write_error = errno;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  answerer.out.clear();
  return true;
}

void ShowProgress(Answerer& answerer) {
  std::fprintf(stderr, "\rvantelric: %" PRIu64 " lines", answerer.lines);
  std::fflush(stderr);
  answerer.progress_shown = true;
}

// Answers the queued lines, in order. Returns false when output can no
// longer be written.
bool AnswerQueued(Answerer& answerer) {
  for (std::size_t i = 0; i < answerer.queued; ++i) {
    const QueuedLine& line = answerer.group[i];
    ++answerer.lines;
    if (!line.dotted && answerer.not_addresses++ == 0) {
      answerer.first_not_address = answerer.lines;
    }
    AppendRow(answerer, line.text, line.dotted,
              Lookup(answerer, line.text, line.dotted, line.address));
    if (answerer.progress && answerer.lines % kProgressLines == 0) ShowProgress(answerer);
  }
  answerer.queued = 0;
  return answerer.out.size() < kBlockSize || Flush(answerer);
}

// Queues one line; `text` must stay valid until the queue is answered.
// Returns false when output can no longer be written.
bool QueueLine(Answerer& answerer, std::string_view text) {
  QueuedLine& line = answerer.group[answerer.queued++];
  line.text = text;
  line.dotted = ParseDottedQuad(text, line.address);
  if (line.dotted) __builtin_prefetch(&answerer.memo[MemoIndex(line.address)]);
  return answerer.queued < kGroupSize || AnswerQueued(answerer);
}

// Queues a line of text: one CR at its end belongs to a CR LF line end.
bool QueueTextLine(Answerer& answerer, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return QueueLine(answerer, line);
}

bool Start(Answerer& answerer, const AnswerSettings& settings) {
  answerer.format = settings.format;
  if (!OpenNameTable(answerer.names, settings.encoding, settings.format)) {
    std::fprintf(stderr, "vantelric: this system cannot convert GBK to UTF-8: %s\n",
                 std::strerror(errno));
    return false;
  }
  answerer.memo.resize(std::size_t{1} << kMemoBits);
  answerer.out.reserve(2 * kBlockSize);
  return true;
}

// Flushes, clears the progress line and sums up. Returns the exit status.
int Finish(Answerer& answerer, const char* unit) {
  Flush(answerer);
  if (answerer.progress_shown) std::fputs("\r\033[K", stderr);
  if (answerer.not_addresses > 0) {
    std::fprintf(stderr,
                 "vantelric: %" PRIu64 " of %" PRIu64
                 " %ss were not IPv4 addresses (first: %s %" PRIu64 ")\n",
                 answerer.not_addresses, answerer.lines, unit, unit, answerer.first_not_address);
  }
  if (answerer.write_error != 0) {
    std::fprintf(stderr, "vantelric: cannot write the output: %s\n",
                 std::strerror(answerer.write_error));
    return 1;
  }
  return 0;
}

}  // namespace

int AnswerStream(int fd, const char* name, const AnswerSettings& settings) {
  Answerer answerer;
  if (!Start(answerer, settings)) return 1;
  answerer.progress = isatty(STDERR_FILENO) == 1;
  std::vector<char> block(kBlockSize);
  std::size_t filled = 0;  // bytes of a line not yet ended, at the block's start
  int read_error = 0;
  bool writing = true;
  while (writing) {
    // A line longer than the block: make room for more of it.
    if (filled == block.size()) block.resize(2 * block.size());
    // Whatever is answered goes out before waiting for more input, so a slow
    // producer such as tail -f sees its lines answered as they come.
    if (!Flush(answerer)) break;
    const ssize_t got = read(fd, block.data() + filled, block.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    if (got == 0) break;
    const char* data = block.data();
    const std::size_t end = filled + static_cast<std::size_t>(got);
    std::size_t start = 0;
    std::size_t scan = filled;  // the bytes before it hold no LF
    while (writing) {
      const void* found = std::memchr(data + scan, '\n', end - scan);
      if (found == nullptr) break;
      const auto stop = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      writing = QueueTextLine(answerer, std::string_view(data + start, stop - start));
      start = stop + 1;
      scan = start;
    }
    // The queued lines point into the block, which is about to move.
    writing = writing && AnswerQueued(answerer);
    filled = end - start;
    std::memmove(block.data(), data + start, filled);
  }
  if (writing && read_error == 0 && filled > 0) {
    // The last line has no LF.
    if (QueueTextLine(answerer, std::string_view(block.data(), filled))) AnswerQueued(answerer);
  }
  const int status = Finish(answerer, "line");
  if (read_error != 0) {
    std::fprintf(stderr, "vantelric: cannot read %s: %s\n", name, std::strerror(read_error));
    return 1;
  }
  return status;
}

int AnswerArguments(const std::vector<std::string_view>& addresses,
                    const AnswerSettings& settings) {
  Answerer answerer;
  if (!Start(answerer, settings)) return 1;
  bool writing = true;
  for (std::size_t i = 0; writing && i < addresses.size(); ++i) {
    writing = QueueLine(answerer, addresses[i]);
  }
  if (writing) AnswerQueued(answerer);
  return Finish(answerer, "argument");
}
