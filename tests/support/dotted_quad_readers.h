// Runs checks once with each way of reading the plain dotted form that this
// machine has, put in use for the whole process, so that the readings and
// the lookups are checked also on the reader that processors without SSSE3
// use. Afterwards the reader in use before is in use again.
#pragma once

#include <gtest/gtest.h>

#include "tables/address.h"

namespace test_support {

template <typename Check>
void ForEachDottedQuadReader(Check check) {
  const DottedQuadReader before = DottedQuadReaderInUse();
  for (const DottedQuadReader reader : {DottedQuadReader::kBytes, DottedQuadReader::kVector}) {
    if (!UseDottedQuadReader(reader)) continue;
    SCOPED_TRACE(reader == DottedQuadReader::kBytes ? "reading byte by byte"
                                                    : "reading 16 bytes at once");
    check();
  }
  UseDottedQuadReader(before);
}

}  // namespace test_support
