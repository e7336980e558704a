// The C interface over the library's two exported functions.
//
// Nothing here allocates on a lookup: the text is read in place, the library
// is called with the address's plain dotted text (at most 15 bytes, which a
// string holds inline), its answers are names of at most 15 bytes, and the
// UTF-8 conversion writes into a buffer on the stack. So nothing can throw
// either, and the functions are noexcept: were that ever broken, the process
// would stop rather than unwind into a C caller.
#include "vantelric_c.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "tables/address.h"
#include "vantelric.h"

namespace {

// "海外" in GBK: SearchProvince's answer when no row holds the address.
constexpr std::string_view kOverseas = "\xBA\xA3\xCD\xE2";

// The longest name the library hands out, and the room its UTF-8 takes: a
// GBK character of 2 bytes becomes 3 bytes of UTF-8, and a byte that does
// not convert becomes U+FFFD, also 3 bytes.
constexpr std::size_t kNameMaxSize = 15;
constexpr std::size_t kUtf8MaxSize = 3 * kNameMaxSize;
static_assert(kUtf8MaxSize + 1 <= VANTELRIC_ANSWER_SIZE_MAX);

// A GBK to UTF-8 converter for the calling thread: an iconv descriptor keeps
// state and must not be shared between threads that convert at once.
struct ThreadConverter {
  iconv_t descriptor = iconv_open("UTF-8", "GBK");
  ThreadConverter() = default;
  ThreadConverter(const ThreadConverter&) = delete;
  ThreadConverter& operator=(const ThreadConverter&) = delete;
  ~ThreadConverter() {
    if (descriptor != reinterpret_cast<iconv_t>(-1)) iconv_close(descriptor);
  }
};

// Converts a name's GBK bytes to UTF-8 into `utf8`, which has room for
// kUtf8MaxSize bytes; sets `size` to the bytes written. A byte sequence that
// cannot be converted becomes U+FFFD and conversion goes on after its first
// byte. Conversion stops when the room is full, which no name of at most
// kNameMaxSize bytes reaches. Returns false when the system has no GBK
// converter.
bool GbkToUtf8(std::string_view gbk, char* utf8, std::size_t& size) {
  thread_local ThreadConverter converter;
  if (converter.descriptor == reinterpret_cast<iconv_t>(-1)) return false;
  // iconv's interface takes char** for its input but does not write through it.
  char* in = const_cast<char*>(gbk.data());
  std::size_t in_left = gbk.size();
  char* out = utf8;
  std::size_t out_left = kUtf8MaxSize;
  while (in_left > 0) {
    const std::size_t result = iconv(converter.descriptor, &in, &in_left, &out, &out_left);
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) break;
    if (out_left < 3) break;
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    out += 3;
    out_left -= 3;
    ++in;
    --in_left;
  }
  iconv(converter.descriptor, nullptr, nullptr, nullptr, nullptr);
  size = static_cast<std::size_t>(out - utf8);
  return true;
}

bool ValidArguments(const char* address, int encoding, const char* buffer, std::size_t size,
                    std::size_t* needed) {
  if (address != nullptr && (buffer != nullptr || size == 0) &&
      (encoding == VANTELRIC_UTF8 || encoding == VANTELRIC_GBK)) {
    return true;
  }
  if (needed != nullptr) *needed = 0;
  return false;
}

// Writes the empty answer for a text that is not an address.
int NotAnAddress(char* buffer, std::size_t size, std::size_t* needed) {
  if (needed != nullptr) *needed = 1;
  if (size > 0) buffer[0] = '\0';
  return VANTELRIC_NOT_AN_ADDRESS;
}

// Writes `gbk` in the asked encoding, within `size` bytes. Returns `found`,
// VANTELRIC_BUFFER_TOO_SMALL or VANTELRIC_NO_CONVERSION.
int Deliver(std::string_view gbk, int encoding, char* buffer, std::size_t size, std::size_t* needed,
            int found) {
  char utf8[kUtf8MaxSize];
  std::string_view text = gbk;
  if (encoding == VANTELRIC_UTF8) {
    std::size_t utf8_size = 0;
    if (!GbkToUtf8(gbk, utf8, utf8_size)) {
      if (needed != nullptr) *needed = 0;
      return VANTELRIC_NO_CONVERSION;
    }
    text = std::string_view(utf8, utf8_size);
  }
  if (needed != nullptr) *needed = text.size() + 1;
  if (size < text.size() + 1) {
    if (size > 0) buffer[0] = '\0';
    return VANTELRIC_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return found;
}

}  // namespace

int vantelric_region(const char* address, int encoding, char* buffer, size_t size,
                     size_t* needed) noexcept {
  if (!ValidArguments(address, encoding, buffer, size, needed)) return VANTELRIC_INVALID_ARGUMENT;
  Address value = 0;
  if (!ReadStrictAddress(address, value)) return NotAnAddress(buffer, size, needed);
  // SearchProvince tells a miss only by its answer.
  const std::string region = SearchProvince(DottedQuadText(value));
  return Deliver(region, encoding, buffer, size, needed,
                 region == kOverseas ? VANTELRIC_NOT_FOUND : VANTELRIC_FOUND);
}

int vantelric_city(const char* address, int encoding, char* buffer, size_t size,
                   size_t* needed) noexcept {
  if (!ValidArguments(address, encoding, buffer, size, needed)) return VANTELRIC_INVALID_ARGUMENT;
  Address value = 0;
  if (!ReadStrictAddress(address, value)) return NotAnAddress(buffer, size, needed);
  // SearchCity writes nothing on a miss; a hit always assigns the province,
  // and no name it assigns is longer than 12 bytes, so a longer preset that
  // is still there afterwards means a miss. Both strings hold their names
  // inline.
  constexpr std::string_view kUnset = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
  std::string province(kUnset);
  std::string city;
  SearchCity(DottedQuadText(value), province, city);
  return Deliver(city, encoding, buffer, size, needed,
                 province == kUnset ? VANTELRIC_NOT_FOUND : VANTELRIC_FOUND);
}
