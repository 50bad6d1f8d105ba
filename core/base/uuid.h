#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// A 128-bit identifier. Read from its 36-character text in either letter
// case, written in upper case ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  UUID() = default;  // all zero
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  // A random version-4 UUID from the system's random source.
  static UUID random();

  // The canonical 8-4-4-4-12 hexadecimal form; anything else gives none.
  static std::optional<UUID> parse(std::string_view text);

  std::string text() const;
  // The same text put at the end of `out`.
  void appendText(std::string& out) const;
  const Bytes& bytes() const { return bytes_; }

  friend auto operator<=>(const UUID&, const UUID&) = default;
  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace pelorin

template <>
struct std::hash<pelorin::UUID> {
  std::size_t operator()(const pelorin::UUID& id) const noexcept;
};
