#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pelorin {

// Who is at the other end of a connected Unix socket, as the kernel says.
struct PeerCredentials {
  std::int32_t pid = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  // Supplementary groups; none when the kernel did not report them.
  std::optional<std::vector<std::uint32_t>> groups;

  // SO_PEERCRED and SO_PEERGROUPS of the socket; none when the first cannot
  // be read.
  static std::optional<PeerCredentials> read(int descriptor);
  // SO_PEERGROUPS alone, growing the list while the kernel asks for more
  // (up to 4096 entries).
  static std::optional<std::vector<std::uint32_t>> readGroups(int descriptor);

  friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

}  // namespace pelorin
