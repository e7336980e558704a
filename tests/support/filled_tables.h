// A GoogleTest fixture for tests that fill the library's process-wide tables
// (LocationTables) directly, in a program that links the core.
#pragma once

#include <gtest/gtest.h>

#include "tables/location_tables.h"

namespace test_support {

// Empties both tables after each test and indexes the empty tables, so that
// no test sees the rows or the index another one left.
class FilledTablesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LocationTables.ProvinceTable.clear();
    LocationTables.CityTable.clear();
    IndexLocationTables();
  }
};

}  // namespace test_support
