// Reading the answer data (capi/answer_data.h): the id of an address's
// answer, and the range of addresses around it that share that answer. Over
// any block the builder made, so that the C interface reads the one its image
// carries and the tests read blocks built from texts of their own.
#pragma once

#include <cstdint>

#include "tables/address.h"

// An address of either family, as the C interface looks it up.
struct AnswerKey {
  int version = 0;  // 0: not an address; 4 or 6
  Address ipv4 = 0;
  Ipv6Address ipv6;
};

// The id of the answer for `key` in the block `data`: answer_data::kNotAnAddressId
// for version 0. Reads only; allocates nothing.
std::uint32_t AnswerIdOf(const unsigned char* data, const AnswerKey& key);

// Asks for the memory that AnswerIdOf reads first for an IPv4 key, without
// waiting for it.
void PrefetchAnswerId(const unsigned char* data, Address ipv4);

// The widest range of addresses around `key` (version 4 or 6) that all have
// the answer `id` (AnswerIdOf's), so that the address before `first` and the
// one after `last` have another answer or do not exist; in ascending order of
// address as numbers, within the key's family. The addresses are written in
// network byte order: 4 bytes for IPv4, 16 for IPv6.
void AnswerRangeOf(const unsigned char* data, const AnswerKey& key, std::uint32_t id,
                   unsigned char* first, unsigned char* last);
