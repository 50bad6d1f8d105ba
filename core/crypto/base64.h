#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace pelorin {

// Standard base64 (RFC 4648 alphabet with "+" and "/") with "=" padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict reading: the standard alphabet only, padded to a multiple of four,
// no white space or line breaks; anything else gives none.
std::optional<Bytes> base64Decode(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding, as in signed tokens:
// none for an empty text, any other character ("=" included) or a length
// that leaves one character over.
std::optional<Bytes> base64URLDecode(std::string_view text);
// The same form, for tools and tests that make such tokens.
std::string base64URLEncode(std::span<const std::uint8_t> bytes);

}  // namespace pelorin
