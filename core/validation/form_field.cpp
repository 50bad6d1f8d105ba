/*
 * Writes a form field as text and reads it back, with the enum name first and, for list items, a
 * colon and the decimal index. Reading is strict about the colon: it must be there for indexed
 * kinds and absent for the rest. An index written with more than eight digits does not read back.
 */
#include "core/validation/form_field.h"

namespace pelorin {

namespace {

// No form holds lists anywhere near this long; a larger index is an error.
constexpr std::size_t kLargestIndex = 99'999'999;

// The length limit comes before the arithmetic, so `value` stays at or below 99,999,999 and cannot
// overflow even a 32-bit size_t. Signs and blanks are refused, while leading zeros pass: "007"
// gives 7.
std::optional<std::size_t> parseIndex(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value > kLargestIndex) return std::nullopt;
  return value;
}

}  // namespace

std::string FormField::text() const {
  std::string result(nameOf(kind_));
  if (isIndexed()) {
    result += ':';
    result += std::to_string(index_);
  }
  return result;
}

std::optional<FormField> FormField::fromText(std::string_view text) {
  const std::size_t colon = text.find(':');
  const auto kind = enumFromName<Kind>(text.substr(0, colon));
  if (!kind) return std::nullopt;
  const FormField plain(*kind);
  if (colon == std::string_view::npos) {
    if (plain.isIndexed()) return std::nullopt;
    return plain;
  }
  if (!plain.isIndexed()) return std::nullopt;
  const auto index = parseIndex(text.substr(colon + 1));
  if (!index) return std::nullopt;
  return FormField(*kind, *index);
}

}  // namespace pelorin
