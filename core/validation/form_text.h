#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// How the forms' texts are cut up. Texts are UTF-8; line breaks and blanks
// are those of core/base/unicode_scalars.h, and trimming is in
// core/base/text_trimming.h.

// The lines of a text, split at every line break (CR LF counts once). Empty
// lines are kept; a text without any line break is one line.
std::vector<std::string_view> splitLines(std::string_view text);

// The entries typed into a multi-line list field: the text split at every
// ",", ";", white space and line break, empty pieces dropped, order and
// letter case kept.
std::vector<std::string> listItems(std::string_view text);

}  // namespace pelorin
