/*
 * Turns patterns and plain strings into LocalizedText values that hold the lookup key, the
 * finished Russian text and the inserted values.
 */
#include "core/text/localized_text.h"

namespace pelorin {

namespace {

std::string doublePercents(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    result.push_back(c);
    if (c == '%') result.push_back('%');
  }
  return result;
}

}  // namespace

// A text "50%" gets the key "50%%" and the rendered form "50%".
LocalizedText LocalizedText::literal(std::string_view text) {
  return LocalizedText{doublePercents(text), std::string(text), {}};
}

LocalizedText LocalizedText::fromPattern(std::string_view key, std::vector<std::string> arguments) {
  // The Russian text is the key with its values in place and "%%" undoubled.
  std::string rendered;
  rendered.reserve(key.size() + 8 * arguments.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '%' && i + 1 < key.size()) {
      if (key[i + 1] == '%') {
        rendered.push_back('%');
        ++i;
        continue;
      }
      if (key[i + 1] == '@') {
        // Values are appended without being rescanned, so "%@" inside one stays as written; a
        // placeholder beyond the last value renders as nothing.
        if (next < arguments.size()) rendered += arguments[next];
        ++next;
        ++i;
        continue;
      }
    }
    rendered.push_back(key[i]);
  }
  return LocalizedText{std::string(key), std::move(rendered), std::move(arguments)};
}

}  // namespace pelorin
