// The C interface's calls, over the answer data built with the library
// (capi/answer_data.h), which the image carries as read-only data.
//
// A call reads its text in place, finds the id of its answer (one search of
// the IPv4 map, or of the IPv6 pieces), and hands out that answer, whose
// names lie ready in both encodings. Nothing here allocates, so nothing can
// throw either; the functions are noexcept all the same: were that ever
// broken, the process would stop rather than unwind into a C caller.
#include "vantelric_c.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "capi/answer_data.h"
#include "capi/answer_reader.h"
#include "tables/address.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(VANTELRIC_LONGEST_ADDRESS_TEXT == kLongestAddressText);

// The answer data, from the build (capi/CMakeLists.txt).
extern "C" const unsigned char vantelric_answer_data[];

namespace {

using namespace answer_data;

// The batch calls read this many texts, and ask for the memory each one's
// search will read, before they search any of them, so that the waits for
// memory of several searches overlap.
constexpr std::size_t kGroupSize = 16;

constexpr int kOptions = VANTELRIC_LENIENT | VANTELRIC_RANGE;

const Header& TheHeader() { return *reinterpret_cast<const Header*>(vantelric_answer_data); }

template <typename T>
const T* Part(std::uint64_t offset) {
  return reinterpret_cast<const T*>(vantelric_answer_data + offset);
}

// Reads a text into `key`: not an address (version 0), or an address of
// either family. Field by field, in place: a key copied whole right after
// its fields were written would wait for those writes to land.
void ReadKey(std::string_view text, bool lenient, AnswerKey& key) {
  key.version = 0;
  if (lenient) {
    if (ReadLenientAddress(text, key.ipv4)) key.version = 4;
    return;
  }
  IpAddress read;
  if (!ReadStrictIpAddress(text, read)) return;
  if (read.is_ipv6) {
    key.version = 6;
    key.ipv6.high = read.ipv6.high;
    key.ipv6.low = read.ipv6.low;
  } else {
    key.version = 4;
    key.ipv4 = read.ipv4;
  }
}

// What a lookup call was asked for.
struct Request {
  int encoding = VANTELRIC_UTF8;
  bool lenient = false;
  bool range = false;
};

bool IsEncoding(int encoding) { return encoding == VANTELRIC_UTF8 || encoding == VANTELRIC_GBK; }

// Reads the `encoding` argument of a lookup call (an encoding, optionally
// ORed with options). Returns false for one it does not take.
bool Prepare(int encoding, Request& request) {
  if (!IsEncoding(encoding & ~kOptions)) return false;
  request.encoding = encoding & ~kOptions;
  request.lenient = (encoding & VANTELRIC_LENIENT) != 0;
  request.range = (encoding & VANTELRIC_RANGE) != 0;
  return true;
}

// Writes the answer of id `id` to `answer`, and its range when asked for.
inline void Answer(const Request& request, const AnswerKey& key, std::uint32_t id,
                   vantelric_answer& answer) {
  const Header& header = TheHeader();
  const AnswerRecord& record = Part<AnswerRecord>(header.answer_offset[request.encoding])[id];
  const char* const names = Part<char>(header.name_offset);
  answer.region = names + record.region;
  answer.city = names + record.city;
  answer.carrier = names + record.carrier;
  answer.region_result = record.region_result;
  answer.city_result = record.city_result;
  answer.carrier_result = record.carrier_result;
  answer.id = id;
  answer.range_version = 0;
  std::memset(answer.first, 0, sizeof answer.first);
  std::memset(answer.last, 0, sizeof answer.last);
  if (!request.range || key.version == 0) return;
  answer.range_version = key.version;
  AnswerRangeOf(vantelric_answer_data, key, id, answer.first, answer.last);
}

// A zero-terminated text, read no further than a text that may be an
// address can reach.
std::string_view ZeroTerminated(const char* text) {
  return std::string_view(text, strnlen(text, kLongestAddressText + 1));
}

// Answers one text.
inline void AnswerText(std::string_view text, const Request& request, vantelric_answer& answer) {
  AnswerKey key;
  ReadKey(text, request.lenient, key);
  Answer(request, key, AnswerIdOf(vantelric_answer_data, key), answer);
}

// Answers up to kGroupSize texts: reads those that are IPv4 addresses in the
// plain dotted form (or, read leniently, any IPv4 address) and asks for what
// each one's search will read first, then searches. Any other text is read
// again and answered alone.
void AnswerGroup(const std::string_view* texts, std::size_t count, const Request& request,
                 vantelric_answer* answers) {
  Address ipv4[kGroupSize];
  bool read[kGroupSize];
  for (std::size_t i = 0; i < count; ++i) {
    read[i] =
        request.lenient ? ReadLenientAddress(texts[i], ipv4[i]) : ReadDottedQuad(texts[i], ipv4[i]);
    if (read[i]) PrefetchAnswerId(vantelric_answer_data, ipv4[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!read[i]) {
      AnswerText(texts[i], request, answers[i]);
      continue;
    }
    AnswerKey key;
    key.version = 4;
    key.ipv4 = ipv4[i];
    Answer(request, key, Ipv4AnswerIdOf(vantelric_answer_data, ipv4[i]), answers[i]);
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

// The names that vantelric_region, vantelric_city and vantelric_carrier copy.
enum class Name { kRegion, kCity, kCarrier };

// Writes one name of the answer into the caller's buffer.
int CopyName(const char* address, int encoding, char* buffer, std::size_t size, std::size_t* needed,
             Name which) {
  if (address == nullptr || (buffer == nullptr && size != 0) || !IsEncoding(encoding)) {
    if (needed != nullptr) *needed = 0;
    return VANTELRIC_INVALID_ARGUMENT;
  }
  const Header& header = TheHeader();
  AnswerKey key;
  ReadKey(ZeroTerminated(address), false, key);
  const std::uint32_t id = AnswerIdOf(vantelric_answer_data, key);
  const AnswerRecord& record = Part<AnswerRecord>(header.answer_offset[encoding])[id];
  std::uint32_t place = record.region;
  std::size_t name_size = record.region_size;
  int result = record.region_result;
  if (which == Name::kCity) {
    place = record.city;
    name_size = record.city_size;
    result = record.city_result;
  } else if (which == Name::kCarrier) {
    place = record.carrier;
    name_size = record.carrier_size;
    result = record.carrier_result;
  }
  const std::size_t with_zero = name_size + 1;
  if (needed != nullptr) *needed = with_zero;
  if (result == VANTELRIC_NOT_AN_ADDRESS) {
    if (size > 0) buffer[0] = '\0';
    return result;
  }
  if (size < with_zero) {
    if (size > 0) buffer[0] = '\0';
    return VANTELRIC_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, Part<char>(header.name_offset) + place, with_zero);
  return result;
}

}  // namespace

int vantelric_lookup(const char* address, size_t length, int encoding,
                     vantelric_answer* answer) noexcept {
  Request request;
  if ((address == nullptr && length > 0) || answer == nullptr || !Prepare(encoding, request)) {
    return VANTELRIC_INVALID_ARGUMENT;
  }
  AnswerText(std::string_view(address, length), request, *answer);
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
  if (!Prepare(encoding, request)) return VANTELRIC_INVALID_ARGUMENT;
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
  Request request;
  if ((text == nullptr && size > 0) || (answers == nullptr && capacity > 0) || lines == nullptr ||
      consumed == nullptr || !Prepare(encoding, request)) {
    return VANTELRIC_INVALID_ARGUMENT;
  }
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
  return CopyName(address, encoding, buffer, size, needed, Name::kRegion);
}

int vantelric_city(const char* address, int encoding, char* buffer, size_t size,
                   size_t* needed) noexcept {
  return CopyName(address, encoding, buffer, size, needed, Name::kCity);
}

int vantelric_carrier(const char* address, int encoding, char* buffer, size_t size,
                      size_t* needed) noexcept {
  return CopyName(address, encoding, buffer, size, needed, Name::kCarrier);
}
