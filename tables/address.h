// The address value shared by the tables and the search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// An IPv4 address in host order (first number of the dotted text in the most
// significant byte), held as a signed 32-bit integer. Every comparison of
// addresses is the signed comparison of this value, so 128.0.0.0 through
// 255.255.255.255 order before 0.0.0.0.
using Address = std::int32_t;

// Converts dotted text with the platform's inet_addr and ntohl. Never fails:
// a text that inet_addr rejects gives INADDR_NONE, which is -1, the same value
// as 255.255.255.255. The text is passed unchanged (no trimming); which forms
// besides four dotted decimal numbers are accepted is the platform's rule.
// Text in the plain form, four decimal numbers 0-255 without leading zeros
// and nothing else, is read without the platform call, to the same value.
// Allocates nothing.
Address AddressFromText(const std::string& text);

// The same as AddressFromText(std::string(text)), for text that is a part of
// a larger one, such as a field of a range text. Allocates only when the text
// is not in the plain form.
Address AddressFromTextView(std::string_view text);
