// The address value shared by the tables and the search, and the readings
// of address text.
#pragma once

#include <cstddef>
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
// Text that ReadDottedQuad accepts is read without the platform call, to the
// same value. Allocates nothing.
Address AddressFromText(const std::string& text);

// The same as AddressFromText(std::string(text)), for text that is a part of
// a larger one, such as a field of a range text. Reads only the viewed bytes.
// Allocates only when ReadDottedQuad does not accept the text.
Address AddressFromTextView(std::string_view text);

// The plain dotted form: exactly four decimal numbers of 0 to 255 joined by
// single dots, each of ASCII digits without a sign or a leading zero ("0"
// itself is a number), and nothing before, between or after them. When
// `text` is in this form, sets `value` to its address and returns true; for
// such a text inet_addr gives the same value on every platform. Otherwise
// returns false and leaves `value` unchanged. Reads only the viewed bytes.
bool ReadDottedQuad(std::string_view text, Address& value);

// How the plain dotted form is read: byte by byte, or 16 bytes at once with
// the processor's SSSE3 instructions and no branch on the digits. Both give
// exactly the same: whether the text is in the plain form, and its value.
enum class DottedQuadReader { kBytes, kVector };

// Whether this build and this processor can read with kVector.
bool VectorReaderAvailable();

// The reader every reading of the plain form uses (ReadDottedQuad and all
// the readings built on it): kVector where available, from the library's
// load on. Tests choose either with UseDottedQuadReader, which returns false
// and changes nothing for kVector where it is not available. The choice is
// for the whole process; make it while nothing else reads.
bool UseDottedQuadReader(DottedQuadReader reader);
DottedQuadReader DottedQuadReaderInUse();

// ReadDottedQuad with the given reader, whichever is in use; kVector where it
// is not available reads with kBytes.
bool ReadDottedQuadWith(DottedQuadReader reader, std::string_view text, Address& value);

// The longest text that any of our own interfaces reads as an address, in
// either reading (ReadStrictAddress, ReadLenientAddress). No address in any
// form takes nearly this much, blanks around it included; a longer text is
// not an address, so that no interface has to hold more of a text than this
// to answer it.
inline constexpr std::size_t kLongestAddressText = 256;

// The reading of address text in the interfaces of our own (the command, the
// C interface and the bindings over it), which must not answer for a text
// that only inet_addr's older forms (octal, hex, fewer parts) make into an
// address: the plain dotted form of ReadDottedQuad, or the same written as an
// IPv4-mapped IPv6 address ("::ffff:" in any case of its letters, then the
// plain dotted form), with any spaces and TABs before and after ignored, in
// a text of at most kLongestAddressText bytes. When `text` is such an
// address, sets `value` and returns true; anything else is not an address:
// returns false and leaves `value` unchanged. Reads only the viewed bytes and
// copies none of them.
bool ReadStrictAddress(std::string_view text, Address& value);

// The library's own reading (AddressFromTextView: inet_addr's forms, a text
// it rejects giving 255.255.255.255, the text ending at its first zero byte)
// for whoever asks for what the C++ functions answer, bounded like the strict
// reading: a text of at most kLongestAddressText bytes sets `value` and
// returns true; a longer one is not an address: returns false and leaves
// `value` unchanged. Allocates nothing (the text is copied to the stack for
// the platform call, which needs a terminating zero).
bool ReadLenientAddress(std::string_view text, Address& value);

// An IPv6 address: its 128 bits in two halves, the first 64 (the first four
// groups of its text) in `high`.
struct Ipv6Address {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

// The text forms of an IPv6 address (RFC 4291, section 2.2), and nothing else:
// eight groups of one to four hex digits joined by colons, the letters in
// either case; "::" once, for one or more groups of zeros, at the start, the
// end or between groups; and in place of the last two groups an IPv4 address
// in the plain dotted form. Not an IPv6 address: a zone id ("fe80::1%eth0"),
// brackets, a prefix length, blanks, nine groups, ":::", a group of five
// digits, "::" twice. When `text` is such an address, sets `value` and
// returns true; otherwise returns false and leaves `value` unchanged. Reads
// only the viewed bytes.
bool ReadIpv6(std::string_view text, Ipv6Address& value);

// An address of either family, as the strict reading finds it.
struct IpAddress {
  bool is_ipv6 = false;
  Address ipv4 = 0;  // when !is_ipv6
  Ipv6Address ipv6;  // when is_ipv6
};

// The strict reading of both families: the plain dotted form of an IPv4
// address, or an IPv6 address in a form ReadIpv6 takes, with any spaces and
// TABs before and after it ignored, in a text of at most kLongestAddressText
// bytes. "::ffff:58.67.160.1" is the IPv6 address that maps 58.67.160.1.
// When `text` is such an address, sets `value` and returns true; anything
// else is not an address: returns false and leaves `value` unchanged. Reads
// only the viewed bytes and copies none of them.
bool ReadStrictIpAddress(std::string_view text, IpAddress& value);

// The most bytes the plain dotted form takes: "255.255.255.255".
inline constexpr std::size_t kDottedQuadMaxSize = 15;

// The plain dotted form of `value`, at most kDottedQuadMaxSize bytes: the
// text for which ReadDottedQuad gives `value` back. A standard library whose
// strings hold 15 bytes inline (those the library is built with) makes the
// string without allocating.
std::string DottedQuadText(Address value);
