#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// How the forms' texts are cut up. Texts are UTF-8.
//
// A line break is LF, VT, FF, CR, NEL (U+0085), LS (U+2028) or PS (U+2029);
// a blank is any other white space: the tab and the Unicode space separators.

bool isLineBreak(char32_t c);
bool isBlank(char32_t c);

// The text without blanks at either end; line breaks stay.
std::string_view blankTrimmedView(std::string_view text);
std::string blankTrimmed(std::string_view text);

// The lines of a text, split at every line break (CR LF counts once). Empty
// lines are kept; a text without any line break is one line.
std::vector<std::string_view> splitLines(std::string_view text);

// The entries typed into a multi-line list field: the text split at every
// ",", ";", white space and line break, empty pieces dropped, order and
// letter case kept.
std::vector<std::string> listItems(std::string_view text);

}  // namespace pelorin
