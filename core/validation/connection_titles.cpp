#include "core/validation/connection_titles.h"

#include "core/config/config_text.h"
#include "core/text/l10n.h"
#include "core/validation/form_text.h"

namespace pelorin::ConfigurationValidator {

std::string profileTitle(const InternalProfile& profile) {
  std::string_view name = blankTrimmedView(profile.name);
  if (!name.empty()) return std::string(name);
  if (!profile.host.empty()) return profile.host;
  return tr("Без названия");
}

std::string exitTitle(const ExitProfile& exit) { return exit.displayName(); }

bool isSameName(std::string_view a, std::string_view b) { return lowercasedText(a) == lowercasedText(b); }

}  // namespace pelorin::ConfigurationValidator
