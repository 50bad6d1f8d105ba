#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pelorin {

// A user-facing text as the code builds it: the Russian pattern (the lookup
// key of its English twin), the finished Russian text, and the inserted
// values. In a key every literal "%" is doubled and "%@" marks a value.
struct LocalizedText {
  std::string key;
  std::string rendered;
  std::vector<std::string> arguments;

  // A plain text with no values: "%" in it is literal.
  static LocalizedText literal(std::string_view text);

  // A text from its key and values, in key order. The key is written the way
  // the table holds it ("%@" for a value, "%%" for a percent sign).
  static LocalizedText fromPattern(std::string_view key, std::vector<std::string> arguments);

  friend bool operator==(const LocalizedText&, const LocalizedText&) = default;
};

namespace text_detail {

inline std::string describe(std::string_view value) {
  return std::string(value);
}
inline std::string describe(const char* value) {
  return std::string(value);
}
inline std::string describe(const std::string& value) {
  return value;
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string describe(T value) {
  return std::to_string(value);
}

}  // namespace text_detail

// Builds the text for `key` with the given values.
template <typename... Values>
LocalizedText localized(std::string_view key, const Values&... values) {
  return LocalizedText::fromPattern(key, {text_detail::describe(values)...});
}

}  // namespace pelorin
