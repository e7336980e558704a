// The C interface's calls, over the answers built at load (capi/answers.h).
//
// A call reads its text in place, finds the id of its answer with one search
// of the interval map, and hands out that answer, whose names were made once
// at load in both encodings. Nothing here allocates, so nothing can throw
// either; the functions are noexcept all the same: were that ever broken, the
// process would stop rather than unwind into a C caller.
#include "vantelric_c.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "capi/answers.h"
#include "tables/address.h"

static_assert(VANTELRIC_LONGEST_ADDRESS_TEXT == kLongestAddressText);

namespace {

// The batch calls read this many texts, and ask for the memory each one's
// search will read, before they search any of them, so that the waits for
// memory of several searches overlap.
constexpr std::size_t kGroupSize = 16;

// What a lookup call was asked for: the answers in its encoding, by id, and
// the reading of its texts.
struct Request {
  const AnswerEntry* entries = nullptr;
  bool lenient = false;
};

bool IsEncoding(int encoding) { return encoding == VANTELRIC_UTF8 || encoding == VANTELRIC_GBK; }

// The answers in `encoding`, by id; null when they are missing (UTF-8 on a
// system that cannot convert GBK).
const AnswerEntry* EntriesIn(int encoding) {
  const std::vector<AnswerEntry>& entries = g_answers.tables.entries[encoding];
  return entries.empty() ? nullptr : entries.data();
}

// Reads the `encoding` argument of a lookup call (an encoding, optionally
// ORed with VANTELRIC_LENIENT) into `request`. Returns VANTELRIC_FOUND, or
// VANTELRIC_INVALID_ARGUMENT or VANTELRIC_NO_CONVERSION.
int Prepare(int encoding, Request& request) {
  const int base = encoding & ~VANTELRIC_LENIENT;
  if (!IsEncoding(base)) return VANTELRIC_INVALID_ARGUMENT;
  request.entries = EntriesIn(base);
  request.lenient = (encoding & VANTELRIC_LENIENT) != 0;
  return request.entries != nullptr ? VANTELRIC_FOUND : VANTELRIC_NO_CONVERSION;
}

bool ReadAddress(std::string_view text, bool lenient, Address& value) {
  return lenient ? ReadLenientAddress(text, value) : ReadStrictAddress(text, value);
}

// A zero-terminated text, read no further than a text that may be an
// address can reach.
std::string_view ZeroTerminated(const char* text) {
  return std::string_view(text, strnlen(text, kLongestAddressText + 1));
}

// Answers up to kGroupSize texts: reads them all and asks for what each
// search will read, then searches.
void AnswerGroup(const std::string_view* texts, std::size_t count, const Request& request,
                 vantelric_answer* answers) {
  const IntervalMap& ids = g_answers.tables.ids;
  Address keys[kGroupSize];
  bool is_address[kGroupSize];
  for (std::size_t i = 0; i < count; ++i) {
    is_address[i] = ReadAddress(texts[i], request.lenient, keys[i]);
    if (is_address[i]) PrefetchLookup(ids, keys[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const IntervalPayload id = is_address[i] ? Lookup(ids, keys[i]) : kNotAnAddressId;
    answers[i] = request.entries[id].answer;
  }
}

// The end of the line that starts at `at`: the first CR or LF from there, or
// `end`. Sixteen bytes at a time while that many are left, where the
// processor compares them at once (SSE2, which every x86-64 processor has).
const char* LineEnd(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const int ends =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (ends != 0) return at + std::countr_zero(static_cast<unsigned>(ends));
    at += 16;
  }
#endif
  while (at != end && *at != '\n' && *at != '\r') ++at;
  return at;
}

// vantelric_region and vantelric_city: writes the region or the city of the
// answer into the caller's buffer.
int CopyName(const char* address, int encoding, char* buffer, std::size_t size, std::size_t* needed,
             bool city) {
  if (address == nullptr || (buffer == nullptr && size != 0) || !IsEncoding(encoding)) {
    if (needed != nullptr) *needed = 0;
    return VANTELRIC_INVALID_ARGUMENT;
  }
  Address key = 0;
  if (!ReadStrictAddress(ZeroTerminated(address), key)) {
    if (needed != nullptr) *needed = 1;
    if (size > 0) buffer[0] = '\0';
    return VANTELRIC_NOT_AN_ADDRESS;
  }
  const AnswerEntry* entries = EntriesIn(encoding);
  if (entries == nullptr) {
    if (needed != nullptr) *needed = 0;
    return VANTELRIC_NO_CONVERSION;
  }
  const AnswerEntry& entry = entries[Lookup(g_answers.tables.ids, key)];
  const char* const name = city ? entry.answer.city : entry.answer.region;
  const std::size_t with_zero = (city ? entry.city_size : entry.region_size) + std::size_t{1};
  if (needed != nullptr) *needed = with_zero;
  if (size < with_zero) {
    if (size > 0) buffer[0] = '\0';
    return VANTELRIC_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, name, with_zero);
  return city ? entry.answer.city_result : entry.answer.region_result;
}

}  // namespace

int vantelric_lookup(const char* address, size_t length, int encoding,
                     vantelric_answer* answer) noexcept {
  if ((address == nullptr && length > 0) || answer == nullptr) return VANTELRIC_INVALID_ARGUMENT;
  Request request;
  if (const int result = Prepare(encoding, request); result != VANTELRIC_FOUND) return result;
  Address key = 0;
  const IntervalPayload id = ReadAddress(std::string_view(address, length), request.lenient, key)
                                 ? Lookup(g_answers.tables.ids, key)
                                 : kNotAnAddressId;
  *answer = request.entries[id].answer;
  return answer->region_result;
}

int vantelric_lookup_many(const char* const* addresses, const size_t* lengths, size_t count,
                          int encoding, vantelric_answer* answers) noexcept {
  if (count > 0 && (addresses == nullptr || answers == nullptr)) {
    return VANTELRIC_INVALID_ARGUMENT;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (addresses[i] == nullptr && (lengths == nullptr || lengths[i] > 0)) {
      return VANTELRIC_INVALID_ARGUMENT;
    }
  }
  Request request;
  if (const int result = Prepare(encoding, request); result != VANTELRIC_FOUND) return result;
  for (std::size_t done = 0; done < count;) {
    const std::size_t group = std::min(kGroupSize, count - done);
    std::string_view texts[kGroupSize];
    for (std::size_t i = 0; i < group; ++i) {
      const char* const text = addresses[done + i];
      texts[i] =
          lengths != nullptr ? std::string_view(text, lengths[done + i]) : ZeroTerminated(text);
    }
    AnswerGroup(texts, group, request, answers + done);
    done += group;
  }
  return VANTELRIC_FOUND;
}

int vantelric_lookup_lines(const char* text, size_t size, int encoding, vantelric_answer* answers,
                           size_t capacity, size_t* lines, size_t* consumed) noexcept {
  if ((text == nullptr && size > 0) || (answers == nullptr && capacity > 0) || lines == nullptr ||
      consumed == nullptr) {
    return VANTELRIC_INVALID_ARGUMENT;
  }
  Request request;
  if (const int result = Prepare(encoding, request); result != VANTELRIC_FOUND) return result;
  const char* at = text;
  const char* const end = text + size;
  std::size_t answered = 0;
  while (answered < capacity && at != end) {
    std::string_view group[kGroupSize];
    std::size_t count = 0;
    for (; count < kGroupSize && answered + count < capacity && at != end; ++count) {
      const char* const line_end = LineEnd(at, end);
      group[count] = std::string_view(at, static_cast<std::size_t>(line_end - at));
      at = line_end;
      // Past the line end: a CR, an LF, or a CR and the LF after it.
      if (at != end && *at++ == '\r' && at != end && *at == '\n') ++at;
    }
    AnswerGroup(group, count, request, answers + answered);
    answered += count;
  }
  *lines = answered;
  *consumed = static_cast<std::size_t>(at - text);
  return VANTELRIC_FOUND;
}

int vantelric_region(const char* address, int encoding, char* buffer, size_t size,
                     size_t* needed) noexcept {
  return CopyName(address, encoding, buffer, size, needed, false);
}

int vantelric_city(const char* address, int encoding, char* buffer, size_t size,
                   size_t* needed) noexcept {
  return CopyName(address, encoding, buffer, size, needed, true);
}
