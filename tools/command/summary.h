// A batch's lines counted by group: the rows of --summary and of the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer.h"
#include "render.h"

// The fields that a summary groups lines by, as indices in kAnswerFields.
using Grouping = std::vector<std::size_t>;

// The grouping of --summary=NAME: "region" (the default) by region, "city"
// by region and city. Nothing for another name.
std::optional<Grouping> ParseGrouping(std::string_view name);

// The names of the groupings ParseGrouping takes, for messages and help.
inline constexpr std::string_view kGroupingNames = "region, city, carrier";

// One group of lines: the names of its grouping's fields, or, for the lines
// whose answer has a problem (AnswerProblem), that problem; and its count.
struct SummaryRow {
  std::vector<std::string> names;  // one per field of the grouping
  const char* problem = nullptr;
  std::uint64_t lines = 0;
};

// The groups of the lines that `tally` counted, largest first; groups of
// equal counts in the byte order of their names, the first name first
// (a problem's group is named "(PROBLEM)", its other names empty).
std::vector<SummaryRow> Summarize(const AnswerTally& tally, const Grouping& grouping);

// Appends a row as a summary writes it in `format`: in tsv and csv the
// names, then the count; in jsonl one object with the names by their
// fields' names, or the problem as "error", then "count".
void AppendSummaryRow(Format format, const Grouping& grouping, const SummaryRow& row,
                      std::string& out);
