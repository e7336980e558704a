// The C interface over the library's two exported functions.
#include "vantelric_c.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vantelric.h"

namespace {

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

// Converts GBK bytes to UTF-8 into `utf8`. A byte sequence that cannot be
// converted becomes U+FFFD and conversion goes on after its first byte.
// Returns false when the system has no GBK converter.
bool GbkToUtf8(const std::string& gbk, std::string& utf8) {
  thread_local ThreadConverter converter;
  if (converter.descriptor == reinterpret_cast<iconv_t>(-1)) return false;
  char buffer[256];
  // iconv's interface takes char** for its input but does not write through it.
  char* in = const_cast<char*>(gbk.data());
  std::size_t in_left = gbk.size();
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = iconv(converter.descriptor, &in, &in_left, &out, &out_left);
    utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      utf8 += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  iconv(converter.descriptor, nullptr, nullptr, nullptr, nullptr);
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

// Writes `gbk` in the asked encoding, within `size` bytes. Returns `found`,
// VANTELRIC_BUFFER_TOO_SMALL or VANTELRIC_NO_CONVERSION.
int Deliver(const std::string& gbk, int encoding, char* buffer, std::size_t size,
            std::size_t* needed, int found) {
  std::string text;
  if (encoding == VANTELRIC_GBK) {
    text = gbk;
  } else if (!GbkToUtf8(gbk, text)) {
    if (needed != nullptr) *needed = 0;
    return VANTELRIC_NO_CONVERSION;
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

int vantelric_region(const char* address, int encoding, char* buffer, size_t size, size_t* needed) {
  if (!ValidArguments(address, encoding, buffer, size, needed)) return VANTELRIC_INVALID_ARGUMENT;
  // SearchProvince tells a miss only by its answer.
  static const std::string overseas = "\xBA\xA3\xCD\xE2";
  const std::string region = SearchProvince(address);
  return Deliver(region, encoding, buffer, size, needed,
                 region == overseas ? VANTELRIC_NOT_FOUND : VANTELRIC_FOUND);
}

int vantelric_city(const char* address, int encoding, char* buffer, size_t size, size_t* needed) {
  if (!ValidArguments(address, encoding, buffer, size, needed)) return VANTELRIC_INVALID_ARGUMENT;
  // SearchCity writes nothing on a miss; a hit always assigns the province,
  // and no name it assigns is longer than 12 bytes, so a longer preset that
  // is still there afterwards means a miss.
  static const std::string unset(13, '\xFF');
  std::string province = unset;
  std::string city;
  SearchCity(address, province, city);
  return Deliver(city, encoding, buffer, size, needed,
                 province == unset ? VANTELRIC_NOT_FOUND : VANTELRIC_FOUND);
}
