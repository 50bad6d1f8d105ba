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

}  // namespace pelorin
