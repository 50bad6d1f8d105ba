#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin {

// Country names and flags by two-letter code: an exit's country is shown by
// its name (in the current language) and its flag.
namespace CountryInfo {

// Every known country: code -> name in the current language. Built anew on
// every call, so it follows the language.
std::map<std::string, std::string> names();

// The name of a code (blanks around it and letter case do not matter), or
// none for a code the table does not know.
std::optional<std::string> name(std::string_view code);

// The flag of any two Latin letters (blanks and case as for `name`): two
// Unicode regional indicator symbols. A code of another shape has none.
std::optional<std::string> flag(std::string_view code);

// Every (code, name) pair ordered by name in the current language, comparing
// code points (no locale collation).
std::vector<std::pair<std::string, std::string>> sortedList();

}  // namespace CountryInfo
}  // namespace pelorin
