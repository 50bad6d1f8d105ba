#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace pelorin {

// Two lower-case hexadecimal digits per byte, no separators.
std::string hexLower(std::span<const std::uint8_t> bytes);

// Bytes from pairs of hexadecimal digits in either case; none for an odd
// length or any other character.
std::optional<Bytes> bytesFromHex(std::string_view text);

}  // namespace pelorin
