#include "capi/answer_reader.h"

#include <algorithm>
#include <cstddef>

#include "capi/answer_data.h"
#include "tables/interval_map.h"

namespace {

using namespace answer_data;

__extension__ typedef unsigned __int128 Bits128;

constexpr Bits128 kAllOnes128 = ~Bits128{0};

template <typename T>
const T* Part(const unsigned char* data, std::uint64_t offset) {
  return reinterpret_cast<const T*>(data + offset);
}

// A block and its header.
struct Reader {
  const unsigned char* data;
  const Header& header;
};

// --- IPv4 -------------------------------------------------------------------

std::uint32_t Ipv4Id(const Reader& reader, Address key) { return Ipv4AnswerIdOf(reader.data, key); }

struct Ipv4Range {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// The run that holds `address`: its first and last addresses.
Ipv4Range Ipv4Run(const Reader& reader, std::uint32_t address) {
  const std::uint32_t* const firsts = Part<std::uint32_t>(reader.data, reader.header.run_offset);
  const std::uint32_t* const blocks =
      Part<std::uint32_t>(reader.data, reader.header.run_block_offset);
  const std::size_t block = address >> (32 - kRunBlockBits);
  // The runs that start in the address's block; the one before them started
  // below it.
  const std::uint32_t* const after =
      std::upper_bound(firsts + blocks[block], firsts + blocks[block + 1], address);
  const auto at = static_cast<std::size_t>(after - firsts) - 1;
  return {firsts[at], at + 1 < reader.header.run_count ? firsts[at + 1] - 1 : 0xFFFFFFFFU};
}

// --- IPv6 -------------------------------------------------------------------

Bits128 PieceFirst(const Ipv6Piece& piece) {
  return Bits128{piece.first_high} << 64 | piece.first_low;
}

// The piece that holds `address`: the last whose first address is not above
// it (the first piece starts at ::). Searched among the pieces that start in
// the address's block, by their first 64 bits, and only where those equal
// the address's by the rest; the one before them started below the block.
std::size_t PieceOf(const Reader& reader, Bits128 address) {
  const std::uint64_t* const highs =
      Part<std::uint64_t>(reader.data, reader.header.piece_high_offset);
  const std::uint32_t* const blocks =
      Part<std::uint32_t>(reader.data, reader.header.piece_block_offset);
  const auto high = static_cast<std::uint64_t>(address >> 64);
  const std::size_t block = static_cast<std::size_t>(high >> (64 - kPieceBlockBits));
  const std::uint64_t* const from = highs + blocks[block];
  std::size_t after =
      static_cast<std::size_t>(std::upper_bound(from, highs + blocks[block + 1], high) - highs);
  const Ipv6Piece* const pieces = Part<Ipv6Piece>(reader.data, reader.header.piece_offset);
  while (after > blocks[block] && highs[after - 1] == high &&
         pieces[after - 1].first_low > static_cast<std::uint64_t>(address)) {
    --after;
  }
  return after - 1;
}

Bits128 PieceLast(const Reader& reader, std::size_t at) {
  const Ipv6Piece* const pieces = Part<Ipv6Piece>(reader.data, reader.header.piece_offset);
  return at + 1 < reader.header.piece_count ? PieceFirst(pieces[at + 1]) - 1 : kAllOnes128;
}

// The IPv4 address that `address`, of a piece of that kind, carries.
std::uint32_t CarriedIpv4(std::uint32_t kind, Bits128 address) {
  switch (kind) {
    case kPiece6to4:
      return static_cast<std::uint32_t>(address >> 80);
    case kPieceTeredo:
      return ~static_cast<std::uint32_t>(address);
    default:
      return static_cast<std::uint32_t>(address);
  }
}

std::uint32_t IdInPiece(const Reader& reader, std::size_t at, Bits128 address) {
  const Ipv6Piece& piece = Part<Ipv6Piece>(reader.data, reader.header.piece_offset)[at];
  if (piece.kind == kPieceAnswer) return piece.id;
  return Ipv4Id(reader, static_cast<Address>(CarriedIpv4(piece.kind, address)));
}

std::uint32_t Ipv6Id(const Reader& reader, Bits128 address) {
  return IdInPiece(reader, PieceOf(reader, address), address);
}

struct Ipv6Range {
  Bits128 first = 0;
  Bits128 last = 0;
};

// The addresses of the Teredo block around `address` that share its answer
// `id`. The block is 2^64 runs of 2^32 addresses, each holding every IPv4
// address once, inverted, so in descending order: an IPv4 run becomes a run
// of the block in every one of them, and the run at 255.255.255.255 joins the
// one at 0.0.0.0 of the 2^32 addresses before it when both share an answer.
Ipv6Range TeredoRun(const Reader& reader, Bits128 base, Bits128 address, std::uint32_t id) {
  const Bits128 chunk = (address - base) >> 32;
  const Bits128 last_chunk = (Bits128{1} << 64) - 1;
  const Ipv4Range run = Ipv4Run(reader, ~static_cast<std::uint32_t>(address));
  if (run.first == 0 && run.last == 0xFFFFFFFFU) return {base, base + ((Bits128{1} << 96) - 1)};
  const Bits128 here = base + (chunk << 32);
  Ipv6Range range{here + ~run.last, here + ~run.first};
  if (run.last == 0xFFFFFFFFU && chunk > 0 && Ipv4Id(reader, 0) == id) {
    range.first = here - (Bits128{1} << 32) + ~Ipv4Run(reader, 0).last;
  }
  if (run.first == 0 && chunk < last_chunk && Ipv4Id(reader, -1) == id) {
    range.last = here + (Bits128{1} << 32) + ~Ipv4Run(reader, 0xFFFFFFFFU).first;
  }
  return range;
}

// The addresses of piece `at` around `address` that share its answer `id`.
Ipv6Range RunInPiece(const Reader& reader, std::size_t at, Bits128 address, std::uint32_t id) {
  const Ipv6Piece& piece = Part<Ipv6Piece>(reader.data, reader.header.piece_offset)[at];
  const Bits128 base = PieceFirst(piece);
  if (piece.kind == kPieceAnswer) return {base, PieceLast(reader, at)};
  if (piece.kind == kPieceTeredo) return TeredoRun(reader, base, address, id);
  const Ipv4Range run = Ipv4Run(reader, CarriedIpv4(piece.kind, address));
  if (piece.kind == kPiece6to4) {
    return {base + (Bits128{run.first} << 80),
            base + (Bits128{run.last} << 80) + ((Bits128{1} << 80) - 1)};
  }
  return {base + run.first, base + run.last};
}

// The widest range around `address` that shares its answer `id`: the run in
// its piece, grown into the neighbouring pieces while they go on with the
// same answer.
Ipv6Range Ipv6Run(const Reader& reader, Bits128 address, std::uint32_t id) {
  const std::size_t at = PieceOf(reader, address);
  Ipv6Range range = RunInPiece(reader, at, address, id);
  const Ipv6Piece* const pieces = Part<Ipv6Piece>(reader.data, reader.header.piece_offset);
  for (std::size_t below = at; below > 0 && range.first == PieceFirst(pieces[below]);) {
    --below;
    if (IdInPiece(reader, below, range.first - 1) != id) break;
    range.first = RunInPiece(reader, below, range.first - 1, id).first;
  }
  for (std::size_t above = at;
       above + 1 < reader.header.piece_count && range.last == PieceLast(reader, above);) {
    ++above;
    if (IdInPiece(reader, above, range.last + 1) != id) break;
    range.last = RunInPiece(reader, above, range.last + 1, id).last;
  }
  return range;
}

void WriteBigEndian(Bits128 value, int bytes, unsigned char* to) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) to[i] = static_cast<unsigned char>(value);
}

}  // namespace

std::uint32_t Ipv6AnswerIdOf(const unsigned char* data, const Ipv6Address& key) {
  return Ipv6Id(Reader{data, *reinterpret_cast<const Header*>(data)},
                Bits128{key.high} << 64 | key.low);
}

void AnswerRangeOf(const unsigned char* data, const AnswerKey& key, std::uint32_t id,
                   unsigned char* first, unsigned char* last) {
  const Reader reader{data, *reinterpret_cast<const Header*>(data)};
  if (key.version == 4) {
    const Ipv4Range run = Ipv4Run(reader, static_cast<std::uint32_t>(key.ipv4));
    WriteBigEndian(run.first, 4, first);
    WriteBigEndian(run.last, 4, last);
  } else {
    const Ipv6Range run = Ipv6Run(reader, Bits128{key.ipv6.high} << 64 | key.ipv6.low, id);
    WriteBigEndian(run.first, 16, first);
    WriteBigEndian(run.last, 16, last);
  }
}
