/*
 * Opens rtnetlink sockets, appends attributes to requests, and runs the request-and-answer
 * exchange over a channel. The exchange hands each message bearing the request's sequence number
 * to a callback, which ends it by returning false. The verdict reader uses this to wait for the
 * one message that acknowledges or refuses a request.
 */
#include "platform-linux/network/rtnetlink_socket.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace pelorin {

std::variant<FileDescriptor, std::string> openRtnetlinkSocket(unsigned groups) {
  FileDescriptor socket(
      ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket) return std::string("socket(AF_NETLINK): ") + std::strerror(errno);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  // Zero lets the kernel pick a unique port id, so several sockets can be open in one process.
  address.nl_pid = 0;
  address.nl_groups = groups;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::string("bind(AF_NETLINK): ") + std::strerror(errno);
  return socket;
}

// The caller's buffer must already have room after the message. With nlmsg_len 24 and 4 bytes of
// data, the attribute starts at offset 24, rta_len is 8 and nlmsg_len becomes 32.
void appendNetlinkAttribute(nlmsghdr* header, unsigned short type, const void* data,
                            std::size_t size) {
  auto* attribute =
      reinterpret_cast<rtattr*>(reinterpret_cast<char*>(header) + NLMSG_ALIGN(header->nlmsg_len));
  attribute->rta_type = type;
  attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  std::memcpy(RTA_DATA(attribute), data, size);
  header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

bool exchangeWithKernel(RtnetlinkChannel& kernel, const nlmsghdr& request, int waitMilliseconds,
                        const std::function<bool(const nlmsghdr&)>& take) {
  if (!kernel.send(request)) return false;
  // Large enough for one part of a dump, whatever the kernel's page size.
  constexpr std::size_t kAnswerBufferBytes = 64 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kAnswerBufferBytes);
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds wait(waitMilliseconds);
  Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    // Rounded up, so that 0.4 ms left still waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const std::size_t total =
        kernel.receive({buffer.get(), kAnswerBufferBytes}, static_cast<int>(left.count()));
    if (total == 0 || total > kAnswerBufferBytes) return false;
    bool answered = false;
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= total;) {
      const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.get() + at);
      // A length below the header's could keep the loop from advancing, and one beyond the
      // datagram would read past its data.
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > total - at) return false;
      at += NLMSG_ALIGN(message->nlmsg_len);
      if (message->nlmsg_seq != request.nlmsg_seq) continue;
      answered = true;
      if (!take(*message)) return true;
    }
    // Only a datagram with an answer to this request renews the wait; unrelated messages cannot
    // prolong it.
    if (answered) deadline = Clock::now() + wait;
  }
}

KernelVerdict readKernelVerdict(const nlmsghdr& message) {
  using Kind = KernelVerdict::Kind;
  // An acknowledgement is also an NLMSG_ERROR message, with error 0; a refusal carries a negative
  // errno, so -17 gives refused with 17.
  if (message.nlmsg_type != NLMSG_ERROR || message.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
    return {Kind::malformed};
  std::int32_t error;
  std::memcpy(&error, NLMSG_DATA(&message), sizeof error);
  if (error == 0) return {Kind::done};
  // Compared before it is negated: the lowest int has no negative.
  if (error < 0 && error >= -kLargestKernelError) return {Kind::refused, -error};
  return {Kind::malformed};
}

KernelVerdict kernelVerdictOn(RtnetlinkChannel& kernel, const nlmsghdr& request) {
  // Returned as constructed when the exchange ends without an NLMSG_ERROR message, for example on
  // a timeout.
  KernelVerdict verdict;
  exchangeWithKernel(kernel, request, kKernelAnswerWaitMilliseconds, [&](const nlmsghdr& message) {
    if (message.nlmsg_type != NLMSG_ERROR) return true;
    verdict = readKernelVerdict(message);
    return false;
  });
  return verdict;
}

}  // namespace pelorin
