#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin {

// The bytes as UTF-8 text: every maximal ill-formed subsequence is replaced by
// one U+FFFD, the way the Unicode standard recommends. Valid text comes back
// unchanged. (The decoding itself is ToolText::decodeLossy.)
std::string repairedUTF8(std::string_view bytes);

// The number of Unicode scalar values in the text (each ill-formed byte
// counts as one).
std::size_t codePointCount(std::string_view text);

// The byte offset at which the code point with this index starts, or the
// text's size when it has fewer code points.
std::size_t codePointOffset(std::string_view text, std::size_t index);

}  // namespace pelorin
