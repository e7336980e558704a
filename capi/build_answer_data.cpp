// The build-time tool that writes the C interface's answer data
// (capi/answer_data.h) from the range texts, for libvantelric_c to carry.
//
// usage: vantelric_build_answer_data --province FILE --city FILE
//            [--carrier FILE] [--ipv6 FILE] --output FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "capi/answer_builder.h"

namespace {

constexpr const char* kUsage =
    "usage: vantelric_build_answer_data --province FILE --city FILE [--carrier FILE] "
    "[--ipv6 FILE] --output FILE\n";

// Returns false only when the file cannot be opened or a read fails outright; reaching the end is
// not a failure, and an empty file gives empty bytes and true.
bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::string paths[4];
  std::string output;
  const std::string_view options[4] = {"--province", "--city", "--carrier", "--ipv6"};
  // Options come in pairs, so `i` steps by two; a repeated option keeps its last value, and
  // `--help` counts only where an option is expected.
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option with no value after it is a usage error (exit 2); a file or build failure exits
    // with 1 instead.
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    bool known = option == "--output";
    if (known) output = argv[i + 1];
    // The indexes of `paths` follow the order of AnswerSources' fields: province, city, carrier,
    // IPv6.
    for (int which = 0; which < 4; ++which) {
      if (option == options[which]) {
        paths[which] = argv[i + 1];
        known = true;
      }
    }
    if (!known) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // Carrier and IPv6 may be left out; their texts then stay empty, which the builder takes as a
  // text the build leaves out.
  if (paths[0].empty() || paths[1].empty() || output.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string texts[4];
  for (int which = 0; which < 4; ++which) {
    if (!paths[which].empty() && !ReadFile(paths[which], texts[which])) {
      std::fprintf(stderr, "vantelric_build_answer_data: cannot read %s\n", paths[which].c_str());
      return 1;
    }
  }
  std::string error;
  const std::vector<unsigned char> data =
      BuildAnswerData(AnswerSources{texts[0], texts[1], texts[2], texts[3]}, error);
  // BuildAnswerData signals failure only by an empty block, with `error` naming the cause.
  if (data.empty()) {
    std::fprintf(stderr, "vantelric_build_answer_data: %s\n", error.c_str());
    return 1;
  }
  // Written beside the output and renamed into place, so that a build never
  // embeds half a file.
  const std::string partial = output + ".partial";
  {
    // `trunc` overwrites any partial file an earlier run left behind.
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    if (!file) {
      std::fprintf(stderr, "vantelric_build_answer_data: cannot write %s\n", partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "vantelric_build_answer_data: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
