#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/enum_names.h"

namespace pelorin {

// The language the programs show their texts in. Russian is the language of
// the source texts; English is looked up in the English text table. In JSON a
// language is its code.
enum class AppLanguage { ru, en };

template <>
struct EnumNames<AppLanguage> {
  static constexpr std::array<std::string_view, 2> names{"ru", "en"};
};

namespace app_language {

// "ru" or "en".
std::string_view code(AppLanguage language);

// Only the exact codes "ru" and "en" make a language.
std::optional<AppLanguage> fromCode(std::string_view code);

// The first code whose language part is Russian or English decides; a list
// that names neither gives English.
AppLanguage initFromPreferredCodes(const std::vector<std::string>& codes);

// PELORIN_LANG, LC_ALL, LC_MESSAGES, LANG in that order: the first non-empty
// one decides. An unset or neutral ("C", "POSIX") environment means Russian.
AppLanguage fromEnvironment(const std::map<std::string, std::string>& environment);

// The environment of this process, as fromEnvironment reads it.
std::map<std::string, std::string> processEnvironment();

}  // namespace app_language
}  // namespace pelorin
