#include "render.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Lines are handed to the library this many at a time, so that it can
// overlap their searches.
constexpr std::size_t kLookupGroup = 64;

// Answer ids are below this (the library says so); an answer with a larger
// one would have its ending made anew each time.
constexpr unsigned kIdLimit = 1U << 16;

int LibraryEncoding(Encoding encoding) {
  return encoding == Encoding::kGbk ? VANTELRIC_GBK : VANTELRIC_UTF8;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text of an end of an answer's range ("" without one), for a column.
std::string RangeText(const vantelric_answer& answer, bool last) {
  if (answer.range_version == 0) return std::string();
  char text[INET6_ADDRSTRLEN];
  const int family = answer.range_version == 4 ? AF_INET : AF_INET6;
  if (inet_ntop(family, last ? answer.last : answer.first, text, sizeof text) == nullptr) {
    return std::string();
  }
  return text;
}

std::string_view ColumnName(const Column& column) {
  switch (column.kind) {
    case Column::Kind::kAddress:
      return "address";
    case Column::Kind::kAnswer:
      return kAnswerFields[column.field].name;
    case Column::Kind::kFirst:
      return "first";
    case Column::Kind::kLast:
      return "last";
  }
  return "";
}

// Appends the columns [from, to) of settings.columns (none of them the
// address) of `answer`, each after its separator, or after "{" in JSON for
// the first of a line (`opens`).
void AppendColumns(const AnswerSettings& settings, std::size_t from, std::size_t to,
                   const vantelric_answer& answer, bool opens, std::string& out) {
  for (std::size_t i = from; i < to; ++i) {
    const Column& column = settings.columns[i];
    const bool first = opens && i == from;
    std::string range;
    std::string_view text;
    if (column.kind == Column::Kind::kAnswer) {
      text = answer.*kAnswerFields[column.field].text;
    } else {
      range = RangeText(answer, column.kind == Column::Kind::kLast);
      text = range;
    }
    switch (settings.format) {
      case Format::kTsv:
        if (!first) out += '\t';
        AppendTsvField(out, text);
        break;
      case Format::kCsv:
        if (!first) out += ',';
        AppendCsvField(out, text);
        break;
      case Format::kJsonl:
        out += first ? "{\"" : ",\"";
        out += ColumnName(column);
        out += "\":";
        AppendJsonString(out, text);
        break;
    }
  }
}

// Appends the end of an output line after its address field: the columns
// after the address (all of them when there is no address column) and, for a
// line with a problem, in jsonl, the "error" member.
void MakeEnding(const LineAnswerer& answerer, const vantelric_answer& answer, std::string& out) {
  out.clear();
  const AnswerSettings& settings = answerer.settings;
  const std::size_t count = settings.columns.size();
  const bool no_address = answerer.address_column == count;
  AppendColumns(settings, no_address ? 0 : answerer.address_column + 1, count, answer, no_address,
                out);
  if (settings.format == Format::kJsonl) {
    if (const char* const problem = AnswerProblem(answer)) {
      out += ",\"error\":";
      AppendJsonString(out, problem);
    }
    out += '}';
  }
  out += '\n';
}

// Appends the start of an output line before its address field: the columns
// before the address, and the separator after them.
void MakeStart(const LineAnswerer& answerer, const vantelric_answer& answer, std::string& out) {
  out.clear();
  AppendColumns(answerer.settings, 0, answerer.address_column, answer, true, out);
  out += answerer.settings.format == Format::kTsv ? '\t' : ',';
}

// Each field's name and separators fit in the room kMostEnding gives them.
static_assert([] {
  for (const AnswerField& field : kAnswerFields) {
    if (field.name.size() > 10) return false;
  }
  return true;
}());

// The ending of `answer`'s output lines, made the first time it is asked
// for; in its slot of answerer.ending_bytes unless it is too long for one.
// With a column of the range, made for each line.
std::string_view Ending(LineAnswerer& answerer, const vantelric_answer& answer) {
  if (answer.id < kIdLimit && !answerer.ranges) {
    if (answer.id >= answerer.ending_sizes.size()) {
      answerer.ending_sizes.resize(answer.id + std::size_t{1});
      answerer.ending_bytes.resize(answerer.ending_sizes.size() * kEndingSlot);
    }
    char* const slot = answerer.ending_bytes.data() + answer.id * kEndingSlot;
    std::uint8_t& size = answerer.ending_sizes[answer.id];
    if (size == 0) {
      MakeEnding(answerer, answer, answerer.ending);
      if (answerer.ending.size() < kEndingSlot) {
        std::memcpy(slot, answerer.ending.data(), answerer.ending.size());
        size = static_cast<std::uint8_t>(answerer.ending.size());
      }
    }
    if (size != 0) return std::string_view(slot, size);
  }
  MakeEnding(answerer, answer, answerer.ending);
  return answerer.ending;
}

void Append(OutputBuffer& out, std::string_view text) {
  std::memcpy(Room(out, text.size()), text.data(), text.size());
  out.size += text.size();
}

// Appends the ending of `answer`: a whole slot at once, when it has one,
// which is faster than copying exactly its bytes.
void AppendEnding(LineAnswerer& answerer, const vantelric_answer& answer, OutputBuffer& out) {
  if (answer.id < answerer.ending_sizes.size() && answerer.ending_sizes[answer.id] != 0) {
    std::memcpy(Room(out, kEndingSlot), answerer.ending_bytes.data() + answer.id * kEndingSlot,
                kEndingSlot);
    out.size += answerer.ending_sizes[answer.id];
    return;
  }
  Append(out, Ending(answerer, answer));
}

// Closes the field of a long line.
void EndLongField(Format format, std::string& out, Utf8Carry& carry) {
  if (format == Format::kCsv) out += '"';
  if (format == Format::kJsonl) {
    FinishJsonPieces(out, carry);
    out += '"';
  }
}

// Appends the address field of a line longer than kLineLimit to `out`,
// escaped in pieces through `scratch`: written as a long line, so that the
// line comes out the same however it arrived.
// Opens the field of a long line.
void OpenLongField(Format format, bool opens, std::string& out) {
  if (format == Format::kCsv) out += '"';
  if (format == Format::kJsonl) out += opens ? "{\"address\":\"" : "\"address\":\"";
}

void AppendLongAddressField(LineAnswerer& answerer, std::string_view line, OutputBuffer& out) {
  const Format format = answerer.settings.format;
  std::string& scratch = answerer.scratch;
  Utf8Carry carry;
  scratch.clear();
  OpenLongField(format, answerer.address_column == 0, scratch);
  while (!line.empty()) {
    const std::string_view piece = line.substr(0, kPieceSize);
    AppendLongPiece(format, piece, scratch, carry);
    Append(out, scratch);
    scratch.clear();
    line.remove_prefix(piece.size());
  }
  EndLongField(format, scratch, carry);
  Append(out, scratch);
}

// Appends an output line's address field, escaped as the format needs: a
// line of at most kLineLimit bytes. In JSON it opens the line's object when
// it is the line's first column (`opens`).
void AppendAddressField(Format format, std::string_view line, bool opens, std::string& out) {
  switch (format) {
    case Format::kTsv:
      AppendTsvField(out, line);
      break;
    case Format::kCsv:
      AppendCsvField(out, line);
      break;
    case Format::kJsonl:
      out += opens ? "{\"address\":" : "\"address\":";
      AppendJsonString(out, line);
      break;
  }
}

// The most bytes of an IPv4 address in the plain dotted form.
constexpr std::size_t kDottedQuadSize = 15;

// The same for a line in the plain dotted form, which needs no escaping: at
// most kDottedQuadSize bytes, copied with kReadableText bytes at once.
void AppendPlainAddressField(Format format, std::string_view line, bool opens, OutputBuffer& out) {
  static constexpr char kJsonStart[] = "{\"address\":\"";
  constexpr std::size_t kJsonStartSize = sizeof kJsonStart - 1;
  char* at = Room(out, kJsonStartSize + kReadableText + 1);
  if (format == Format::kJsonl) {
    const std::size_t skipped = opens ? 0 : 1;
    std::memcpy(at, kJsonStart + skipped, kJsonStartSize - skipped);
    at += kJsonStartSize - skipped;
  }
  std::memcpy(at, line.data(), kReadableText);
  at += line.size();
  if (format == Format::kJsonl) *at++ = '"';
  out.size = static_cast<std::size_t>(at - out.bytes);
}

// Looks up `count` lines (at most kLookupGroup) and counts them: writes to
// answers[i] the answer that line i's output shows, and to plain[i]
// whether the line is an address in the plain dotted form, which needs no
// escaping.
void LookUpLines(LineAnswerer& answerer, const std::string_view* lines, std::size_t count,
                 vantelric_answer* answers, bool* plain, LineCounts& counts) {
  const char* texts[kLookupGroup] = {};
  std::size_t lengths[kLookupGroup] = {};
  for (std::size_t i = 0; i < count; ++i) {
    texts[i] = lines[i].data();
    lengths[i] = lines[i].size();
  }
  // Every line is first read strictly: that tells which lines are in the
  // plain dotted form even when the reading is lenient.
  // The table of recent texts keeps one answer an id, so a range is asked
  // of the library for every line.
  const int result = answerer.ranges ? vantelric_lookup_many(texts, lengths, count,
                                                             answerer.strict_encoding, answers)
                                     : LookUpRemembering(answerer.memo, texts, lengths, count,
                                                         answerer.strict_encoding, answers);
  if (result != VANTELRIC_FOUND) {
    std::fill(answers, answers + count, answerer.not_address);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view line = lines[i];
    const bool address = answers[i].region_result != VANTELRIC_NOT_AN_ADDRESS;
    // An IPv4 address with no blank around it is four numbers and three
    // dots, at most 15 bytes: nothing in it needs escaping in any format.
    // An IPv6 address may begin and end with digits too.
    plain[i] = address && line.size() <= kDottedQuadSize && IsDigit(line.front()) &&
               IsDigit(line.back()) && line.find(':') == std::string_view::npos;
    bool counted_as_address = address;
    if (answerer.settings.lenient) {
      // The lenient reading takes a plain address as the strict one does;
      // lines in any other form are counted, as they may mean something
      // else than they seem.
      counted_as_address = plain[i];
      if (!plain[i]) {
        vantelric_lookup(line.data(), line.size(), answerer.lenient_encoding, &answers[i]);
      }
    }
    CountLine(counts, !counted_as_address);
    if (answers[i].region_result == VANTELRIC_NO_DATA) ++counts.no_data;
  }
}

}  // namespace

void GrowOutput(OutputBuffer& buffer, std::size_t count) {
  MappedBytes grown = MapBytes(std::max(2 * buffer.capacity, buffer.size + count));
  if (buffer.size > 0) std::memcpy(grown.data, buffer.bytes, buffer.size);
  buffer.own = std::move(grown);
  buffer.bytes = buffer.own.data;
  buffer.capacity = buffer.own.size;
}

void CountLine(LineCounts& counts, bool not_address) {
  ++counts.lines;
  if (not_address && counts.not_addresses++ == 0) counts.first_not_address = counts.lines;
}

void AddCounts(LineCounts& total, const LineCounts& later) {
  if (total.not_addresses == 0 && later.not_addresses > 0) {
    total.first_not_address = total.lines + later.first_not_address;
  }
  total.lines += later.lines;
  total.not_addresses += later.not_addresses;
  total.no_data += later.no_data;
}

std::optional<std::vector<Column>> ParseColumns(std::string_view list) {
  std::vector<Column> columns;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    Column column;
    if (name == "first") {
      column.kind = Column::Kind::kFirst;
    } else if (name == "last") {
      column.kind = Column::Kind::kLast;
    } else if (const std::optional<std::size_t> field = FieldIndex(name)) {
      column = Column{Column::Kind::kAnswer, *field};
    } else if (name != "address") {
      return std::nullopt;
    }
    for (const Column& earlier : columns) {
      if (earlier.kind == column.kind && earlier.field == column.field) return std::nullopt;
    }
    columns.push_back(column);
    if (comma == std::string_view::npos) return columns;
    list.remove_prefix(comma + 1);
  }
}

bool OpenLineAnswerer(LineAnswerer& answerer, const AnswerSettings& settings) {
  answerer.settings = settings;
  answerer.address_column = settings.columns.size();
  answerer.ranges = false;
  for (std::size_t i = 0; i < settings.columns.size(); ++i) {
    const Column::Kind kind = settings.columns[i].kind;
    if (kind == Column::Kind::kAddress) answerer.address_column = i;
    if (kind == Column::Kind::kFirst || kind == Column::Kind::kLast) answerer.ranges = true;
  }
  answerer.strict_encoding =
      LibraryEncoding(settings.encoding) | (answerer.ranges ? VANTELRIC_RANGE : 0);
  answerer.lenient_encoding = answerer.strict_encoding | VANTELRIC_LENIENT;
  // The empty text is not an address in either reading: its answer is the
  // one such lines get, and asking for it tells whether the encoding works.
  return vantelric_lookup(nullptr, 0, answerer.strict_encoding, &answerer.not_address) ==
         VANTELRIC_NOT_AN_ADDRESS;
}

void ReserveLineAnswerer(LineAnswerer& answerer) {
  ReserveMemo(answerer.memo);
  answerer.scratch.reserve(kMostEscaped * kPieceSize + kLineLimit);
  answerer.ending.reserve(kMostEnding);
  answerer.start.reserve(kMostEnding);
  answerer.ending_sizes.reserve(kUsualIds);
  answerer.ending_bytes.reserve(kUsualIds * kEndingSlot);
  answerer.tally.lines.reserve(kUsualIds);
  answerer.tally.answers.reserve(kUsualIds);
}

void AnswerLines(LineAnswerer& answerer, const std::string_view* lines, std::size_t count,
                 OutputBuffer& out, LineCounts& counts) {
  const Format format = answerer.settings.format;
  for (std::size_t done = 0; done < count;) {
    const std::size_t group = std::min(kLookupGroup, count - done);
    vantelric_answer answers[kLookupGroup];
    bool plain[kLookupGroup];
    LookUpLines(answerer, lines + done, group, answers, plain, counts);
    const std::size_t columns = answerer.settings.columns.size();
    const bool opens = answerer.address_column == 0;
    for (std::size_t i = 0; i < group; ++i) {
      const std::string_view line = lines[done + i];
      if (answerer.address_column > 0 && answerer.address_column < columns) {
        MakeStart(answerer, answers[i], answerer.start);
        Append(out, answerer.start);
      }
      if (answerer.address_column == columns) {
        // No address column: the ending is the whole line.
      } else if (plain[i]) {
        AppendPlainAddressField(format, line, opens, out);
      } else if (line.size() > kLineLimit) {
        AppendLongAddressField(answerer, line, out);
      } else {
        answerer.scratch.clear();
        AppendAddressField(format, line, opens, answerer.scratch);
        Append(out, answerer.scratch);
      }
      AppendEnding(answerer, answers[i], out);
    }
    done += group;
  }
}

void CountLines(LineAnswerer& answerer, const std::string_view* lines, std::size_t count,
                LineCounts& counts) {
  for (std::size_t done = 0; done < count;) {
    const std::size_t group = std::min(kLookupGroup, count - done);
    vantelric_answer answers[kLookupGroup];
    bool plain[kLookupGroup];
    LookUpLines(answerer, lines + done, group, answers, plain, counts);
    for (std::size_t i = 0; i < group; ++i) Tally(answerer.tally, answers[i]);
    done += group;
  }
}

void StartLongLine(LineAnswerer& answerer, std::string& out, Utf8Carry& carry) {
  carry = Utf8Carry{};
  const std::size_t columns = answerer.settings.columns.size();
  if (answerer.address_column == columns) return;
  if (answerer.address_column > 0) {
    MakeStart(answerer, answerer.not_address, answerer.start);
    out += answerer.start;
  }
  OpenLongField(answerer.settings.format, answerer.address_column == 0, out);
}

void AppendLongPiece(Format format, std::string_view piece, std::string& out, Utf8Carry& carry) {
  switch (format) {
    case Format::kTsv:
      AppendTsvField(out, piece);
      break;
    case Format::kCsv:
      AppendCsvQuotedPiece(out, piece);
      break;
    case Format::kJsonl:
      AppendJsonPiece(out, piece, carry);
      break;
  }
}

void EndLongLine(LineAnswerer& answerer, std::string& out, Utf8Carry& carry, LineCounts& counts) {
  if (answerer.address_column < answerer.settings.columns.size()) {
    EndLongField(answerer.settings.format, out, carry);
  }
  CountLine(counts, true);
  out += Ending(answerer, answerer.not_address);
}

void CountLongLine(LineAnswerer& answerer, LineCounts& counts) {
  CountLine(counts, true);
  Tally(answerer.tally, answerer.not_address);
}
