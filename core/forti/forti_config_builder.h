#pragma once

#include <cstddef>
#include <string_view>

namespace pelorin::FortiConfigBuilder {

// The pure checks that keep what the daemon hands to openfortivpn
// well-formed. openfortivpn copies the host, login and realm into fixed
// buffers and reads a bounded password: longer values would be cut silently.

inline constexpr std::size_t hostLimit = 253;      // bytes
inline constexpr std::size_t usernameLimit = 64;   // bytes
inline constexpr std::size_t realmLimit = 63;      // bytes
inline constexpr std::size_t passwordLimit = 256;  // bytes

// Whether the text holds a control character (general category Cc: U+0000
// to U+001F and U+007F to U+009F, so tab, line feed, carriage return and
// NEL included) or bytes that are not valid UTF-8. Format characters such
// as U+200D are not control characters here.
bool hasControlCharacters(std::string_view utf8);

// The length of the text in bytes.
inline std::size_t utf8Length(std::string_view text) {
  return text.size();
}

// Whether the Unicode scalar is a control character as above.
constexpr bool isControlScalar(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace pelorin::FortiConfigBuilder
