#include "batch.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fields.h"
#include "tables/address.h"
#include "vantelric.h"

namespace {

// Input is read, and output written, in blocks of about this size.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// A line too long to be an address is escaped this many bytes at a time, so
// that the output waiting to be written stays within a few blocks.
constexpr std::size_t kPieceSize = std::size_t{1} << 16;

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
  bool not_address = false;  // empty names, and in jsonl an "error" member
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

// How a queued line is answered.
enum class Reading {
  kAddress,      // by its address value, through the memo
  kLibraryText,  // (lenient only) by the library, from the line's own text
  kNotAddress,   // with empty names, without asking the library
};

// A line waiting in a group: its text (line end already cut) and how it is
// answered; for kAddress, its address.
struct QueuedLine {
  std::string_view text;
  Reading reading = Reading::kNotAddress;
  Address address = 0;
  bool plain = false;  // in the plain dotted form: nothing in it to escape
};

struct Answerer {
  Format format = Format::kTsv;
  bool lenient = false;
  NameTable names;
  Answer not_address;
  // The library answers an address the same way every time, and log files
  // repeat their addresses, so an address seen recently is answered from here
  // instead of by two library calls. Direct-mapped: a newer address with the
  // same slot replaces the older one.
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
  Utf8Carry carry;  // of a long line being written, in jsonl
};

std::size_t MemoIndex(Address address) {
  return static_cast<std::size_t>((static_cast<std::uint32_t>(address) * 0x9E3779B1U) >>
                                  (32 - kMemoBits));
}

Answer AskLibrary(Answerer& answerer, const std::string& text) {
  const std::string region = SearchProvince(text);
  std::string province;
  std::string city;
  SearchCity(text, province, city);
  return Answer{NameNumber(answerer.names, region), NameNumber(answerer.names, city)};
}

Answer Lookup(Answerer& answerer, const QueuedLine& line) {
  if (line.reading == Reading::kNotAddress) return answerer.not_address;
  // Lenient lines that are not plain go to the library as they are. They
  // are at most kLineLimit bytes, and rare.
  if (line.reading == Reading::kLibraryText) return AskLibrary(answerer, std::string(line.text));
  MemoSlot& slot = answerer.memo[MemoIndex(line.address)];
  const auto address = static_cast<std::uint32_t>(line.address);
  if (slot.address == address && slot.region != kUnremembered) {
    return Answer{slot.region, slot.city};
  }
  // The library reads the plain dotted text: the line itself when it is in
  // that form. It fits a string's inline room: no allocation here.
  const Answer answer =
      AskLibrary(answerer, line.plain ? std::string(line.text) : DottedQuadText(line.address));
  if (answer.region < kUnremembered && answer.city < kUnremembered) {
    slot = MemoSlot{address, static_cast<std::uint16_t>(answer.region),
                    static_cast<std::uint16_t>(answer.city)};
  }
  return answer;
}

// Appends an output line's address field. `plain` says it needs no escaping.
void AppendAddressField(Answerer& answerer, std::string_view line, bool plain) {
  std::string& out = answerer.out;
  switch (answerer.format) {
    case Format::kTsv:
      if (plain) {
        out += line;
      } else {
        AppendTsvField(out, line);
      }
      break;
    case Format::kCsv:
      if (plain) {
        out += line;
      } else {
        AppendCsvField(out, line);
      }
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
      break;
  }
}

// Appends the rest of an output line, after its address field.
void AppendAnswerFields(Answerer& answerer, Answer answer) {
  std::string& out = answerer.out;
  const std::string& region = answerer.names.rendered[answer.region];
  const std::string& city = answerer.names.rendered[answer.city];
  switch (answerer.format) {
    case Format::kTsv:
      out += '\t';
      out += region;
      out += '\t';
      out += city;
      out += '\n';
      break;
    case Format::kCsv:
      out += ',';
      out += region;
      out += ',';
      out += city;
      out += '\n';
      break;
    case Format::kJsonl:
      out += ",\"region\":";
      out += region;
      out += ",\"city\":";
      out += city;
      if (answer.not_address) out += ",\"error\":\"not an address\"";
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

// Flushes once a block's worth is collected. Returns false when output can
// no longer be written.
bool FlushWhenFull(Answerer& answerer) {
  return answerer.out.size() < kBlockSize || Flush(answerer);
}

// Counts a line that has been answered.
void CountLine(Answerer& answerer, bool not_address) {
  ++answerer.lines;
  if (not_address && answerer.not_addresses++ == 0) answerer.first_not_address = answerer.lines;
  if (answerer.progress && answerer.lines % kProgressLines == 0) {
    std::fprintf(stderr, "\rvantelric: %" PRIu64 " lines", answerer.lines);
    std::fflush(stderr);
    answerer.progress_shown = true;
  }
}

// Answers the queued lines, in order. Returns false when output can no
// longer be written.
bool AnswerQueued(Answerer& answerer) {
  for (std::size_t i = 0; i < answerer.queued; ++i) {
    const QueuedLine& line = answerer.group[i];
    CountLine(answerer, line.reading != Reading::kAddress);
    AppendAddressField(answerer, line.text, line.plain);
    AppendAnswerFields(answerer, Lookup(answerer, line));
  }
  answerer.queued = 0;
  return FlushWhenFull(answerer);
}

// A line longer than kLineLimit, written as its bytes arrive: its start, its
// text in any number of pieces, then its end. It is not an address. In CSV
// its field is always quoted, since what is still to come is not known.
void StartLongLine(Answerer& answerer) {
  if (answerer.format == Format::kCsv) answerer.out += '"';
  if (answerer.format == Format::kJsonl) answerer.out += "{\"address\":\"";
  answerer.carry = Utf8Carry{};
}

bool AppendLongPiece(Answerer& answerer, std::string_view piece) {
  while (!piece.empty()) {
    const std::string_view part = piece.substr(0, kPieceSize);
    switch (answerer.format) {
      case Format::kTsv:
        AppendTsvField(answerer.out, part);
        break;
      case Format::kCsv:
        AppendCsvQuotedPiece(answerer.out, part);
        break;
      case Format::kJsonl:
        AppendJsonPiece(answerer.out, part, answerer.carry);
        break;
    }
    piece.remove_prefix(part.size());
    if (!FlushWhenFull(answerer)) return false;
  }
  return true;
}

bool EndLongLine(Answerer& answerer) {
  if (answerer.format == Format::kCsv) answerer.out += '"';
  if (answerer.format == Format::kJsonl) {
    FinishJsonPieces(answerer.out, answerer.carry);
    answerer.out += '"';
  }
  CountLine(answerer, true);
  AppendAnswerFields(answerer, answerer.not_address);
  return FlushWhenFull(answerer);
}

// Queues one line, or answers it at once when it is too long to be an
// address. `text` must stay valid until the queue is answered. Returns false
// when output can no longer be written.
bool QueueLine(Answerer& answerer, std::string_view text) {
  if (text.size() > kLineLimit) {
    if (!AnswerQueued(answerer)) return false;
    StartLongLine(answerer);
    return AppendLongPiece(answerer, text) && EndLongLine(answerer);
  }
  QueuedLine& line = answerer.group[answerer.queued++];
  line.text = text;
  line.plain = ReadDottedQuad(text, line.address);
  if (line.plain) {
    line.reading = Reading::kAddress;
  } else if (answerer.lenient) {
    line.reading = Reading::kLibraryText;
  } else {
    line.reading = ReadStrictAddress(text, line.address) ? Reading::kAddress : Reading::kNotAddress;
  }
  if (line.reading == Reading::kAddress)
    __builtin_prefetch(&answerer.memo[MemoIndex(line.address)]);
  return answerer.queued < kGroupSize || AnswerQueued(answerer);
}

// The first CR or LF in [at, end), or `end`. Eight bytes at a time: a byte
// equal to CR or LF makes a zero byte in one of the two XORs, and the lowest
// zero byte of a word is found exactly.
const char* FindLineEnd(const char* at, const char* const end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t lf = word ^ (kOnes * '\n');
      const std::uint64_t cr = word ^ (kOnes * '\r');
      const std::uint64_t zero = (((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs;
      if (zero != 0) return at + std::countr_zero(zero) / 8;
      at += 8;
    }
  }
  while (at != end && *at != '\n' && *at != '\r') ++at;
  return at;
}

bool Start(Answerer& answerer, const AnswerSettings& settings) {
  answerer.format = settings.format;
  answerer.lenient = settings.lenient;
  if (!OpenNameTable(answerer.names, settings.encoding, settings.format)) {
    std::fprintf(stderr, "vantelric: this system cannot convert GBK to UTF-8: %s\n",
                 std::strerror(errno));
    return false;
  }
  const std::uint32_t empty = NameNumber(answerer.names, std::string());
  answerer.not_address = Answer{empty, empty, true};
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
  // The start of a line not yet ended, at the block's start: at most
  // kLineLimit bytes. A longer one is being written out instead.
  std::size_t held = 0;
  bool long_line = false;
  // The last line ended in a CR at the end of a block: an LF first in the
  // next belongs to that line end.
  bool after_cr = false;
  int read_error = 0;
  bool writing = true;
  while (writing) {
    // Whatever is answered goes out before waiting for more input, so a slow
    // producer such as tail -f sees its lines answered as they come.
    if (!Flush(answerer)) break;
    const ssize_t got = read(fd, block.data() + held, block.size() - held);
    if (got < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    if (got == 0) break;
    const char* const data = block.data();
    const std::size_t end = held + static_cast<std::size_t>(got);
    std::size_t start = 0;    // of the line not yet ended
    std::size_t scan = held;  // the bytes before it hold no line end
    if (after_cr && data[0] == '\n') start = scan = 1;
    after_cr = false;
    while (writing) {
      const char* const found = FindLineEnd(data + scan, data + end);
      if (found == data + end) break;
      const auto stop = static_cast<std::size_t>(found - data);
      const std::string_view line(data + start, stop - start);
      if (long_line) {
        writing = AppendLongPiece(answerer, line) && EndLongLine(answerer);
        long_line = false;
      } else {
        writing = QueueLine(answerer, line);
      }
      start = stop + 1;
      if (*found == '\r') {
        if (start == end) {
          after_cr = true;
        } else if (data[start] == '\n') {
          ++start;
        }
      }
      scan = start;
    }
    // The queued lines point into the block, which is about to be reused.
    writing = writing && AnswerQueued(answerer);
    const std::string_view rest(data + start, end - start);
    if (writing && (long_line || rest.size() > kLineLimit)) {
      if (!long_line) StartLongLine(answerer);
      long_line = true;
      writing = AppendLongPiece(answerer, rest);
      held = 0;
    } else {
      held = rest.size();
      std::memmove(block.data(), rest.data(), held);
    }
  }
  if (writing && long_line) {
    // Ended by the end of the input, or cut short by a read error: either
    // way its output line is completed.
    EndLongLine(answerer);
  } else if (writing && read_error == 0 && held > 0) {
    // The last line has no line end.
    if (QueueLine(answerer, std::string_view(block.data(), held))) AnswerQueued(answerer);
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
