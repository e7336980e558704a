// Reading the answer data (capi/answer_data.h): the id of an address's
// answer, and the range of addresses around it that share that answer. Over
// any block the builder made, so that the C interface reads the one its image
// carries and the tests read blocks built from texts of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capi/answer_data.h"
#include "tables/address.h"
#include "tables/interval_map.h"

// An address of either family, as the C interface looks it up.
struct AnswerKey {
  int version = 0;  // 0: not an address; 4 or 6
  Address ipv4 = 0;
  Ipv6Address ipv6;
};

// The id of the answer for IPv4 address `key` in the block `data`. Here, in
// the header, so that the calls of the C interface search without a call.
inline std::uint32_t Ipv4AnswerIdOf(const unsigned char* data, Address key) {
  using interval_map_geometry::Walk;
  const auto& header = *reinterpret_cast<const answer_data::Header*>(data);
  if (header.map_wide != 0) {
    return Walk(reinterpret_cast<const std::uint32_t*>(data + header.map_offset),
                header.map_payload_bound, header.map_third_first, key);
  }
  return Walk(reinterpret_cast<const std::uint16_t*>(data + header.map_offset),
              header.map_payload_bound, header.map_third_first, key);
}

// The id of the answer for IPv6 address `key` in the block `data`.
std::uint32_t Ipv6AnswerIdOf(const unsigned char* data, const Ipv6Address& key);

// The id of the answer for `key` in the block `data`: answer_data::kNotAnAddressId
// for version 0. Reads only; allocates nothing.
inline std::uint32_t AnswerIdOf(const unsigned char* data, const AnswerKey& key) {
  if (key.version == 4) return Ipv4AnswerIdOf(data, key.ipv4);
  if (key.version == 6) return Ipv6AnswerIdOf(data, key.ipv6);
  return answer_data::kNotAnAddressId;
}

// Asks for the memory that AnswerIdOf reads first for an IPv4 key, without
// waiting for it.
inline void PrefetchAnswerId(const unsigned char* data, Address ipv4) {
#if defined(__GNUC__)
  using namespace interval_map_geometry;
  const auto& header = *reinterpret_cast<const answer_data::Header*>(data);
  const std::size_t first = InSignedOrder(ipv4) >> (kSecondBits + kThirdBits);
  __builtin_prefetch(data + header.map_offset + first * (header.map_wide != 0 ? 4 : 2));
#else
  static_cast<void>(data);
  static_cast<void>(ipv4);
#endif
}

// The widest range of addresses around `key` (version 4 or 6) that all have
// the answer `id` (AnswerIdOf's), so that the address before `first` and the
// one after `last` have another answer or do not exist; in ascending order of
// address as numbers, within the key's family. The addresses are written in
// network byte order: 4 bytes for IPv4, 16 for IPv6.
void AnswerRangeOf(const unsigned char* data, const AnswerKey& key, std::uint32_t id,
                   unsigned char* first, unsigned char* last);
