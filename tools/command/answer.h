// What the command writes of an answer of the C interface: its fields, in
// their order, and the problem of a line that has none. Every row the
// command writes (a tagged line, a summary's group, the report) takes the
// fields from here, so that a field the answer gains is added here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantelric_c.h"

// One field of an answer: its name (the JSON key, and the grouping of
// --summary that ends with it) and where the answer holds it.
struct AnswerField {
  std::string_view name;
  const char* vantelric_answer::*text;
};

inline constexpr AnswerField kAnswerFields[] = {
    {"region", &vantelric_answer::region},
    {"city", &vantelric_answer::city},
    {"carrier", &vantelric_answer::carrier},
};
inline constexpr std::size_t kFieldCount = std::size(kAnswerFields);

// The index in kAnswerFields of the field named `name`, if there is one.
std::optional<std::size_t> FieldIndex(std::string_view name);

// What a line whose answer has no names is (the JSON "error" member, and
// its group in a summary): kNotAnAddress, or kNoData for an IPv6 address
// of which the library knows nothing; nullptr for an answer with names.
inline constexpr char kNotAnAddress[] = "not an address";
inline constexpr char kNoData[] = "no data";
const char* AnswerProblem(const vantelric_answer& answer);

// Tables by answer id are made this large up front, before a batch starts,
// and grow only past it: the library's answers have a few hundred ids.
inline constexpr std::size_t kUsualIds = 4096;

// Lines counted by their answer: by answer id, the number of lines and the
// answer (its names in the encoding the lines were answered in).
struct AnswerTally {
  std::vector<std::uint64_t> lines;
  std::vector<vantelric_answer> answers;
};

// Counts one more line of `answer`.
inline void Tally(AnswerTally& tally, const vantelric_answer& answer) {
  if (answer.id >= tally.lines.size()) {
    tally.lines.resize(answer.id + std::size_t{1});
    tally.answers.resize(tally.lines.size());
  }
  if (tally.lines[answer.id]++ == 0) tally.answers[answer.id] = answer;
}

// Adds the lines that `more` counted to `total`.
void AddTally(AnswerTally& total, const AnswerTally& more);
