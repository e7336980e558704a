#include "names.h"

#include <utility>

#include "capi/gbk_to_utf8.h"
#include "fields.h"

NameTable::~NameTable() {
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
}

namespace {

// Packs byte by byte in registers: copying the bytes into memory and reading
// them back as words stalls the processor, and this runs twice per address.
bool PackName(const std::string& name, std::uint64_t& low, std::uint64_t& high) {
  if (name.size() > 15) return false;
  low = 0;
  high = static_cast<std::uint64_t>(name.size() + 1) << 56;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(name[i]));
    if (i < 8) {
      low |= byte << (8 * i);
    } else {
      high |= byte << (8 * (i - 8));
    }
  }
  return true;
}

// The slot that holds the packed name, or the empty slot where it belongs.
PackedName& FindSlot(std::vector<PackedName>& slots, std::uint64_t low, std::uint64_t high) {
  const std::size_t mask = slots.size() - 1;
  const std::uint64_t hash = (low ^ (high * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
  for (auto at = static_cast<std::size_t>(hash >> 40) & mask;; at = (at + 1) & mask) {
    PackedName& slot = slots[at];
    if ((slot.low == low && slot.high == high) || (slot.low == 0 && slot.high == 0)) return slot;
  }
}

void GrowShortNames(NameTable& table) {
  std::vector<PackedName> bigger(2 * table.short_names.size());
  for (const PackedName& name : table.short_names) {
    if (name.low != 0 || name.high != 0) FindSlot(bigger, name.low, name.high) = name;
  }
  table.short_names.swap(bigger);
}

// Numbers a new name and makes its output form.
std::uint32_t AddName(NameTable& table, const std::string& gbk) {
  const std::string text =
      table.encoding == Encoding::kUtf8 ? GbkToUtf8(table.converter, gbk) : gbk;
  std::string out;
  switch (table.format) {
    case Format::kTsv:
      AppendTsvField(out, text);
      break;
    case Format::kCsv:
      AppendCsvField(out, text);
      break;
    case Format::kJsonl:
      AppendJsonString(out, text);
      break;
  }
  const auto number = static_cast<std::uint32_t>(table.rendered.size());
  table.rendered.push_back(std::move(out));
  return number;
}

}  // namespace

bool OpenNameTable(NameTable& table, Encoding encoding, Format format) {
  table.encoding = encoding;
  table.format = format;
  // Small at first, so that growing is exercised by every batch of real data.
  table.short_names.assign(16, PackedName{});
  if (encoding == Encoding::kUtf8) {
    table.converter = iconv_open("UTF-8", "GBK");
    if (table.converter == reinterpret_cast<iconv_t>(-1)) return false;
  }
  return true;
}

std::uint32_t NameNumber(NameTable& table, const std::string& gbk) {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (!PackName(gbk, low, high)) {
    const auto found = table.long_names.find(gbk);
    if (found != table.long_names.end()) return found->second;
    const std::uint32_t number = AddName(table, gbk);
    table.long_names.emplace(gbk, number);
    return number;
  }
  PackedName& slot = FindSlot(table.short_names, low, high);
  if (slot.low == low && slot.high == high) return slot.number;
  const std::uint32_t number = AddName(table, gbk);
  slot = PackedName{low, high, number};
  if (2 * ++table.short_count > table.short_names.size()) GrowShortNames(table);
  return number;
}
