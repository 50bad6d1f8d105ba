/*
 * Filters, searches and joins lists of issues without changing them. Each function walks the list
 * from front to back, so the order of the checks carries over, and what it returns is a copy that
 * outlives the list.
 */
#include "core/validation/validation_issue.h"

#include <algorithm>

#include "core/base/text_joining.h"

namespace pelorin {

std::vector<ValidationIssue> ValidationIssue::issuesForFields(
    const std::vector<ValidationIssue>& issues, const std::vector<FormField>& fields) {
  std::vector<ValidationIssue> result;
  for (const ValidationIssue& issue : issues) {
    // One verdict per issue, however many fields match: with address 2 and `addresses` both asked
    // for, an issue on address 2 is still copied once. No fields give no issues.
    const bool shown = std::any_of(fields.begin(), fields.end(), [&](const FormField& field) {
      return issue.field.isShownWith(field);
    });
    if (shown) result.push_back(issue);
  }
  return result;
}

std::vector<ValidationIssue> ValidationIssue::issuesForField(
    const std::vector<ValidationIssue>& issues, const FormField& field) {
  std::vector<ValidationIssue> result;
  for (const ValidationIssue& issue : issues) {
    if (issue.field == field) result.push_back(issue);
  }
  return result;
}

std::optional<std::string> ValidationIssue::messageForField(
    const std::vector<ValidationIssue>& issues, const FormField& field) {
  for (const ValidationIssue& issue : issues) {
    if (issue.field == field) return issue.message;
  }
  return std::nullopt;
}

std::string joinedMessages(const std::vector<ValidationIssue>& issues) {
  return joinText(issues, "\n", [](const ValidationIssue& issue) { return issue.message; });
}

}  // namespace pelorin
