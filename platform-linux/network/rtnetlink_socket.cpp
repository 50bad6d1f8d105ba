#include "platform-linux/network/rtnetlink_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace pelorin {

std::variant<FileDescriptor, std::string> openRtnetlinkSocket(unsigned groups) {
  FileDescriptor socket(
      ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket) return std::string("socket(AF_NETLINK): ") + std::strerror(errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_pid = 0;
  address.nl_groups = groups;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::string("bind(AF_NETLINK): ") + std::strerror(errno);
  return socket;
}

}  // namespace pelorin
