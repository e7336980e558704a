// Vantelric: the province-level region and city of an IPv4 address in
// mainland China, Hong Kong, Macao or Taiwan.
//
// The library builds its two range tables when it is loaded and only reads
// them afterwards: both functions may be called from any number of threads
// at once, from the moment the library's load returns until it is unloaded.
//
// Strings crossing this boundary:
// - The host must be built with the same standard library and build settings
//   as the library, since std::string passes by reference and by value.
// - Every name handed out is GBK bytes of at most 12 bytes, so it fits in a
//   string's inline room: the returned string never owns heap memory, and an
//   assignment to a host's string never reallocates it.
// - The address text is only read. Calls running at the same time must not
//   share an output string.
#pragma once

#include <string>

#if defined(_WIN32)
#define VANTELRIC_API
#else
#define VANTELRIC_API __attribute__((visibility("default")))
#endif

#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

// Returns the province-level region of `address` (dotted decimal text) as GBK
// bytes, or "海外" (BA A3 CD E2) when no range holds it. A text that does not
// convert is looked up as 255.255.255.255 and so misses.
VANTELRIC_API std::string SearchProvince(const std::string& address);

// When a range holds `address`, assigns its province-level region to
// `province` and then its city (possibly empty) to `city`, as GBK bytes.
// When none holds it, leaves both strings exactly as they were: preset them
// to tell a miss from a hit.
VANTELRIC_API void SearchCity(const std::string& address, std::string& province, std::string& city);

}  // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
