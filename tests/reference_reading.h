// The independent reading moved to tests/support/reference.h, with the text
// helpers in tests/support/text.h; this header keeps the tests that include
// it by its old name building until they include those.
#pragma once

#include "tests/support/reference.h"
#include "tests/support/text.h"

namespace reference {
using test_support::Escaped;
}  // namespace reference
