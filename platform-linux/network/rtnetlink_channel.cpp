/*
 * Carries rtnetlink requests and answers over a real kernel socket, hiding interrupted calls from
 * its user. The socket is non-blocking, so receiving polls for data first and reads after; a
 * timeout, a failure and an oversized datagram all come back as 0.
 */
#include "platform-linux/network/rtnetlink_channel.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform-linux/network/rtnetlink_socket.h"

namespace pelorin {

namespace {

class KernelRtnetlinkSocket final : public RtnetlinkChannel {
 public:
  explicit KernelRtnetlinkSocket(FileDescriptor socket) : socket_(std::move(socket)) {}

  bool send(const nlmsghdr& request) override {
    // A zero nl_pid addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
      sent = ::sendto(socket_.get(), &request, request.nlmsg_len, 0,
                      reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(request.nlmsg_len);
  }

  std::size_t receive(std::span<char> buffer, int waitMilliseconds) override {
    for (;;) {
      pollfd readable{socket_.get(), POLLIN, 0};
      const int ready = ::poll(&readable, 1, waitMilliseconds);
      // A retry after a signal polls with the full wait again, not with what was left of it.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return 0;
      // MSG_TRUNC: the datagram's whole size, to tell a cut one.
      const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), MSG_TRUNC);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // With MSG_TRUNC a 70000-byte datagram reports 70000 even in a 65536-byte buffer, so the cut
      // data is dropped here.
      if (got <= 0 || static_cast<std::size_t>(got) > buffer.size()) return 0;
      return static_cast<std::size_t>(got);
    }
  }

 private:
  FileDescriptor socket_;
};

}  // namespace

RtnetlinkChannelOrError openKernelRtnetlink() {
  auto opened = openRtnetlinkSocket(0);
  if (auto* failure = std::get_if<std::string>(&opened)) return std::move(*failure);
  return std::make_unique<KernelRtnetlinkSocket>(std::get<FileDescriptor>(std::move(opened)));
}

}  // namespace pelorin
