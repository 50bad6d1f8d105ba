#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// Hiding of sensitive texts (host and domain names) in log lines.
namespace LogRedaction {

// Texts shorter than this many characters are never hidden: they would eat
// ordinary words.
inline constexpr std::size_t kMinimumLength = 4;

// The list to hide: texts of at least kMinimumLength characters, longest
// first, equal lengths in their given order. Nothing is trimmed.
std::vector<std::string> prepare(std::vector<std::string> texts);

// Every exact (case-sensitive) occurrence of each entry replaced by the
// marker "[скрыто]" in the current language, entries taken in list order.
std::string apply(std::string_view text, const std::vector<std::string>& redactions);

}  // namespace LogRedaction
}  // namespace pelorin
