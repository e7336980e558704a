// The names the library answers with, each rendered once for output.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

enum class Encoding { kUtf8, kGbk };
enum class Format { kTsv, kCsv, kJsonl };

// Every distinct GBK name gets a small number, and its output form (in the
// chosen encoding, escaped for the chosen format) is made once, when it is
// first seen. The library has only a few hundred names, so a batch of any
// length converts each of them once instead of once per line.
struct NameTable {
  Encoding encoding = Encoding::kUtf8;
  Format format = Format::kTsv;
  iconv_t converter = reinterpret_cast<iconv_t>(-1);  // GBK to UTF-8, for kUtf8
  std::unordered_map<std::string, std::uint32_t> numbers;
  std::vector<std::string> rendered;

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

// Converts GBK bytes to UTF-8. A byte sequence that iconv cannot convert is
// replaced by U+FFFD and conversion goes on after its first byte, so nothing
// is silently dropped.
std::string GbkToUtf8(iconv_t converter, const std::string& gbk);
