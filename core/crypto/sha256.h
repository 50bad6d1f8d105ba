#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pelorin {

using SHA256Digest = std::array<std::uint8_t, 32>;

// SHA-256 of a whole message.
SHA256Digest sha256(std::span<const std::uint8_t> data);
SHA256Digest sha256(std::string_view data);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// SHA-256 over data handed in pieces.
class SHA256Hasher {
 public:
  SHA256Hasher();
  ~SHA256Hasher();
  SHA256Hasher(const SHA256Hasher&) = delete;
  SHA256Hasher& operator=(const SHA256Hasher&) = delete;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  // The digest of everything so far; the hasher starts over afterwards.
  SHA256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace pelorin
