// The answers of the loaded library, which every call reads.
#pragma once

#include "capi/answer_tables.h"

// Holds the answers for as long as the library is loaded; filled by the
// entry function at load (capi/load.cpp), only read afterwards.
//
// The member sits in an anonymous union, so that the runtime does not destroy
// it by itself: at an unload the store's destructor frees it; at the end of a
// process whose other threads may still be calling (TeardownMayFree in
// platform/platform.h) it leaves it intact.
struct AnswerStore {
  union {
    AnswerTables tables;
  };

  constexpr AnswerStore() : tables() {}
  AnswerStore(const AnswerStore&) = delete;
  AnswerStore& operator=(const AnswerStore&) = delete;
  ~AnswerStore();
};

extern AnswerStore g_answers;
