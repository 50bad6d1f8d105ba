#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// Raw bytes: file contents, digests, keys.
using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, without any conversion.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes toBytes(std::string_view text) {
  auto view = bytesOf(text);
  return Bytes(view.begin(), view.end());
}

inline std::string toString(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace pelorin
