// Answering lines of text and writing the output lines: the work behind each
// line, whichever way the lines arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer.h"
#include "fields.h"
#include "mapped.h"
#include "memo.h"
#include "vantelric_c.h"

enum class Encoding { kUtf8, kGbk };
enum class Format { kTsv, kCsv, kJsonl };

// A column of an output line (--fields): the line's text, a field of its
// answer (kAnswerFields), or an end of the answer's range.
struct Column {
  enum class Kind { kAddress, kAnswer, kFirst, kLast };
  Kind kind = Kind::kAddress;
  std::size_t field = 0;  // for kAnswer: its index in kAnswerFields
};

// The columns named in `list`, such as "address,region,city,carrier,first,
// last": each name once, in the order given; none when a name is unknown,
// repeated or missing.
std::optional<std::vector<Column>> ParseColumns(std::string_view list);

// The names --fields takes, for messages.
inline constexpr char kColumnNames[] = "address, region, city, carrier, first, last";

struct AnswerSettings {
  Encoding encoding = Encoding::kUtf8;
  Format format = Format::kTsv;
  // false: a line is read strictly, and one that is not an address gets
  // empty answers. true: every line is answered as the library's C++
  // functions answer its text.
  bool lenient = false;
  // The columns of an output line, in order: by default the address, the
  // region and the city.
  std::vector<Column> columns = {
      {Column::Kind::kAddress, 0}, {Column::Kind::kAnswer, 0}, {Column::Kind::kAnswer, 1}};
};

// The longest line that is read as an address: the bound of the library's
// readings. A longer line is not an address, in either reading, and is
// written out in pieces, so that memory does not grow with it.
inline constexpr std::size_t kLineLimit = VANTELRIC_LONGEST_ADDRESS_TEXT;

// Lines answered, those of them that were not addresses, and those that were
// IPv6 addresses with no data.
struct LineCounts {
  std::uint64_t lines = 0;
  std::uint64_t not_addresses = 0;
  std::uint64_t first_not_address = 0;  // its number among `lines`, from 1; 0 when none
  std::uint64_t no_data = 0;
};

// Counts one more line.
void CountLine(LineCounts& counts, bool not_address);

// Adds to `total` the lines of `later`, which came after all of its own.
void AddCounts(LineCounts& total, const LineCounts& later);

// Output lines waiting to be written: bytes[0, size), in room for
// `capacity`. The memory is kept when the buffer is emptied, so that a batch
// takes none per block, and there is always room to write a little past the
// end, so that short texts are copied with copies of a fixed size. A buffer
// may start with room lent to it (bytes and capacity set, `own` empty); it
// takes its own when it needs more.
struct OutputBuffer {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  MappedBytes own;
};

// Moves the buffer's bytes to room for at least `count` more.
void GrowOutput(OutputBuffer& buffer, std::size_t count);

// Room for `count` more bytes at the end of `buffer`, which grows when
// needed: the caller writes its bytes there and adds their count to
// buffer.size.
inline char* Room(OutputBuffer& buffer, std::size_t count) {
  if (buffer.capacity - buffer.size < count) GrowOutput(buffer, count);
  return buffer.bytes + buffer.size;
}

// The end of an output line after its address field is kept in a slot of
// this many bytes (the separators, the region, the city, the line end: a few
// dozen bytes).
inline constexpr std::size_t kEndingSlot = 64;

// A byte of a field takes at most this many bytes once escaped (in JSON,
// \u00XX for a control character).
inline constexpr std::size_t kMostEscaped = 6;

// The longest end of an output line: each field with its separator or key
// (a name of the library's is shorter than VANTELRIC_ANSWER_SIZE_MAX), the
// two ends of the range (IPv6 text of at most 39 bytes), the "error" member
// and the line end.
inline constexpr std::size_t kMostEnding =
    kFieldCount * (16 + kMostEscaped * VANTELRIC_ANSWER_SIZE_MAX) + 2 * (16 + 39) + 64;

// The most bytes an output line takes beyond kMostEscaped for each byte of
// its text, with the room that its copies ask for past its end.
inline constexpr std::size_t kMostLineOverhead = 32 + kMostEnding + kEndingSlot;

// A line longer than kLineLimit is escaped this many bytes at a time, so
// that the memory this takes stays the same for a line of any length.
inline constexpr std::size_t kPieceSize = std::size_t{1} << 16;

// What one thread needs to answer lines: the settings, and the output form of
// each distinct answer, made the first time the answer is met. The library
// gives a few hundred distinct answers, each with its own id, so a batch of
// any length escapes each of them once instead of once per line.
struct LineAnswerer {
  AnswerSettings settings;
  // Where the address column is among settings.columns (their count when
  // there is none), and whether a column is an end of the range: then each
  // line's ending is made for it alone, as lines of one answer have ranges
  // of their own.
  std::size_t address_column = 0;
  bool ranges = false;
  int strict_encoding = VANTELRIC_UTF8;   // what the lookups ask the library for
  int lenient_encoding = VANTELRIC_UTF8;  // the same, with VANTELRIC_LENIENT
  vantelric_answer not_address{};         // the answer of a text that is not an address
  // By answer id: the ending of its output lines, in slot id of
  // ending_bytes, and its size (0 until it is made).
  std::vector<char> ending_bytes;
  std::vector<std::uint8_t> ending_sizes;
  std::string scratch;  // an escaped address field, or a piece of one
  std::string ending;   // an ending too long for a slot
  std::string start;    // the columns before the address column
  AnswerMemo memo;
  AnswerTally tally;  // of the lines counted rather than written
};

// Prepares `answerer` for `settings`. Returns false when the library cannot
// give names in the encoding asked for (UTF-8 on a system whose iconv cannot
// convert GBK).
bool OpenLineAnswerer(LineAnswerer& answerer, const AnswerSettings& settings);

// Takes the memory `answerer` needs to answer lines of any length, and its
// tables for kUsualIds answers, so that answering needs no more. Throws
// std::bad_alloc when the system has no memory to give.
void ReserveLineAnswerer(LineAnswerer& answerer);

// Answers `count` lines (line ends cut off) and appends their output lines
// to `out`, in order; counts them in `counts`. A line longer than kLineLimit
// is written as a long line that came in one piece. Each line must have
// kReadableText readable bytes from its start, whatever its length.
void AnswerLines(LineAnswerer& answerer, const std::string_view* lines, std::size_t count,
                 OutputBuffer& out, LineCounts& counts);

// Answers `count` lines as AnswerLines does, but writes nothing: counts them
// in `counts`, and by their answer in answerer.tally.
void CountLines(LineAnswerer& answerer, const std::string_view* lines, std::size_t count,
                LineCounts& counts);

// A line longer than kLineLimit, which is not an address, written as its
// bytes arrive: StartLongLine, AppendLongPiece for each piece of its text,
// EndLongLine; `carry` keeps what a piece leaves for the next. In CSV its
// field is always quoted, since what is still to come is not known. The
// output is the same however the text is cut into pieces. Without an
// address column the text's pieces are not written.
void StartLongLine(LineAnswerer& answerer, std::string& out, Utf8Carry& carry);
void AppendLongPiece(Format format, std::string_view piece, std::string& out, Utf8Carry& carry);
void EndLongLine(LineAnswerer& answerer, std::string& out, Utf8Carry& carry, LineCounts& counts);

// Counts a line longer than kLineLimit as CountLines does.
void CountLongLine(LineAnswerer& answerer, LineCounts& counts);
