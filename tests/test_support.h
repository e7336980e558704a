// The helpers shared by the tests moved to tests/support/ (text.h, and the
// independent reading in reference.h); this header keeps the tests that
// include it by its old name building until they include those.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace test_support {

// The row of a sorted table that holds `key`, by the independent reading.
template <typename Range>
const Range* PlainHolder(const std::vector<Range>& sorted, std::int32_t key) {
  return reference::Holder(sorted, key);
}

}  // namespace test_support
