// Converting the library's GBK names to UTF-8: one implementation for the C
// interface, which converts every name once when it loads, and the command,
// which converts each name once when it first meets it.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

// Converts GBK bytes to UTF-8 with `converter`, a descriptor of
// iconv_open("UTF-8", "GBK"), and leaves it in its initial state. A byte
// sequence that iconv cannot convert becomes U+FFFD and conversion goes on
// after its first byte, so that nothing is dropped silently. Allocates the
// result.
std::string GbkToUtf8(iconv_t converter, std::string_view gbk);
