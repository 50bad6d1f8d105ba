/*
 * Styles a line by substring search, so "errors" counts as "error". The brand prefixes are
 * compared with the text as given; after that the text is lower-cased once and searched, error
 * words first. The word lists are built on the first call and kept until the process ends.
 */
#include "core/log/log_line_style.h"

#include <set>
#include <string>
#include <vector>

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Lower-cases decoded characters rather than bytes, so that Cyrillic letters change too.
std::string lowercased(std::string_view text) {
  return encodeUTF8(unicode::lowercased(decodeUTF8(text, BadBytes::eachByte)));
}

std::vector<std::string> words(std::initializer_list<std::string_view> translated,
                               std::initializer_list<std::string_view> fixed) {
  std::set<std::string> all;
  for (std::string_view word : translated) {
    for (const std::string& variant : L10n::variants(word)) all.insert(lowercased(variant));
  }
  // Fixed words are not lower-cased here, so they must be written in lower case to match.
  for (std::string_view word : fixed) all.insert(std::string(word));
  return {all.begin(), all.end()};
}

bool containsAny(const std::string& text, const std::vector<std::string>& candidates) {
  for (const std::string& word : candidates) {
    // find() reports an empty word in every text, so an empty candidate has to be skipped.
    if (!word.empty() && text.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

LogLineStyle logLineStyle(std::string_view text) {
  static const std::set<std::string> brandPrefixes = L10n::variants("Пелорин:");
  static const std::vector<std::string> errorWords = words({"ошибка"}, {"auth_failed", "error"});
  static const std::vector<std::string> warningWords = words({"предупреждение"}, {"warning"});

  for (const std::string& prefix : brandPrefixes) {
    if (text.starts_with(prefix)) return LogLineStyle::brand;
  }
  const std::string lower = lowercased(text);
  if (containsAny(lower, errorWords)) return LogLineStyle::error;
  if (containsAny(lower, warningWords)) return LogLineStyle::warning;
  return LogLineStyle::plain;
}

}  // namespace pelorin
