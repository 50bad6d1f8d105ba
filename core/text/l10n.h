#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/app_language.h"
#include "core/text/localized_text.h"

namespace pelorin {

namespace L10n {

// The current language of the process (Russian until set).
AppLanguage language();
void setLanguage(AppLanguage language);

// The text to show in the current language: the Russian text itself, or its
// English twin filled with the same values; a text without a twin stays
// Russian.
std::string resolve(const LocalizedText& text);

// printf-like filling without a locale: "%@" takes the next value, "%1$@" the
// value of that number, "%%" gives "%". Values are inserted as they are.
std::string format(std::string_view pattern, const std::vector<std::string>& arguments);

// The text and its form in every language that has a table.
std::set<std::string> variants(std::string_view text);

// The word that goes with `count` in the current language, given the three
// Russian forms.
std::string plural(std::int64_t count, std::string_view one, std::string_view few,
                   std::string_view many);

}  // namespace L10n

// Builds and resolves a text at once: tr("Служба не ответила: %@", detail).
template <typename... Values>
std::string tr(std::string_view key, const Values&... values) {
  return L10n::resolve(localized(key, values...));
}

}  // namespace pelorin
