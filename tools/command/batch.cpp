#include "batch.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Input is read this many bytes at a time, and each block read is answered
// by one thread.
constexpr std::size_t kBlockSize = std::size_t{1} << 18;

// A block's bytes: the start of a line that the block before it left, the
// bytes read, and room to read the last line's text as two words.
constexpr std::size_t kBlockBytes = kLineLimit + kBlockSize + kReadableText;

// A thread writes out what it has answered once this much has gathered, and
// otherwise at the end of its block. Well above what a block of addresses
// makes (its lines get longer by two names: about twice as long, four times
// in jsonl), so that threads do not wait for their turn to write in the
// middle of a block.
constexpr std::size_t kOutputLimit = 6 * kBlockSize;

// With more than one thread, each has this many blocks in hand, between
// reading and writing.
constexpr std::size_t kSlotsPerJob = 3;

// Whole lines are handed to AnswerLines this many at a time.
constexpr std::size_t kGroupSize = 256;

// The most output one call of AnswerLines makes of a block's lines.
constexpr std::size_t kMostGroupOutput =
    kMostEscaped * kBlockBytes + kGroupSize * kMostLineOverhead;

// Each slot (below) takes this much memory: its block's bytes, then room for
// the most output its lines make before it is written (below kOutputLimit,
// then a group of lines), so that a batch never asks for more.
constexpr std::size_t kSlotMemory = 2 * kHugePage;
static_assert(kBlockBytes + kOutputLimit + kMostGroupOutput <= kSlotMemory);

// The output of the long lines at the edges of blocks is written out once
// this much has gathered: a piece of a line, escaped, takes at most the
// rest.
constexpr std::size_t kEdgeOutput = kOutputLimit + kMostEscaped * kPieceSize + kMostEnding;

// Each thread but the one that starts the batch runs on a stack of this
// size: the work needs a few tens of KiB (most of it arrays of 256 lines
// and 64 answers), and the system's default, often 8 MiB, would take that
// much address space a thread.
constexpr std::size_t kThreadStack = std::size_t{256} << 10;

// Address space held for each such thread's stack until it starts: its
// stack, and room for the guard page and the thread's own data that the
// system puts beside it.
constexpr std::size_t kThreadRoom = kThreadStack + (std::size_t{64} << 10);

// Address space kept free, while the jobs' memory is taken, for what the
// command asks for while it runs: names of answers, and tables by id that
// grow past kUsualIds.
constexpr std::size_t kHeadroom = std::size_t{4} << 20;

// Progress is redrawn after about this many lines, and at least this often.
constexpr std::uint64_t kProgressLines = std::uint64_t{1} << 20;
constexpr std::chrono::seconds kProgressPeriod{1};

// A block of input, cut where its lines end:
//   [0, continued)              goes on with a long line that earlier blocks
//                               began (ends_long_line: and ends it there);
//   [lines_begin, lines_end)    whole lines, the last one possibly without
//                               its line end at the end of the input;
//   [lines_end, size)           when starts_long_line, the start of a long
//                               line that goes on in the next block;
//                               otherwise the start of a line not yet ended,
//                               which the next block repeats.
struct Block {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::uint64_t sequence = 0;      // blocks are numbered in input order, from 0
  std::uint64_t read_through = 0;  // the bytes of input read once this block was cut
  std::size_t continued = 0;
  bool ends_long_line = false;
  std::size_t lines_begin = 0;
  std::size_t lines_end = 0;
  bool starts_long_line = false;
};

// The input, which the threads read in turn, one block each time.
struct Input {
  int fd = -1;
  std::mutex mutex;  // held for a read and the cutting of its block
  // The start of a line not yet ended, at most kLineLimit bytes: the next
  // block begins with it.
  char held[kLineLimit] = {};
  std::size_t held_size = 0;
  // A long line has begun and not yet ended.
  bool in_long_line = false;
  // The last block ended with a CR: an LF first in the next belongs to that
  // line end.
  bool after_cr = false;
  bool ended = false;
  int error = 0;
  std::uint64_t next_sequence = 0;
  std::uint64_t bytes_read = 0;
};

// A block and the output made from it, from its reading until it is
// written.
struct Slot {
  MappedBytes memory;  // kSlotMemory, taken before the batch starts
  Block block;
  OutputBuffer lines_out;  // of the block's whole lines
  LineCounts counts;       // of its whole lines
  bool has_turn = false;   // its thread writes it, in the middle of the block
};

// The output, written in the order of the blocks. A thread that has answered
// a block leaves it to be written in its turn and goes on with another, in a
// slot of its own: a thread that is slow to answer one block holds up the
// writing, but not the others' answering, until the slots run out. The
// thread that answers the block whose turn it is writes it and every
// answered block after it.
struct Output {
  std::mutex mutex;
  std::condition_variable changed;  // a turn has passed, or a slot was freed
  std::uint64_t turn = 0;           // the block whose output goes next
  bool writing = false;             // a thread is writing the block of the turn
  std::vector<Slot> slots;
  std::vector<Slot*> free_slots;
  // Answered blocks waiting for their turn, by sequence modulo the number of
  // slots: the blocks in slots are numbered from `turn` on, one slot each.
  std::vector<Slot*> answered;
  // Only the thread that is writing uses the members below.
  LineCounts counts;
  std::string edge_out;       // of the long lines at the edges of the block of the turn
  Utf8Carry long_line_carry;  // of a long line that goes on across blocks
  int error = 0;
  // Lines are counted by their answer in each job's tally, and no line is
  // written.
  bool counting = false;
  bool progress = false;
  bool progress_shown = false;
  std::uint64_t next_progress = kProgressLines;
  std::uint64_t input_size = 0;  // of a regular file, from where the batch starts; else 0
  std::uint64_t bytes_done = 0;  // of the input, through the last block written
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point shown;
  // Set when a write has failed, so that reading stops.
  std::atomic<bool> failed{false};
};

struct Batch {
  Input input;
  Output output;
};

ssize_t ReadRetrying(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The first CR or LF in [at, end), or `end`.
const char* FirstLineEnd(const char* at, const char* end) {
  const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
  const char* const before = lf != nullptr ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(at, '\r', static_cast<std::size_t>(before - at));
  return cr != nullptr ? static_cast<const char*>(cr) : before;
}

// Just past the last CR or LF in [begin, end), or `begin` when there is none.
const char* PastLastLineEnd(const char* begin, const char* end) {
  const void* lf = memrchr(begin, '\n', static_cast<std::size_t>(end - begin));
  const char* const after = lf != nullptr ? static_cast<const char*>(lf) + 1 : begin;
  const void* cr = memrchr(after, '\r', static_cast<std::size_t>(end - after));
  return cr != nullptr ? static_cast<const char*>(cr) + 1 : after;
}

// Past the line end at `at`: a CR, an LF, or a CR and the LF after it.
const char* PastLineEnd(const char* at, const char* end) {
  if (*at++ == '\r' && at != end && *at == '\n') ++at;
  return at;
}

// The first CR or LF in [at, end), or `end`, for the many short lines of a
// block. Eight bytes at a time: a byte equal to CR or LF makes a zero byte
// in one of the two XORs, and the lowest zero byte of a word is found
// exactly.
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

// Cuts the `size` bytes of `block` (the held line start, then what was just
// read) and keeps what the next block needs. Returns false when the block
// has nothing to answer: all of it is the start of a line not yet ended.
bool CutBlock(Input& input, Block& block, std::size_t size) {
  const char* const bytes = block.bytes;
  const char* const end = bytes + size;
  const char* at = bytes;
  if (input.after_cr && *at == '\n') ++at;
  input.after_cr = false;
  block.size = size;
  block.continued = 0;
  block.ends_long_line = false;
  block.starts_long_line = false;
  if (input.in_long_line) {
    const char* const line_end = FirstLineEnd(at, end);
    block.continued = static_cast<std::size_t>(line_end - bytes);
    if (line_end == end) {
      block.lines_begin = block.lines_end = size;
      input.held_size = 0;
      return true;
    }
    block.ends_long_line = true;
    input.in_long_line = false;
    at = PastLineEnd(line_end, end);
  }
  const char* const lines_end = PastLastLineEnd(at, end);
  block.lines_begin = static_cast<std::size_t>(at - bytes);
  block.lines_end = static_cast<std::size_t>(lines_end - bytes);
  const auto rest = static_cast<std::size_t>(end - lines_end);
  if (rest > kLineLimit) {
    block.starts_long_line = true;
    input.in_long_line = true;
    input.held_size = 0;
  } else {
    std::memcpy(input.held, lines_end, rest);
    input.held_size = rest;
    input.after_cr = rest == 0 && end[-1] == '\r';
  }
  return block.continued > 0 || block.ends_long_line || block.lines_begin != block.lines_end ||
         block.starts_long_line;
}

// Reads the next block of input into `block` and cuts it. Returns false when
// there is nothing more to answer: the input has ended or failed, or the
// output has failed.
bool NextBlock(Batch& batch, Block& block) {
  Input& input = batch.input;
  const std::lock_guard lock(input.mutex);
  char* const bytes = block.bytes;
  for (;;) {
    if (input.ended || batch.output.failed) return false;
    std::memcpy(bytes, input.held, input.held_size);
    const ssize_t got = ReadRetrying(input.fd, bytes + input.held_size, kBlockSize);
    if (got > 0) {
      input.bytes_read += static_cast<std::uint64_t>(got);
      if (CutBlock(input, block, input.held_size + static_cast<std::size_t>(got))) break;
      continue;
    }
    // The end of the input: its last line, when it has no line end, is a
    // whole line; a long line is ended. When the input fails, a line cut
    // short is not answered; a long line, already partly written, is ended.
    input.ended = true;
    if (got < 0) {
      input.error = errno;
      input.held_size = 0;
    }
    block.size = block.lines_end = input.held_size;
    block.lines_begin = block.continued = 0;
    block.ends_long_line = input.in_long_line;
    block.starts_long_line = false;
    if (block.size == 0 && !block.ends_long_line) return false;
    break;
  }
  block.sequence = input.next_sequence++;
  block.read_through = input.bytes_read;
  return true;
}

// Writes `size` bytes to standard output, unless a write has failed before.
void Write(Output& output, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (output.error == 0 && done < size) {
    const ssize_t written = write(STDOUT_FILENO, bytes + done, size - done);
    if (written >= 0) {
      done += static_cast<std::size_t>(written);
    } else if (errno != EINTR) {
      output.error = errno;
      output.failed = true;
    }
  }
}

// The same for what `out` holds, which is then emptied.
void Write(Output& output, std::string& out) {
  Write(output, out.data(), out.size());
  out.clear();
}

void Write(Output& output, OutputBuffer& out) {
  Write(output, out.bytes, out.size);
  out.size = 0;
}

// Appends pieces of a long line that goes on across blocks to the edge
// output, writing it out as it grows. Only in a block's turn.
void AppendLongPieces(Output& output, const LineAnswerer& answerer, std::string_view text) {
  // Without an address column the line's text is not written.
  if (answerer.address_column == answerer.settings.columns.size()) return;
  while (!text.empty()) {
    const std::string_view part = text.substr(0, kPieceSize);
    AppendLongPiece(answerer.settings.format, part, output.edge_out, output.long_line_carry);
    text.remove_prefix(part.size());
    if (output.edge_out.size() >= kOutputLimit) Write(output, output.edge_out);
  }
}

// A rate of lines: "850 lines/s", "85.0 k lines/s", "18.2 M lines/s".
std::string Rate(double lines_per_second) {
  char text[48];
  if (lines_per_second >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f M lines/s", lines_per_second / 1e6);
  } else if (lines_per_second >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f k lines/s", lines_per_second / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f lines/s", lines_per_second);
  }
  return text;
}

// A time to come, in whole seconds rounded up: "0:07", "12:30", "1:02:03".
std::string Duration(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds) + 0.999);
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", whole / 3600,
                  static_cast<unsigned>(whole / 60 % 60), static_cast<unsigned>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(whole / 60),
                  static_cast<unsigned>(whole % 60));
  }
  return text;
}

// Redraws the progress line, after every kProgressLines lines and at least
// every kProgressPeriod: the lines done and their rate, and of a regular
// file, the share read and the time left at that rate.
void ShowProgress(Output& output) {
  if (!output.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (output.counts.lines < output.next_progress && now - output.shown < kProgressPeriod) return;
  const double seconds = std::chrono::duration<double>(now - output.started).count();
  std::string line = "\rvantelric: " + std::to_string(output.counts.lines) + " lines";
  if (output.input_size > 0) {
    const std::uint64_t done = std::min(output.bytes_done, output.input_size);
    line += ", " + std::to_string(done * 100 / output.input_size) + "%";
  }
  if (seconds > 0) {
    line += ", " + Rate(static_cast<double>(output.counts.lines) / seconds);
    if (output.input_size > 0 && output.bytes_done > 0) {
      const double left = static_cast<double>(output.input_size) -
                          static_cast<double>(std::min(output.bytes_done, output.input_size));
      line += ", " + Duration(seconds * left / static_cast<double>(output.bytes_done)) + " left";
    }
  }
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  output.progress_shown = true;
  output.shown = now;
  output.next_progress = (output.counts.lines / kProgressLines + 1) * kProgressLines;
}

// The first part of a block's turn: what goes on with a long line of earlier
// blocks.
void StartTurn(Output& output, LineAnswerer& answerer, Slot& slot) {
  const Block& block = slot.block;
  if (output.counting) {
    if (block.ends_long_line) CountLongLine(answerer, output.counts);
    return;
  }
  AppendLongPieces(output, answerer, std::string_view(block.bytes, block.continued));
  if (block.ends_long_line) {
    EndLongLine(answerer, output.edge_out, output.long_line_carry, output.counts);
  }
  Write(output, output.edge_out);
}

// The rest of a block's turn: its whole lines, counted, then the start of a
// long line that goes on in the next block.
void FinishTurn(Output& output, LineAnswerer& answerer, Slot& slot) {
  const Block& block = slot.block;
  Write(output, slot.lines_out);
  AddCounts(output.counts, slot.counts);
  output.bytes_done = block.read_through;
  if (block.starts_long_line && !output.counting) {
    StartLongLine(answerer, output.edge_out, output.long_line_carry);
    AppendLongPieces(output, answerer,
                     std::string_view(block.bytes + block.lines_end, block.size - block.lines_end));
    Write(output, output.edge_out);
  }
  ShowProgress(output);
}

// Writes the answered blocks whose turn has come, one after the other, unless
// another thread is writing. `lock` holds the output's mutex.
void WriteInTurn(Output& output, LineAnswerer& answerer, std::unique_lock<std::mutex>& lock) {
  while (!output.writing) {
    Slot*& waiting = output.answered[output.turn % output.answered.size()];
    if (waiting == nullptr) break;
    Slot& slot = *waiting;
    waiting = nullptr;
    output.writing = true;
    lock.unlock();
    StartTurn(output, answerer, slot);
    FinishTurn(output, answerer, slot);
    lock.lock();
    output.writing = false;
    ++output.turn;
    output.free_slots.push_back(&slot);
  }
  output.changed.notify_all();
}

// Waits for the turn of the slot's block and starts it, so that its thread
// can write the output made so far in the middle of the block.
void TakeTurn(Output& output, LineAnswerer& answerer, Slot& slot) {
  if (slot.has_turn) return;
  {
    std::unique_lock lock(output.mutex);
    output.changed.wait(lock,
                        [&] { return output.turn == slot.block.sequence && !output.writing; });
    output.writing = true;
  }
  slot.has_turn = true;
  StartTurn(output, answerer, slot);
}

// Hands over an answered block: writes it if its turn has come, and the
// answered blocks after it; otherwise leaves it to the thread that writes the
// block before it.
void HandOver(Output& output, LineAnswerer& answerer, Slot& slot) {
  if (slot.has_turn) {
    FinishTurn(output, answerer, slot);
    slot.has_turn = false;
    std::unique_lock lock(output.mutex);
    output.writing = false;
    ++output.turn;
    output.free_slots.push_back(&slot);
    WriteInTurn(output, answerer, lock);
    return;
  }
  std::unique_lock lock(output.mutex);
  output.answered[slot.block.sequence % output.answered.size()] = &slot;
  WriteInTurn(output, answerer, lock);
}

Slot& TakeFreeSlot(Output& output) {
  std::unique_lock lock(output.mutex);
  output.changed.wait(lock, [&] { return !output.free_slots.empty(); });
  Slot& slot = *output.free_slots.back();
  output.free_slots.pop_back();
  return slot;
}

void ReturnSlot(Output& output, Slot& slot) {
  {
    const std::lock_guard lock(output.mutex);
    output.free_slots.push_back(&slot);
  }
  output.changed.notify_all();
}

// Answers the whole lines of the slot's block, writing the output made so
// far in the block's turn should it grow large.
void AnswerBlock(Output& output, LineAnswerer& answerer, Slot& slot) {
  const Block& block = slot.block;
  slot.counts = LineCounts{};
  const char* at = block.bytes + block.lines_begin;
  const char* const end = block.bytes + block.lines_end;
  std::string_view group[kGroupSize];
  while (at != end) {
    std::size_t count = 0;
    for (; count < kGroupSize && at != end; ++count) {
      const char* const line_end = FindLineEnd(at, end);
      group[count] = std::string_view(at, static_cast<std::size_t>(line_end - at));
      at = line_end != end ? PastLineEnd(line_end, end) : end;
    }
    if (output.counting) {
      CountLines(answerer, group, count, slot.counts);
      continue;
    }
    AnswerLines(answerer, group, count, slot.lines_out, slot.counts);
    if (slot.lines_out.size >= kOutputLimit) {
      TakeTurn(output, answerer, slot);
      Write(output, slot.lines_out);
    }
  }
}

// One job's work: blocks, until the input ends. Should memory run out all
// the same (a table by id growing past kUsualIds), the command stops at
// once, as the job can neither go on nor leave its blocks to the others.
void Work(Batch& batch, LineAnswerer& answerer) {
  try {
    for (;;) {
      Slot& slot = TakeFreeSlot(batch.output);
      if (!NextBlock(batch, slot.block)) {
        ReturnSlot(batch.output, slot);
        return;
      }
      AnswerBlock(batch.output, answerer, slot);
      HandOver(batch.output, answerer, slot);
    }
  } catch (const std::bad_alloc&) {
    ExitOutOfMemory();
  }
}

// What a thread that works on a batch is given.
struct JobStart {
  Batch* batch = nullptr;
  LineAnswerer* answerer = nullptr;
};

extern "C" void* RunJob(void* argument) {
  const JobStart& start = *static_cast<const JobStart*>(argument);
  Work(*start.batch, *start.answerer);
  return nullptr;
}

void TakeSlotMemory(Slot& slot) {
  slot.memory = MapBytes(kSlotMemory);
  slot.block.bytes = slot.memory.data;
  slot.lines_out.bytes = slot.memory.data + kBlockBytes;
  slot.lines_out.capacity = slot.memory.size - kBlockBytes;
}

// Takes, before the batch starts, the memory of each job in turn (its
// answerer, its slots, and address space for its thread's stack) while the
// system gives it, keeping kHeadroom free. Returns the number of jobs whose
// memory was taken: 0 when not even one job's was.
std::size_t TakeJobsMemory(Output& output, std::vector<LineAnswerer>& answerers,
                           std::size_t slots_per_job, std::vector<MappedBytes>& stacks) {
  std::size_t jobs = 0;
  try {
    const MappedBytes headroom = ReserveAddressSpace(kHeadroom);
    output.edge_out.reserve(kEdgeOutput);
    for (; jobs < answerers.size(); ++jobs) {
      ReserveLineAnswerer(answerers[jobs]);
      for (std::size_t i = 0; i < slots_per_job; ++i) {
        TakeSlotMemory(output.slots[jobs * slots_per_job + i]);
      }
      if (jobs > 0) stacks[jobs] = ReserveAddressSpace(kThreadRoom);
    }
  } catch (const std::bad_alloc&) {
    // The job whose memory was being taken is left out, with the rest.
  }
  return jobs;
}

bool OpenAnswerer(LineAnswerer& answerer, const AnswerSettings& settings) {
  if (OpenLineAnswerer(answerer, settings)) return true;
  std::fprintf(stderr, "vantelric: this system cannot convert GBK to UTF-8 (use --encoding gbk)\n");
  return false;
}

// The bytes from the read position of `fd` to its end when it is a regular
// file; 0 otherwise.
std::uint64_t RegularFileSize(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at >= status.st_size) return 0;
  return static_cast<std::uint64_t>(status.st_size - at);
}

// Clears the progress line and sums up. Returns the exit status.
int Finish(const Output& output, const char* unit) {
  if (output.progress_shown) std::fputs("\r\033[K", stderr);
  const LineCounts& counts = output.counts;
  if (counts.not_addresses > 0) {
    std::fprintf(stderr,
                 "vantelric: %" PRIu64 " of %" PRIu64 " %ss were not addresses (first: %s %" PRIu64
                 ")\n",
                 counts.not_addresses, counts.lines, unit, unit, counts.first_not_address);
  }
  if (counts.no_data > 0) {
    std::fprintf(stderr,
                 "vantelric: %" PRIu64 " of %" PRIu64
                 " %ss were IPv6 addresses with no data (this build has no IPv6 ranges)\n",
                 counts.no_data, counts.lines, unit);
  }
  if (output.error != 0) {
    std::fprintf(stderr, "vantelric: cannot write the output: %s\n", std::strerror(output.error));
    return 1;
  }
  return 0;
}

}  // namespace

void ExitOutOfMemory() {
  static constexpr char kMessage[] = "vantelric: cannot allocate memory\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}

int AnswerStream(int fd, const char* name, const AnswerSettings& settings, unsigned jobs,
                 AnswerTally* tally) {
  jobs = std::clamp(jobs, 1U, kMostJobs);
  Batch batch;
  batch.input.fd = fd;
  Output& output = batch.output;
  output.counting = tally != nullptr;
  output.progress = isatty(STDERR_FILENO) == 1;
  output.input_size = RegularFileSize(fd);
  output.started = output.shown = std::chrono::steady_clock::now();
  std::vector<LineAnswerer> answerers(jobs);
  for (LineAnswerer& answerer : answerers) {
    if (!OpenAnswerer(answerer, settings)) return 1;
  }
  // Every job's memory is taken before any starts, so that a job never
  // asks for memory it might not get; with too little, fewer jobs answer
  // the same.
  const std::size_t slots_per_job = jobs == 1 ? 1 : kSlotsPerJob;
  output.slots.resize(slots_per_job * jobs);
  std::vector<MappedBytes> stacks(jobs);
  const std::size_t reserved = TakeJobsMemory(output, answerers, slots_per_job, stacks);
  if (reserved == 0) ExitOutOfMemory();
  answerers.resize(reserved);
  output.slots.resize(slots_per_job * reserved);
  for (Slot& slot : output.slots) output.free_slots.push_back(&slot);
  output.answered.assign(output.slots.size(), nullptr);
  // This thread answers blocks too.
  std::vector<JobStart> starts(reserved, JobStart{&batch, nullptr});
  std::vector<pthread_t> threads;
  int thread_error = 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kThreadStack);
  for (std::size_t i = 1; i < reserved && thread_error == 0; ++i) {
    starts[i].answerer = &answerers[i];
    stacks[i] = MappedBytes{};  // the address space the thread's stack takes
    pthread_t thread;
    thread_error = pthread_create(&thread, &attributes, RunJob, &starts[i]);
    if (thread_error == 0) threads.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  const std::size_t running = threads.size() + 1;
  if (thread_error != 0) {
    std::fprintf(stderr,
                 "vantelric: cannot start more threads for --jobs %u (%s): running %zu %s\n", jobs,
                 std::strerror(thread_error), running, running == 1 ? "job" : "jobs");
  } else if (running < jobs) {
    std::fprintf(stderr, "vantelric: not enough memory for --jobs %u: running %zu %s\n", jobs,
                 running, running == 1 ? "job" : "jobs");
  }
  Work(batch, answerers[0]);
  for (const pthread_t thread : threads) pthread_join(thread, nullptr);
  if (tally != nullptr) {
    for (const LineAnswerer& answerer : answerers) AddTally(*tally, answerer.tally);
  }
  const int status = Finish(output, "line");
  if (batch.input.error != 0) {
    std::fprintf(stderr, "vantelric: cannot read %s: %s\n", name, std::strerror(batch.input.error));
    return 1;
  }
  return status;
}

int AnswerArguments(const std::vector<std::string_view>& addresses,
                    const AnswerSettings& settings) {
  LineAnswerer answerer;
  if (!OpenAnswerer(answerer, settings)) return 1;
  // The lines are read in place with kReadableText bytes to spare: copied
  // one after the other, with room after the last.
  std::string texts;
  for (const std::string_view address : addresses) texts += address;
  texts.append(kReadableText, '\0');
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  for (const std::string_view address : addresses) {
    lines.emplace_back(texts.data() + at, address.size());
    at += address.size();
  }
  Output output;
  OutputBuffer out;
  for (std::size_t done = 0; done < lines.size();) {
    const std::size_t count = std::min(kGroupSize, lines.size() - done);
    AnswerLines(answerer, lines.data() + done, count, out, output.counts);
    if (out.size >= kOutputLimit) Write(output, out);
    done += count;
  }
  Write(output, out);
  return Finish(output, "argument");
}
