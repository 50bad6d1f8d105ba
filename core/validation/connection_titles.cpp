/*
 * Gives connections the titles used in messages, falling back step by step when no name is set,
 * and compares names without regard to case.
 */
#include "core/validation/connection_titles.h"

#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/text/l10n.h"

namespace pelorin::ConfigurationValidator {

std::string profileTitle(const InternalProfile& profile) {
  std::string_view name = trimText(profile.name, Trim::blanks);
  // A name made only of blanks counts as missing.
  if (!name.empty()) return std::string(name);
  if (!profile.host.empty()) return profile.host;
  return tr("Без названия");
}

std::string exitTitle(const ExitProfile& exit) {
  return exit.displayName();
}

// Nothing is trimmed here: "A" and "a" are the same name, " A" and "A" are not.
bool isSameName(std::string_view a, std::string_view b) {
  return lowercasedText(a) == lowercasedText(b);
}

}  // namespace pelorin::ConfigurationValidator
