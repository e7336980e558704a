// The answer data of the C interface: every answer it gives, and for every
// address the id of its answer, laid out in one block of bytes that a tool
// writes when the project is built (capi/build_answer_data.cpp, from the range
// texts) and that libvantelric_c carries as read-only data. Loading the
// library maps it; nothing is parsed, sorted or built at load, and the pages
// are shared by every process that maps the file.
//
// The block starts with a Header; every other part lies at an offset from the
// block's start that the header gives, aligned for its type. Numbers are in
// the byte order of the machine that builds the library, which is the one it
// runs on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace answer_data {

inline constexpr char kMagic[8] = {'v', 'a', 'n', 't', 'a', 'n', 's', '\0'};
inline constexpr std::uint32_t kFormatVersion = 1;

// The ids that every block has: the answer to a text that is not an address,
// and the answer to an IPv6 address that no data covers.
inline constexpr std::uint32_t kNotAnAddressId = 0;
inline constexpr std::uint32_t kNoDataId = 1;

// The ids of the answers fit in 16 bits.
inline constexpr std::uint32_t kLargestId = 0xFFFF;

// The IPv4 runs are indexed by the top 16 bits of an address.
inline constexpr int kRunBlockBits = 16;
inline constexpr std::size_t kRunBlocks = std::size_t{1} << kRunBlockBits;

// The IPv6 pieces are indexed by the top 16 bits of an address.
inline constexpr int kPieceBlockBits = 16;
inline constexpr std::size_t kPieceBlocks = std::size_t{1} << kPieceBlockBits;

struct Header {
  char magic[8];
  std::uint32_t format_version;
  // Answers have the ids 0 to answer_count - 1.
  std::uint32_t answer_count;
  // The IPv4 map: every address to the id of its answer, as an IntervalMap
  // (tables/interval_map.h) of map_count entries of 16 bits, or of 32 bits
  // when map_wide is 1.
  std::uint32_t map_payload_bound;
  std::uint32_t map_wide;
  std::uint64_t map_third_first;
  std::uint64_t map_offset;
  std::uint64_t map_count;
  // The IPv4 runs: the widest ranges of addresses that share an answer, in
  // ascending (unsigned) order of address, by their first addresses (32 bits
  // each; the first is 0.0.0.0); and for each block of 65,536 addresses, and
  // one past the last, the number of runs that start below it (kRunBlocks + 1
  // numbers of 32 bits).
  std::uint64_t run_offset;
  std::uint64_t run_count;
  std::uint64_t run_block_offset;
  // The IPv6 address space cut into pieces (Ipv6Piece), in ascending order of
  // their first addresses, the first at ::, each up to the next one's start;
  // the first 64 bits of each piece's first address again, alone (64 bits
  // each), for the search; and for each block of addresses sharing their
  // first 16 bits, and one past the last, the number of pieces that start
  // below it (kPieceBlocks + 1 numbers of 32 bits).
  std::uint64_t piece_offset;
  std::uint64_t piece_count;
  std::uint64_t piece_high_offset;
  std::uint64_t piece_block_offset;
  // How many IPv6 ranges the build was given (0: none).
  std::uint64_t ipv6_range_count;
  // The answers by id, an AnswerRecord each, in UTF-8 (index 0) and in GBK
  // (index 1), as the encodings of vantelric_c.h number them.
  std::uint64_t answer_offset[2];
  // Every name the answers point into, each ended by a zero byte.
  std::uint64_t name_offset;
  std::uint64_t name_size;
};

// One answer in one encoding: where its three names are in the names (each
// zero-terminated), their sizes without the zero, and their results (the
// VANTELRIC_* results of vantelric_c.h).
struct AnswerRecord {
  std::uint32_t region;
  std::uint32_t city;
  std::uint32_t carrier;
  std::uint8_t region_size;
  std::uint8_t city_size;
  std::uint8_t carrier_size;
  std::uint8_t region_result;
  std::uint8_t city_result;
  std::uint8_t carrier_result;
  std::uint8_t unused[2];
};

// What answers for the addresses of an IPv6 piece: one answer, or the IPv4
// address that the IPv6 address carries (RFC 4291 IPv4-mapped, RFC 6052 NAT64
// well-known prefix, RFC 3056 6to4, RFC 4380 Teredo client).
enum PieceKind : std::uint32_t {
  kPieceAnswer = 0,
  kPieceMapped = 1,  // ::ffff:0:0/96, the last 32 bits
  kPieceNat64 = 2,   // 64:ff9b::/96, the last 32 bits
  kPiece6to4 = 3,    // 2002::/16, the 32 bits after the first 16
  kPieceTeredo = 4,  // 2001::/32, the last 32 bits inverted
};

struct Ipv6Piece {
  std::uint64_t first_high;
  std::uint64_t first_low;
  std::uint32_t kind;  // a PieceKind
  std::uint32_t id;    // the answer's id, for kPieceAnswer
};

}  // namespace answer_data
