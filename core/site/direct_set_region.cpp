/*
 * Finds a two-letter region in locale-like text. Both public functions end in regionOfLocale,
 * which cuts off the modifier, splits the rest into pieces and looks for a region among those
 * after the first. detectFromEnvironment only turns variables into a locale and a language list,
 * then leaves the choice to detect.
 */
#include "core/site/direct_set_region.h"

#include <algorithm>
#include <optional>

namespace pelorin::DirectSetRegion {

namespace {

std::optional<std::string> regionOfLocale(std::string_view text) {
  // The part before a modifier ("@latin"), empty pieces skipped.
  std::string_view head;
  // When no "@" is left, min turns npos into the text's end, and start = at + 1 then passes the
  // size and stops the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const auto at = std::min(text.find('@', start), text.size());
    if (at > start) {
      head = text.substr(start, at - start);
      break;
    }
    start = at + 1;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start < head.size();) {
    const auto end = std::min(head.find_first_of("_-.", start), head.size());
    if (end > start) pieces.push_back(head.substr(start, end - start));
    start = end + 1;
  }
  // Goes from the last piece down to index 1, so the language at index 0 is never taken, and an
  // empty list ends at once. "en_US.ISO-8859-1" splits into en, US, ISO, 8859, 1, and US is the
  // first match from the end.
  for (std::size_t i = pieces.size(); i-- > 1;) {
    const std::string_view piece = pieces[i];
    if (piece.size() == 2 && piece[0] >= 'A' && piece[0] <= 'Z' && piece[1] >= 'A' &&
        piece[1] <= 'Z') {
      return std::string(piece);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string detect(std::string_view localeIdentifier,
                   const std::vector<std::string>& preferredLanguages) {
  if (auto region = regionOfLocale(localeIdentifier)) return *region;
  for (const std::string& language : preferredLanguages) {
    if (auto region = regionOfLocale(language)) return *region;
  }
  return {};
}

std::string detectFromEnvironment(const std::map<std::string, std::string>& environment) {
  const auto value = [&](const char* name) -> std::string {
    auto found = environment.find(name);
    return found == environment.end() ? std::string() : found->second;
  };
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = value(name);
    if (!locale.empty()) break;
  }
  std::vector<std::string> languages;
  const std::string list = value("LANGUAGE");
  std::size_t start = 0;
  // Empty items are dropped: "::en" yields just "en".
  while (start <= list.size()) {
    const std::size_t colon = std::min(list.find(':', start), list.size());
    if (colon > start) languages.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  return detect(locale, languages);
}

}  // namespace pelorin::DirectSetRegion
