#pragma once

#include <string_view>

namespace pelorin {

// Which characters trimming removes at the ends of a text.
enum class Trim {
  spacesAndTabs,    // " " and tab
  asciiWhitespace,  // space, tab, line feed, vertical tab, form feed, carriage return
  blanks,           // Unicode white space other than line breaks
  whitespace,       // Unicode white space, line breaks included
};

// The text without those characters at either end. The text is UTF-8; an
// ill-formed byte is never trimmed, and trimming stops at it.
std::string_view trimText(std::string_view text, Trim what);

}  // namespace pelorin
