#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin::ToolText {

// How the output of outside tools is cut up. Texts are UTF-8 (ill-formed
// bytes are never separators); reading, repairing and trimming text is in
// core/base.

// The text split at every line break (line feed, carriage return, vertical
// tab, form feed, U+0085, U+2028, U+2029), empty lines dropped.
std::vector<std::string_view> lines(std::string_view text);

// The text split at spaces and tabs, empty words dropped.
std::vector<std::string_view> words(std::string_view text);

// The text split at every `separator`, empty pieces dropped.
std::vector<std::string_view> split(std::string_view text, char separator);

// The text split at every `separator`, empty pieces kept ("1..2" gives
// three pieces, "" one).
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator);

// The text split at Unicode white space and line breaks, empty words dropped.
std::vector<std::string_view> whitespaceWords(std::string_view text);

}  // namespace pelorin::ToolText
