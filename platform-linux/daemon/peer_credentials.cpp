/*
 * Asks the kernel through getsockopt who is at the other end of a socket. Without the basic
 * credentials there is no result, while a missing group list is tolerated.
 */
#include "platform-linux/daemon/peer_credentials.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace pelorin {

std::optional<PeerCredentials> PeerCredentials::read(int descriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid, readGroups(descriptor)};
}

std::optional<std::vector<std::uint32_t>> PeerCredentials::readGroups(int descriptor) {
  std::vector<std::uint32_t> groups(64);
  while (groups.size() < 4097) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(std::uint32_t));
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(std::uint32_t));
      return groups;
    }
    if (errno != ERANGE) return std::nullopt;
    // On ERANGE length holds the needed byte count. With 300 groups the list grows from 64 to
    // max(128, 301) = 301 entries.
    groups.resize(std::max(groups.size() * 2, length / sizeof(std::uint32_t) + 1));
  }
  return std::nullopt;
}

}  // namespace pelorin
