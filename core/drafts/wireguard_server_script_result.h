#pragma once

#include <optional>
#include <string>

namespace pelorin::WireGuardServerScript {

// What the exit-server setup script reported in its output: each value only
// when the script printed an acceptable one.
struct Result {
  std::optional<std::string> tunnelAddress;    // "a.b.c.d/32"
  std::optional<std::string> serverPublicKey;  // base64 of 32 bytes
  std::optional<bool> mask;                    // whether the server masks its traffic
  std::optional<int> port;                     // 1-65535

  friend bool operator==(const Result&, const Result&) = default;
};

}  // namespace pelorin::WireGuardServerScript
