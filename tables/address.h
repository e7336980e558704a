// The address value shared by the tables and the search.
#pragma once

#include <cstdint>
#include <string>

// An IPv4 address in host order (first number of the dotted text in the most
// significant byte), held as a signed 32-bit integer. Every comparison of
// addresses is the signed comparison of this value, so 128.0.0.0 through
// 255.255.255.255 order before 0.0.0.0.
using Address = std::int32_t;

// Converts dotted text with the platform's inet_addr and ntohl. Never fails:
// a text that inet_addr rejects gives INADDR_NONE, which is -1, the same value
// as 255.255.255.255. The text is passed unchanged (no trimming); which forms
// besides four dotted decimal numbers are accepted is the platform's rule.
Address AddressFromText(const std::string& text);
