#include "answer.h"

std::optional<std::size_t> FieldIndex(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kAnswerFields[i].name == name) return i;
  }
  return std::nullopt;
}

const char* AnswerProblem(const vantelric_answer& answer) {
  if (answer.region_result == VANTELRIC_NOT_AN_ADDRESS) return "not an address";
  if (answer.region_result == VANTELRIC_NO_DATA) return "no data";
  return nullptr;
}
