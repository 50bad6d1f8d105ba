#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// Reading and writing UTF-8. Well-formed text has shortest forms only, no
// surrogates and nothing above U+10FFFF. Where the bytes are ill-formed,
// the reader takes the maximal ill-formed subpart (the longest start of a
// well-formed sequence, at least one byte) as one piece, the way the Unicode
// standard recommends; the next piece starts at the byte that broke it.

// One piece of text read at a byte position.
struct UTF8Piece {
  char32_t scalar = 0;     // the scalar value; U+FFFD for ill-formed bytes
  std::size_t length = 0;  // the bytes it takes, at least 1
  bool wellFormed = false;
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The piece that starts at byte `at`, which must lie inside the text.
UTF8Piece readUTF8(std::string_view bytes, std::size_t at);

// The well-formed scalar that ends exactly at byte `end`, when there is one.
std::optional<UTF8Piece> readUTF8Before(std::string_view bytes, std::size_t end);

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

// How ill-formed bytes read when text is decoded.
enum class BadBytes {
  eachByte,     // every ill-formed byte becomes one U+FFFD
  eachSubpart,  // every maximal ill-formed subpart becomes one U+FFFD
};

// The scalar values of the text.
std::u32string decodeUTF8(std::string_view bytes, BadBytes rule);

// The scalars as UTF-8; surrogates and values above U+10FFFF become U+FFFD.
std::string encodeUTF8(std::u32string_view scalars);

// The bytes as UTF-8 text: every maximal ill-formed subpart replaced by one
// U+FFFD. Well-formed text comes back unchanged.
std::string repairedUTF8(std::string_view bytes);

// The largest byte offset not above `limit` (nor the text's size) that
// does not fall on a continuation byte: cutting there never splits a
// character.
std::size_t utf8CutBefore(std::string_view text, std::size_t limit);

// The number of scalar values in the text (each ill-formed byte counts as
// one).
std::size_t codePointCount(std::string_view text);

// The byte offset at which the code point with this index starts (counted
// as `codePointCount` does), or the text's size when it has fewer.
std::size_t codePointOffset(std::string_view text, std::size_t index);

}  // namespace pelorin
