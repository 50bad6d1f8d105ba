#include "platform-linux/network/rtnetlink_socket.h"

#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

void appendNetlinkAttribute(nlmsghdr* header, unsigned short type, const void* data,
                            std::size_t size) {
  auto* attribute =
      reinterpret_cast<rtattr*>(reinterpret_cast<char*>(header) + NLMSG_ALIGN(header->nlmsg_len));
  attribute->rta_type = type;
  attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  std::memcpy(RTA_DATA(attribute), data, size);
  header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

bool exchangeWithKernel(int socket, const nlmsghdr& request, int waitMilliseconds,
                        const std::function<bool(const nlmsghdr&)>& take) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(socket, &request, request.nlmsg_len, 0,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(request.nlmsg_len)) return false;

  // Large enough for one part of a dump, whatever the kernel's page size.
  constexpr std::size_t kAnswerBufferBytes = 64 * 1024;
  std::vector<char> buffer(kAnswerBufferBytes);
  for (;;) {
    pollfd readable{socket, POLLIN, 0};
    const int ready = ::poll(&readable, 1, waitMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), MSG_TRUNC);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0 || static_cast<std::size_t>(got) > buffer.size()) return false;
    const auto total = static_cast<std::size_t>(got);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= total;) {
      const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data() + at);
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > total - at) return false;
      at += NLMSG_ALIGN(message->nlmsg_len);
      if (message->nlmsg_seq != request.nlmsg_seq) continue;
      if (!take(*message)) return true;
    }
  }
}

}  // namespace pelorin
