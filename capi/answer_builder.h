// Building the C interface's answer data (capi/answer_data.h) from the range
// texts: what the build-time tool writes and libvantelric_c carries, and what
// the tests build again from the same texts to compare.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The texts the answers are built from, each the bytes of a file; an empty
// text for one the build leaves out.
struct AnswerSources {
  // Rows of start, end, count and region (data/province.txt's layout).
  std::string_view province_text;
  // Rows of start, end, count, city and region (data/city.txt's layout).
  std::string_view city_text;
  // Rows of start, end, count and carrier (data/carrier.txt's layout).
  std::string_view carrier_text;
  // IPv6 ranges, one a line: first, last, region, city and carrier
  // (data/FORMAT.md).
  std::string_view ipv6_text;
};

// What the C interface answers, for every address and every text:
// - an IPv4 address: the region as SearchProvince answers it from the
//   province rows ("海外" when none holds the address), the city as SearchCity
//   answers it from the city rows (empty when none does), and the carrier of
//   the carrier row that holds it by the same rule (empty when none does),
//   each with VANTELRIC_FOUND or VANTELRIC_NOT_FOUND;
// - an IPv6 address that carries an IPv4 address (IPv4-mapped, NAT64, 6to4,
//   Teredo): that IPv4 address's answer;
// - any other IPv6 address: the answer of the IPv6 range that holds it; the
//   IPv4 miss ("海外") when IPv6 ranges were given and none holds it; and
//   when none were given, the answer "no data" (empty names,
//   VANTELRIC_NO_DATA, id 1);
// - a text that is not an address: empty names, VANTELRIC_NOT_AN_ADDRESS, id 0.
// Equal answers share one id and different ones have different ids; the
// names are in GBK as the texts give them and in UTF-8.
//
// The same texts always give the same bytes. Returns the block, or an empty
// one with `error` set when the texts cannot be answered: a malformed line or
// overlapping or unordered ranges of the IPv6 text (named by its line), a
// name longer than an answer buffer holds, more distinct answers than ids
// number, or no GBK converter on this system.
std::vector<unsigned char> BuildAnswerData(const AnswerSources& sources, std::string& error);
