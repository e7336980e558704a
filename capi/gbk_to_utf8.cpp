/*
 * Converts GBK text to UTF-8 through iconv, one 256-byte output chunk at a time, writing U+FFFD
 * for each byte iconv rejects.
 */
#include "capi/gbk_to_utf8.h"

#include <cerrno>

std::string GbkToUtf8(iconv_t converter, std::string_view gbk) {
  std::string utf8;
  char buffer[256];
  // iconv's interface takes char** for its input but does not write through it.
  char* in = const_cast<char*>(gbk.data());
  std::size_t in_left = gbk.size();
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    // E2BIG only means the chunk filled, so the loop goes on; any other failure skips one input
    // byte.
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      utf8 += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  // Resets the converter so that the next call starts from its initial state.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  return utf8;
}
