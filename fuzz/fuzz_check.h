// What the fuzz targets share: stopping with a message that names the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/text.h"

// Stops the run when a check fails. abort() rather than assert: the checks
// must hold in release builds too. libFuzzer catches the abort and writes the
// input to a file; the message shows it as well, escaped.
[[noreturn]] inline void FailCheck(const char* what, const std::string& input,
                                   const std::string& detail) {
  std::fprintf(stderr, "CHECK FAILED: %s\n  input: %s\n  %s\n", what,
               test_support::Escaped(input, 4096).c_str(), detail.c_str());
  std::fflush(stderr);
  std::abort();
}
