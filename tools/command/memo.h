// Remembering the answers of lines seen recently, by their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "answer.h"
#include "mapped.h"
#include "vantelric_c.h"

// A line's text must have this many readable bytes from its start, whatever
// its length, for LookUpRemembering to read it as two words.
inline constexpr std::size_t kReadableText = 16;

// Log files repeat their addresses, so a line whose text was seen recently
// is answered from here instead of by the library: a direct-mapped table of
// short texts (up to 15 bytes, every address in its plain form) and their
// answer ids; a newer text with the same slot replaces the older one. When
// few lines are found there, as in a file of distinct addresses, the table
// costs more than it saves: it then rests for a while, and the library
// answers every line. Its memory is taken by ReserveMemo, or else at the
// first lookup; the table is made at the first lookup, by the thread that
// looks up.
struct AnswerMemo {
  struct Slot {
    std::uint64_t low = 0;
    std::uint64_t high = 0;  // never 0 for a text held: its top byte holds the length plus one
    unsigned id = 0;
  };
  MappedBytes slot_memory;
  Slot* slots = nullptr;                  // the table, in slot_memory
  std::vector<vantelric_answer> answers;  // by id, as the library gave them
  std::uint64_t sampled = 0;              // lines looked up since the last count
  std::uint64_t found = 0;                // of those, answered from the table
  std::uint64_t resting = 0;              // lines still to look up without the table
};

// Takes the memory of the table, and room in `answers` for the ids a batch
// usually meets, so that lookups need no more. Throws std::bad_alloc when
// the system has no memory to give.
void ReserveMemo(AnswerMemo& memo);

// Writes the answers of `count` texts as vantelric_lookup_many does with
// `encoding` (without VANTELRIC_LENIENT), and returns its result (when that
// is not VANTELRIC_FOUND, the answers are not to be used); texts seen
// recently are answered from the table.
// Each texts[i] must have kReadableText readable bytes, past its
// lengths[i].
int LookUpRemembering(AnswerMemo& memo, const char* const* texts, const std::size_t* lengths,
                      std::size_t count, int encoding, vantelric_answer* answers);
