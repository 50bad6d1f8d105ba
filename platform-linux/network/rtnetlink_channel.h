#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

struct nlmsghdr;

namespace pelorin {

// Where the requests of one series go and their answers come from: the
// kernel's rtnetlink socket, or whatever answers in the kernel's place.
class RtnetlinkChannel {
 public:
  virtual ~RtnetlinkChannel() = default;

  // Sends one request (its `nlmsg_len` bytes); false unless all of it went.
  virtual bool send(const nlmsghdr& request) = 0;

  // Reads the next datagram of the answers into `buffer`, waiting up to
  // `waitMilliseconds` for one: its size; 0 when none came in time, the
  // read failed or the datagram was larger than the buffer.
  virtual std::size_t receive(std::span<char> buffer, int waitMilliseconds) = 0;
};

using RtnetlinkChannelOrError = std::variant<std::unique_ptr<RtnetlinkChannel>, std::string>;

// Opens a channel for one series of requests; else why it could not.
using RtnetlinkOpening = std::function<RtnetlinkChannelOrError()>;

// The kernel's own: an rtnetlink socket that only asks, in the network
// namespace of the calling thread (see openRtnetlinkSocket).
RtnetlinkChannelOrError openKernelRtnetlink();

}  // namespace pelorin
