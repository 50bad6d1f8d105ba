#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/validation/form_field.h"

namespace pelorin {

// One thing wrong with what the user entered, tied to the form input it
// belongs to. The message is already in the language that was current when
// the check ran. Every issue is an error; there are no warnings.
struct ValidationIssue {
  FormField field;
  std::string message;

  // The text form of an issue is its message.
  const std::string& text() const { return message; }

  // The issues, in order, that belong to one of the fields: an equal field,
  // or an item of a list when the list as a whole (`addresses`, `domains`)
  // is among them. An issue on a whole list is not kept for one of its items.
  static std::vector<ValidationIssue> issuesForFields(const std::vector<ValidationIssue>& issues,
                                                      const std::vector<FormField>& fields);
  // The issues of exactly this field, in order.
  static std::vector<ValidationIssue> issuesForField(const std::vector<ValidationIssue>& issues,
                                                     const FormField& field);
  // The message of the first issue of exactly this field.
  static std::optional<std::string> messageForField(const std::vector<ValidationIssue>& issues,
                                                    const FormField& field);

  void hashInto(Hasher& hasher) const { hasher.add(field).add(message); }
  friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

// The messages of the issues joined with line feeds.
std::string joinedMessages(const std::vector<ValidationIssue>& issues);

namespace ConfigurationValidator {

// One thing wrong with a whole configuration: what it concerns (a
// connection's or an exit's title in its frame, or the direct list's name)
// and the message, both already in the current language.
struct Problem {
  std::string scope;
  std::string message;

  // "Подключение «Офис»: Укажите логин".
  std::string text() const { return scope + ": " + message; }

  void hashInto(Hasher& hasher) const { hasher.add(scope).add(message); }
  friend bool operator==(const Problem&, const Problem&) = default;
};

}  // namespace ConfigurationValidator
}  // namespace pelorin
