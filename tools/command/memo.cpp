#include "memo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace {

// The table holds this many slots (a power of two): 1.5 MiB, which the
// processor's caches mostly keep.
constexpr int kSlotBits = 16;

// Texts are looked up this many at a time (at most): their slots are fetched
// together before any of them is compared.
constexpr std::size_t kGroup = 64;

// After every kSampleLines lines, the table rests for kRestLines lines when
// it answered fewer than one in kWorthwhile of them: below that, packing,
// fetching and storing the texts costs more than the library's lookups it
// saves.
constexpr std::uint64_t kSampleLines = std::uint64_t{1} << 14;
constexpr std::uint64_t kRestLines = 16 * kSampleLines;
constexpr std::uint64_t kWorthwhile = 4;

// The text as two words: its bytes, zero padded, and its length plus one in
// the top byte of `high`. Texts longer than 15 bytes are not held: `high` is
// then 0.
void Pack(const char* text, std::size_t length, std::uint64_t& low, std::uint64_t& high) {
  low = 0;
  high = 0;
  if (length > 15) return;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&low, text, 8);
    std::memcpy(&high, text + 8, 8);
    if (length < 8) {
      low &= (std::uint64_t{1} << (8 * length)) - 1;
      high = 0;
    } else {
      high &= (std::uint64_t{1} << (8 * (length - 8))) - 1;
    }
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(text[i]));
      (i < 8 ? low : high) |= byte << (8 * (i % 8));
    }
  }
  high |= static_cast<std::uint64_t>(length + 1) << 56;
}

std::size_t SlotOf(std::uint64_t low, std::uint64_t high) {
  const std::uint64_t hash = (low ^ (high * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(hash >> (64 - kSlotBits));
}

// Looks up at most kGroup texts through the table, and counts those found
// there. Returns the result of the library's lookup of the others.
int LookUpGroup(AnswerMemo& memo, const char* const* texts, const std::size_t* lengths,
                std::size_t count, int encoding, vantelric_answer* answers) {
  std::uint64_t lows[kGroup];
  std::uint64_t highs[kGroup];
  std::size_t slots[kGroup];
  for (std::size_t i = 0; i < count; ++i) {
    Pack(texts[i], lengths[i], lows[i], highs[i]);
    slots[i] = SlotOf(lows[i], highs[i]);
    __builtin_prefetch(&memo.slots[slots[i]]);
  }
  const char* missed_texts[kGroup];
  std::size_t missed_lengths[kGroup];
  std::size_t missed[kGroup];
  vantelric_answer missed_answers[kGroup];
  std::size_t misses = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const AnswerMemo::Slot& slot = memo.slots[slots[i]];
    if (highs[i] != 0 && slot.high == highs[i] && slot.low == lows[i]) {
      answers[i] = memo.answers[slot.id];
    } else {
      missed_texts[misses] = texts[i];
      missed_lengths[misses] = lengths[i];
      missed[misses++] = i;
    }
  }
  const int result =
      vantelric_lookup_many(missed_texts, missed_lengths, misses, encoding, missed_answers);
  if (result != VANTELRIC_FOUND) return result;
  memo.found += count - misses;
  for (std::size_t m = 0; m < misses; ++m) {
    const std::size_t i = missed[m];
    const vantelric_answer& answer = missed_answers[m];
    answers[i] = answer;
    if (highs[i] == 0) continue;
    if (answer.id >= memo.answers.size()) memo.answers.resize(answer.id + std::size_t{1});
    memo.answers[answer.id] = answer;
    memo.slots[slots[i]] = AnswerMemo::Slot{lows[i], highs[i], answer.id};
  }
  return VANTELRIC_FOUND;
}

constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

}  // namespace

void ReserveMemo(AnswerMemo& memo) {
  if (memo.slot_memory.data == nullptr) {
    memo.slot_memory = MapBytes(kSlots * sizeof(AnswerMemo::Slot));
  }
  memo.answers.reserve(kUsualIds);
}

int LookUpRemembering(AnswerMemo& memo, const char* const* texts, const std::size_t* lengths,
                      std::size_t count, int encoding, vantelric_answer* answers) {
  if (memo.resting > 0) {
    memo.resting -= std::min<std::uint64_t>(memo.resting, count);
    return vantelric_lookup_many(texts, lengths, count, encoding, answers);
  }
  if (memo.slots == nullptr) {
    ReserveMemo(memo);
    memo.slots = reinterpret_cast<AnswerMemo::Slot*>(memo.slot_memory.data);
    std::uninitialized_value_construct_n(memo.slots, kSlots);
  }
  for (std::size_t done = 0; done < count;) {
    const std::size_t group = std::min(kGroup, count - done);
    const int result =
        LookUpGroup(memo, texts + done, lengths + done, group, encoding, answers + done);
    if (result != VANTELRIC_FOUND) return result;
    done += group;
  }
  memo.sampled += count;
  if (memo.sampled >= kSampleLines) {
    if (memo.found * kWorthwhile < memo.sampled) memo.resting = kRestLines;
    memo.sampled = 0;
    memo.found = 0;
  }
  return VANTELRIC_FOUND;
}
