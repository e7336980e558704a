#include "names.h"

#include <cerrno>
#include <utility>

#include "fields.h"

NameTable::~NameTable() {
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
}

bool OpenNameTable(NameTable& table, Encoding encoding, Format format) {
  table.encoding = encoding;
  table.format = format;
  if (encoding == Encoding::kUtf8) {
    table.converter = iconv_open("UTF-8", "GBK");
    if (table.converter == reinterpret_cast<iconv_t>(-1)) return false;
  }
  return true;
}

std::uint32_t NameNumber(NameTable& table, const std::string& gbk) {
  const auto found = table.numbers.find(gbk);
  if (found != table.numbers.end()) return found->second;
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
  table.numbers.emplace(gbk, number);
  return number;
}

std::string GbkToUtf8(iconv_t converter, const std::string& gbk) {
  std::string utf8;
  char buffer[256];
  // iconv's interface takes char** for its input but does not write through it.
  char* in = const_cast<char*>(gbk.data());
  std::size_t in_left = gbk.size();
  while (in_left > 0) {
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    utf8.append(buffer, static_cast<std::size_t>(out - buffer));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      utf8 += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  return utf8;
}
