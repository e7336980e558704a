/*
 * Groups a batch's per-answer line counts into summary rows. ParseGrouping turns a grouping name
 * into indices of kAnswerFields. Summarize merges the answer ids that share the same problem and
 * field names, then sorts the merged rows. AppendSummaryRow writes one of those rows in the chosen
 * format.
 */
#include "summary.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "fields.h"

std::optional<Grouping> ParseGrouping(std::string_view name) {
  // Each grouping is the fields named, in this order.
  static constexpr struct {
    std::string_view name;
    // Unused slots hold empty views, and the loop below stops at the first empty one.
    std::string_view fields[kFieldCount];
  } kGroupings[] = {
      {"region", {"region"}},
      {"city", {"region", "city"}},
      {"carrier", {"carrier"}},
  };
  for (const auto& grouping : kGroupings) {
    if (grouping.name != name) continue;
    Grouping fields;
    for (const std::string_view field : grouping.fields) {
      if (field.empty()) break;
      // Every field named in the table must exist in kAnswerFields, since FieldIndex's result is
      // used without a check.
      fields.push_back(*FieldIndex(field));
    }
    return fields;
  }
  return std::nullopt;
}

std::vector<SummaryRow> Summarize(const AnswerTally& tally, const Grouping& grouping) {
  // The names of a group, with the problem (empty for none) first, so that
  // each problem is a group of its own.
  std::map<std::pair<std::string, std::vector<std::string>>, SummaryRow> groups;
  for (std::size_t id = 0; id < tally.lines.size(); ++id) {
    if (tally.lines[id] == 0) continue;
    const vantelric_answer& answer = tally.answers[id];
    SummaryRow row;
    row.problem = AnswerProblem(answer);
    for (const std::size_t field : grouping) {
      // A row with a problem gets empty names. Its first name is then set to, for example, "(not
      // an address)".
      row.names.emplace_back(row.problem != nullptr ? "" : answer.*kAnswerFields[field].text);
    }
    if (row.problem != nullptr && !row.names.empty()) {
      row.names[0] = std::string("(") + row.problem + ")";
    }
    // The problem is part of the key, so a problem group never merges with a named group. Answer
    // ids with equal names merge: two ids with the same region and city become one "city" row
    // whose counts are summed.
    SummaryRow& group = groups[{row.problem != nullptr ? row.problem : "", row.names}];
    // The first id to reach a group copies its names and problem; each later id only adds its
    // count.
    if (group.lines == 0) group = row;
    group.lines += tally.lines[id];
  }
  std::vector<SummaryRow> rows;
  for (auto& [key, row] : groups) rows.push_back(std::move(row));
  // std::string compares as unsigned bytes.
  std::sort(rows.begin(), rows.end(), [](const SummaryRow& a, const SummaryRow& b) {
    // Swapping a and b for the count sorts by lines in descending order; ties then go by names in
    // ascending byte order.
    return std::tie(b.lines, a.names) < std::tie(a.lines, b.names);
  });
  return rows;
}

void AppendSummaryRow(Format format, const Grouping& grouping, const SummaryRow& row,
                      std::string& out) {
  const std::string count = std::to_string(row.lines);
  switch (format) {
    case Format::kTsv:
      for (const std::string& name : row.names) {
        AppendTsvField(out, name);
        out += '\t';
      }
      out += count;
      break;
    case Format::kCsv:
      for (const std::string& name : row.names) {
        AppendCsvField(out, name);
        out += ',';
      }
      out += count;
      break;
    case Format::kJsonl:
      out += '{';
      // A problem row writes only "error" and no names; a named row writes one key per grouping
      // field.
      if (row.problem != nullptr) {
        out += "\"error\":";
        AppendJsonString(out, row.problem);
      } else {
        for (std::size_t i = 0; i < grouping.size(); ++i) {
          if (i > 0) out += ',';
          AppendJsonString(out, kAnswerFields[grouping[i]].name);
          out += ':';
          AppendJsonString(out, row.names[i]);
        }
      }
      out += ",\"count\":";
      out += count;
      out += '}';
      break;
  }
  out += '\n';
}
