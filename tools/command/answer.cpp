/*
 * Finds a field by name, names an answer's problem from its region result, and merges line tallies
 * by answer id.
 */
#include "answer.h"

std::optional<std::size_t> FieldIndex(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kAnswerFields[i].name == name) return i;
  }
  return std::nullopt;
}

const char* AnswerProblem(const vantelric_answer& answer) {
  if (answer.region_result == VANTELRIC_NOT_AN_ADDRESS) return kNotAnAddress;
  if (answer.region_result == VANTELRIC_NO_DATA) return kNoData;
  return nullptr;
}

void AddTally(AnswerTally& total, const AnswerTally& more) {
  for (std::size_t id = 0; id < more.lines.size(); ++id) {
    if (more.lines[id] == 0) continue;
    if (id >= total.lines.size()) {
      total.lines.resize(id + 1);
      total.answers.resize(id + 1);
    }
    // An id already counted in total keeps its stored answer; only an id total has not yet counted
    // takes the answer from more.
    if (total.lines[id] == 0) total.answers[id] = more.answers[id];
    total.lines[id] += more.lines[id];
  }
}
