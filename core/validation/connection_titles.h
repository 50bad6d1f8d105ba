#pragma once

#include <string>
#include <string_view>

#include "core/config/exit_profile.h"
#include "core/config/internal_profile.h"

namespace pelorin::ConfigurationValidator {

// How connections are named in messages and compared for uniqueness, in the
// current language.

// The profile's name trimmed of blanks; else its host as stored; else
// "Без названия".
std::string profileTitle(const InternalProfile& profile);

// The exit's display name: its trimmed name, its country's name, its server
// address, or "Выход".
std::string exitTitle(const ExitProfile& exit);

// Two titles are the same name when they are equal lower-cased.
bool isSameName(std::string_view a, std::string_view b);

}  // namespace pelorin::ConfigurationValidator
