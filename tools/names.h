// The names the library answers with, each rendered once for output.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

enum class Encoding { kUtf8, kGbk };
enum class Format { kTsv, kCsv, kJsonl };

// A name of at most 15 bytes packed into two words: its bytes, zero padded,
// with its length plus one in the top byte of `high`, so that no packed name
// is all zero (the mark of an empty slot).
struct PackedName {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint32_t number = 0;
};

// Every distinct GBK name gets a small number, and its output form (in the
// chosen encoding, escaped for the chosen format) is made once, when it is
// first seen. The library has only a few hundred names, so a batch of any
// length converts each of them once instead of once per line.
struct NameTable {
  Encoding encoding = Encoding::kUtf8;
  Format format = Format::kTsv;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);  // GBK to UTF-8, for kUtf8
  // Every address the batch has not seen before asks for its two names, so
  // the short ones (all the library gives) are found in a flat table with
  // open addressing, kept at most half full; a power of two in size.
  std::vector<PackedName> short_names;
  std::size_t short_count = 0;
  std::unordered_map<std::string, std::uint32_t> long_names;
  std::vector<std::string> rendered;  // by number

  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  ~NameTable();
};

// Prepares `table` for the given output. Returns false, with errno set, when
// the system cannot convert GBK to UTF-8.
bool OpenNameTable(NameTable& table, Encoding encoding, Format format);

// The number of `gbk`, adding the name when it is new.
std::uint32_t NameNumber(NameTable& table, const std::string& gbk);
