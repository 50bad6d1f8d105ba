#pragma once

#include <string>
#include <string_view>

namespace pelorin {

// Small text operations the configuration records share. Texts are UTF-8;
// "white space" is the Unicode White_Space property.

// The text lower-cased (Latin, Greek, Cyrillic and the other cased scripts).
std::string lowercasedText(std::string_view text);

// Only ASCII letters lower-cased; the rest unchanged.
std::string asciiLowercased(std::string_view text);

// Two names are the same name: trimmed and lower-cased, they are equal.
bool sameName(std::string_view a, std::string_view b);

}  // namespace pelorin
