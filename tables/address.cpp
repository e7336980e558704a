#include "tables/address.h"

#include <array>
#include <atomic>
#include <cstring>

#include "platform/platform.h"

// The vector reader needs SSSE3, which GCC and Clang compile for any x86
// target, to be run only where the processor has it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VANTELRIC_VECTOR_READER 1
#include <cpuid.h>
#include <tmmintrin.h>
#else
#define VANTELRIC_VECTOR_READER 0
#endif

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The plain dotted form as an unsigned host-order value; see ReadDottedQuad.
// Anything else (a leading zero, which inet_addr reads as octal, hex, fewer
// parts, white space, trailing bytes, a zero byte) is refused. Byte by byte.
bool ReadPlainDottedBytes(std::string_view text, std::uint32_t& value) {
  const char* at = text.data();
  const char* const end = at + text.size();
  std::uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    if (at == end || !IsDigit(*at)) return false;
    std::uint32_t number = static_cast<std::uint32_t>(*at++ - '0');
    // After a leading 0 the next byte must be the dot or the end.
    for (int more = 0; number != 0 && more < 2 && at != end && IsDigit(*at); ++more) {
      number = number * 10 + static_cast<std::uint32_t>(*at++ - '0');
    }
    if (number > 255) return false;
    result = (result << 8) | number;
  }
  if (at != end) return false;
  value = result;
  return true;
}

#if VANTELRIC_VECTOR_READER

// The plain form takes 7 ("0.0.0.0") to 15 bytes ("255.255.255.255").
constexpr std::size_t kShortestDottedQuad = 7;

// What the vector reader needs to know of each of the 81 shapes of the plain
// form, 1 to 3 digits in each of its four numbers: where each digit of each
// number goes, and the least value each number may have (10 for two digits,
// 100 for three, which refuses a leading zero).
struct DottedQuadShape {
  alignas(16) std::int8_t digits[16];
  alignas(16) std::int32_t least[4];
};

struct DottedQuadShapes {
  DottedQuadShape by_lengths[81];
};

// Number i's hundreds, tens and ones digits go to bytes 4i, 4i+1 and 4i+2;
// a digit it does not have, and byte 4i+3, become 0.
constexpr DottedQuadShapes MakeDottedQuadShapes() {
  DottedQuadShapes shapes{};
  for (int shape = 0; shape < 81; ++shape) {
    int lengths[4] = {shape / 27 + 1, shape / 9 % 3 + 1, shape / 3 % 3 + 1, shape % 3 + 1};
    int start = 0;
    for (int number = 0; number < 4; ++number) {
      const int length = lengths[number];
      std::int8_t* const to = shapes.by_lengths[shape].digits + 4 * number;
      to[0] = static_cast<std::int8_t>(length == 3 ? start : -1);
      to[1] = static_cast<std::int8_t>(length >= 2 ? start + length - 2 : -1);
      to[2] = static_cast<std::int8_t>(start + length - 1);
      to[3] = -1;
      shapes.by_lengths[shape].least[number] = length == 3 ? 100 : length == 2 ? 10 : 0;
      start += length + 1;
    }
  }
  return shapes;
}

constexpr DottedQuadShapes kDottedQuadShapes = MakeDottedQuadShapes();

// The places of the dots of a plain dotted quad, as a mask of the text's
// bytes, come in 27 patterns, one for each choice of the first three
// numbers' lengths; the text's size then gives the last one's. A pattern's
// slot among 64 is the top bits of its mask times kDotHash, a multiplier
// that gives the 27 patterns 27 slots (as the build checks);
// a slot holds its pattern's mask, so that any other mask, landing there
// too, is told apart.
struct DotSlot {
  std::uint16_t dots = 0xFFFF;   // never the dots of a text: no pattern here
  std::uint8_t last_dot = 0;     // the place of the third dot
  std::uint8_t first_three = 0;  // the shape of the first three numbers, 0 to 26
};

constexpr std::uint32_t kDotHash = 0xF9341C69;
constexpr int kDotSlotBits = 6;

constexpr std::uint32_t DotSlotOf(std::uint32_t dots) {
  return (dots * kDotHash) >> (32 - kDotSlotBits);
}

constexpr std::array<DotSlot, std::size_t{1} << kDotSlotBits> MakeDotSlots() {
  std::array<DotSlot, std::size_t{1} << kDotSlotBits> slots{};
  for (int first_three = 0; first_three < 27; ++first_three) {
    const int first_dot = first_three / 9 + 1;
    const int second_dot = first_dot + first_three / 3 % 3 + 2;
    const int third_dot = second_dot + first_three % 3 + 2;
    const auto dots =
        static_cast<std::uint16_t>(1U << first_dot | 1U << second_dot | 1U << third_dot);
    slots[DotSlotOf(dots)] = {dots, static_cast<std::uint8_t>(third_dot),
                              static_cast<std::uint8_t>(first_three)};
  }
  return slots;
}

constexpr std::array<DotSlot, std::size_t{1} << kDotSlotBits> kDotSlots = MakeDotSlots();

// Every pattern kept its slot: none was written over by another.
constexpr bool EveryPatternHasItsSlot() {
  int filled = 0;
  for (const DotSlot& slot : kDotSlots) filled += slot.dots != 0xFFFF ? 1 : 0;
  return filled == 27;
}
static_assert(EveryPatternHasItsSlot(), "kDotHash gives two dot patterns one slot");

// The text's bytes, then zeros, as 16 bytes, for 7 to 15 bytes: two loads of
// 8 bytes (4 for 7), both inside the text, the second one's bytes before
// the first's end shifted out. Reads only the viewed bytes.
std::uint64_t Load(const char* bytes, std::size_t size, std::uint64_t& high) {
  std::uint64_t low = 0;
  if (size >= 8) {
    std::memcpy(&low, bytes, 8);
    std::memcpy(&high, bytes + size - 8, 8);
    high = (high >> ((15 - size) * 8)) >> 8;
    return low;
  }
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::memcpy(&first, bytes, 4);
  std::memcpy(&last, bytes + size - 4, 4);
  high = 0;
  return first | (std::uint64_t{last} << ((size - 4) * 8));
}

// The plain dotted form, read as ReadPlainDottedBytes reads it, 16 bytes at
// once with no branch on the digits: the dots found by one comparison give
// the number of digits of each number, which picks the shape that moves the
// digits into place for two multiply-adds. Only for processors with SSSE3.
__attribute__((target("ssse3"))) bool ReadPlainDottedVector(std::string_view text,
                                                            std::uint32_t& value) {
  const std::size_t size = text.size();
  if (size < kShortestDottedQuad || size > kDottedQuadMaxSize) return false;
  std::uint64_t high = 0;
  const std::uint64_t low = Load(text.data(), size, high);
  const __m128i bytes = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  const __m128i digits = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const __m128i is_dot = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
  const std::uint32_t in_text = (1U << size) - 1;
  const auto dot_or_digit =
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_dot)));
  const std::uint32_t dots = static_cast<std::uint32_t>(_mm_movemask_epi8(is_dot)) & in_text;
  const DotSlot& slot = kDotSlots[DotSlotOf(dots)];
  // The last number's length less one, 0 to 2 for a shape (unsigned, so
  // that a dot at the end wraps far above).
  const std::uint32_t last = static_cast<std::uint32_t>(size) - slot.last_dot - 2;
  if ((dot_or_digit & in_text) != in_text || slot.dots != dots || last > 2) return false;
  const DottedQuadShape& shape = kDottedQuadShapes.by_lengths[slot.first_three * 3U + last];
  const __m128i placed =
      _mm_shuffle_epi8(digits, _mm_load_si128(reinterpret_cast<const __m128i*>(shape.digits)));
  const __m128i pairs = _mm_maddubs_epi16(placed, _mm_set1_epi32(0x00010A64));  // 100, 10, 1, 0
  const __m128i numbers = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
  const __m128i least = _mm_load_si128(reinterpret_cast<const __m128i*>(shape.least));
  const __m128i wrong =
      _mm_or_si128(_mm_cmpgt_epi32(numbers, _mm_set1_epi32(255)), _mm_cmpgt_epi32(least, numbers));
  if (_mm_movemask_epi8(wrong) != 0) return false;
  const __m128i in_order = _mm_shuffle_epi8(
      numbers, _mm_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  value = static_cast<std::uint32_t>(_mm_cvtsi128_si32(in_order));
  return true;
}

bool ProcessorHasSsse3() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}

#endif  // VANTELRIC_VECTOR_READER

// The reader every reading of the plain form uses: the byte-by-byte one until
// ChooseFastestReader runs. A constant, not made by a dynamic initialiser,
// since the attach, itself a static initialiser of another file, reads it
// (the texts' addresses); AddressSanitizer's check of the initialisation
// order rightly refuses such a read of an object made dynamically.
constinit std::atomic<DottedQuadReader> reader_in_use{DottedQuadReader::kBytes};

// Chooses the vector reader where the processor has it. The runtime runs it
// among the image's first initialisers (priority 101, before the objects
// constructed before attach and so before the attach), where nothing reads
// an address yet.
// Whether the processor has what the vector reader needs, as
// ChooseFastestReader found. A constant too, for the same reason.
constinit std::atomic<bool> vector_reader_available{false};

[[gnu::constructor(101)]] void ChooseFastestReader() {
#if VANTELRIC_VECTOR_READER
  vector_reader_available.store(ProcessorHasSsse3());
#endif
  if (VectorReaderAvailable()) reader_in_use.store(DottedQuadReader::kVector);
}

// Reads the plain form with `reader`, which is kBytes or an available kVector.
bool ReadPlainDottedWith(DottedQuadReader reader, std::string_view text, std::uint32_t& value) {
#if VANTELRIC_VECTOR_READER
  if (reader == DottedQuadReader::kVector) return ReadPlainDottedVector(text, value);
#else
  static_cast<void>(reader);
#endif
  return ReadPlainDottedBytes(text, value);
}

bool ReadPlainDotted(std::string_view text, std::uint32_t& value) {
  return ReadPlainDottedWith(reader_in_use.load(std::memory_order_relaxed), text, value);
}

// Whether `text` starts with `prefix`, ASCII letters of either case matching.
// `prefix` is lower case.
bool StartsWithFoldingCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

Address FromPlatform(const char* zero_terminated) {
  return static_cast<Address>(ntohl(inet_addr(zero_terminated)));
}

}  // namespace

Address AddressFromText(const std::string& text) {
  std::uint32_t value = 0;
  if (ReadPlainDotted(text, value)) return static_cast<Address>(value);
  return FromPlatform(text.c_str());
}

Address AddressFromTextView(std::string_view text) {
  std::uint32_t value = 0;
  if (ReadPlainDotted(text, value)) return static_cast<Address>(value);
  return FromPlatform(std::string(text).c_str());
}

bool VectorReaderAvailable() { return vector_reader_available.load(std::memory_order_relaxed); }

bool UseDottedQuadReader(DottedQuadReader reader) {
  if (reader == DottedQuadReader::kVector && !VectorReaderAvailable()) return false;
  reader_in_use.store(reader, std::memory_order_relaxed);
  return true;
}

DottedQuadReader DottedQuadReaderInUse() { return reader_in_use.load(std::memory_order_relaxed); }

bool ReadDottedQuadWith(DottedQuadReader reader, std::string_view text, Address& value) {
  if (reader == DottedQuadReader::kVector && !VectorReaderAvailable()) {
    reader = DottedQuadReader::kBytes;
  }
  std::uint32_t read = 0;
  if (!ReadPlainDottedWith(reader, text, read)) return false;
  value = static_cast<Address>(read);
  return true;
}

bool ReadDottedQuad(std::string_view text, Address& value) {
  std::uint32_t read = 0;
  if (!ReadPlainDotted(text, read)) return false;
  value = static_cast<Address>(read);
  return true;
}

bool ReadStrictAddress(std::string_view text, Address& value) {
  // Most texts are in the plain form already.
  if (ReadDottedQuad(text, value)) return true;
  if (text.size() > kLongestAddressText) return false;
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // Dual-stack servers log IPv4 clients in the IPv4-mapped IPv6 form.
  constexpr std::string_view kMappedPrefix = "::ffff:";
  if (StartsWithFoldingCase(text, kMappedPrefix)) text.remove_prefix(kMappedPrefix.size());
  return ReadDottedQuad(text, value);
}

namespace {

// The value of each byte as a hex digit, or -1.
constexpr std::array<std::int8_t, 256> MakeHexValues() {
  std::array<std::int8_t, 256> values{};
  for (int byte = 0; byte < 256; ++byte) {
    values[static_cast<std::size_t>(byte)] =
        static_cast<std::int8_t>(byte >= '0' && byte <= '9'   ? byte - '0'
                                 : byte >= 'a' && byte <= 'f' ? byte - 'a' + 10
                                 : byte >= 'A' && byte <= 'F' ? byte - 'A' + 10
                                                              : -1);
  }
  return values;
}

constexpr std::array<std::int8_t, 256> kHexValues = MakeHexValues();

int HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace

bool ReadIpv6(std::string_view text, Ipv6Address& value) {
  constexpr int kGroups = 8;
  std::uint16_t groups[kGroups] = {};
  int count = 0;
  int gap = -1;  // where "::" stands, in groups before it
  const char* at = text.data();
  const char* const end = at + text.size();
  if (end - at >= 2 && at[0] == ':' && at[1] == ':') {
    gap = 0;
    at += 2;
  }
  while (at != end) {
    const char* const group_start = at;
    std::uint32_t number = 0;
    int digit = 0;
    while (at != end && at - group_start < 5 && (digit = HexValue(*at)) >= 0) {
      number = number << 4 | static_cast<std::uint32_t>(digit);
      ++at;
    }
    const auto digits = at - group_start;
    if (digits == 0 || digits > 4) return false;
    if (at != end && *at == '.') {
      // The last two groups written as an IPv4 address, to the end.
      Address ipv4 = 0;
      if (count > kGroups - 2 ||
          !ReadDottedQuad(
              std::string_view(group_start, static_cast<std::size_t>(end - group_start)), ipv4)) {
        return false;
      }
      const auto bits = static_cast<std::uint32_t>(ipv4);
      groups[count++] = static_cast<std::uint16_t>(bits >> 16);
      groups[count++] = static_cast<std::uint16_t>(bits & 0xFFFF);
      break;
    }
    if (count == kGroups) return false;
    groups[count++] = static_cast<std::uint16_t>(number);
    if (at == end) break;
    if (*at != ':') return false;
    ++at;
    if (at != end && *at == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++at;
    } else if (at == end) {
      return false;  // a single colon at the end
    }
  }
  // "::" stands for at least one group.
  if (gap < 0 ? count != kGroups : count > kGroups - 1) return false;
  const int after = gap < 0 ? 0 : count - gap;
  std::uint64_t halves[2] = {0, 0};
  for (int i = 0; i < kGroups; ++i) {
    // Groups before the gap stay where they are; those after it move to the end.
    const int from = i < count - after ? i : i >= kGroups - after ? count - (kGroups - i) : -1;
    halves[i / 4] = halves[i / 4] << 16 | (from >= 0 ? groups[from] : 0U);
  }
  value = Ipv6Address{halves[0], halves[1]};
  return true;
}

bool ReadStrictIpAddress(std::string_view text, IpAddress& value) {
  // Most texts are in the plain dotted form already.
  Address ipv4 = 0;
  if (ReadDottedQuad(text, ipv4)) {
    value.is_ipv6 = false;
    value.ipv4 = ipv4;
    return true;
  }
  if (text.size() > kLongestAddressText) return false;
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (ReadDottedQuad(text, ipv4)) {
    value.is_ipv6 = false;
    value.ipv4 = ipv4;
    return true;
  }
  // Dual-stack servers log IPv4 clients as IPv4-mapped addresses, read here
  // without the general reading.
  constexpr std::string_view kMappedPrefix = "::ffff:";
  Ipv6Address ipv6;
  if (StartsWithFoldingCase(text, kMappedPrefix) &&
      ReadDottedQuad(text.substr(kMappedPrefix.size()), ipv4)) {
    ipv6 = Ipv6Address{0, 0xFFFF00000000U | static_cast<std::uint32_t>(ipv4)};
  } else if (!ReadIpv6(text, ipv6)) {
    return false;
  }
  value.is_ipv6 = true;
  value.ipv6 = ipv6;
  return true;
}

bool ReadLenientAddress(std::string_view text, Address& value) {
  std::uint32_t plain = 0;
  if (ReadPlainDotted(text, plain)) {
    value = static_cast<Address>(plain);
    return true;
  }
  if (text.size() > kLongestAddressText) return false;
  char copy[kLongestAddressText + 1];
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  value = FromPlatform(copy);
  return true;
}

std::string DottedQuadText(Address value) {
  const auto bits = static_cast<std::uint32_t>(value);
  char text[kDottedQuadMaxSize];
  std::size_t size = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const std::uint32_t number = (bits >> shift) & 0xFF;
    if (number >= 100) text[size++] = static_cast<char>('0' + number / 100);
    if (number >= 10) text[size++] = static_cast<char>('0' + number / 10 % 10);
    text[size++] = static_cast<char>('0' + number % 10);
    if (shift > 0) text[size++] = '.';
  }
  return std::string(text, size);
}
