#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/app_language.h"
#include "core/text/localized_text.h"

namespace pelorin {

namespace L10n {

// The current language of the process, shared by all threads (Russian until
// set). Setting it changes only texts resolved afterwards.
AppLanguage language();
void setLanguage(AppLanguage language);

// Holds the texts this thread resolves in `language` (none: the process
// language again), whatever the process language becomes meanwhile, so a
// text worded on a worker never mixes two languages. Returns the pin it
// replaces. PinnedLanguage below keeps it for one scope.
std::optional<AppLanguage> pinThreadLanguage(std::optional<AppLanguage> language);

// Makes the language a client asks for current: the code is trimmed, an
// empty one changes nothing, any other picks a language as a preferred code
// does (so "de" means English). True when the language changed.
bool applyPreferredCode(std::string_view code);

// The text to show in the current language: the Russian text itself, or its
// English twin filled with the same values; a text without a twin stays
// Russian.
std::string resolve(const LocalizedText& text);

// As resolve, for a text with a second meaning: the twin given under
// `context`, else the plain twin, else the Russian text.
std::string resolveIn(std::string_view context, const LocalizedText& text);

// printf-like filling without a locale: "%@" takes the next value, "%1$@" the
// value of that number, "%%" gives "%". Values are inserted as they are and
// never read as patterns; a missing value leaves nothing in its place.
std::string format(std::string_view pattern, const std::vector<std::string>& arguments);

// The text and its form in every language that has a table (every meaning
// included), to recognise a text produced in either language.
std::set<std::string> variants(std::string_view text);

// A finished text made in `from`, in `to`: the table's text whose pattern
// it fits (the exact text first, else the pattern with the most fixed text),
// filled with the same values, each of them reworded too. A text the table
// does not know stays as it is.
std::string reword(std::string_view text, AppLanguage from, AppLanguage to);

// The word that goes with `count` in the current language, given the three
// Russian forms (for one, few and many). English knows the words of its
// plural table; any other word stays Russian.
std::string plural(std::int64_t count, std::string_view one, std::string_view few,
                   std::string_view many);

}  // namespace L10n

// Builds and resolves a text at once: tr("Служба не ответила: %@", detail).
template <typename... Values>
std::string tr(std::string_view key, const Values&... values) {
  return L10n::resolve(localized(key, values...));
}

// The same for a text with a second meaning, named by its context:
// trIn("noun", "Подключение") is "Connection" where tr gives "Connecting".
template <typename... Values>
std::string trIn(std::string_view context, std::string_view key, const Values&... values) {
  return L10n::resolveIn(context, localized(key, values...));
}

}  // namespace pelorin
