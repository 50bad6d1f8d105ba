#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "core/base/file_descriptor.h"
#include "platform-linux/network/rtnetlink_channel.h"

namespace pelorin {

// A non-blocking rtnetlink socket (close-on-exec) in the network namespace
// of the calling thread, subscribed to `groups` (0 for a socket that only
// asks); else "socket(AF_NETLINK): <reason>" or "bind(AF_NETLINK): <reason>".
std::variant<FileDescriptor, std::string> openRtnetlinkSocket(unsigned groups);

// Appends one attribute of `size` bytes to the message `header` starts,
// whose buffer must have room for it; the header's length grows by it.
void appendNetlinkAttribute(nlmsghdr* header, unsigned short type, const void* data,
                            std::size_t size);

// Sends `request` to the kernel over `kernel` and hands each message of the
// answer (those carrying the request's sequence number) to `take`, until
// `take` returns false, and then answers true. False when the request did
// not all go, a read failed, a message was cut or malformed, or nothing of
// the answer came within `waitMilliseconds` (the kernel answers before the
// send returns: the wait only guards against an answer that never comes;
// messages that answer no request of this one's do not prolong it).
bool exchangeWithKernel(RtnetlinkChannel& kernel, const nlmsghdr& request, int waitMilliseconds,
                        const std::function<bool(const nlmsghdr&)>& take);

// The wait every request of ours gives the kernel's answer.
inline constexpr int kKernelAnswerWaitMilliseconds = 1000;

// What the kernel said of one request in its NLMSG_ERROR answer.
struct KernelVerdict {
  enum class Kind { done, refused, malformed, unanswered };
  Kind kind = Kind::unanswered;
  // For a refusal: the error number, 1 to kLargestKernelError.
  int error = 0;
};

// The largest error number the kernel answers with (its MAX_ERRNO).
inline constexpr int kLargestKernelError = 4095;

// The verdict an NLMSG_ERROR message carries, whatever its bytes: done for
// the error 0, refused for -1 down to -kLargestKernelError, and malformed
// for any other error (positive, or below the kernel's numbers) and for a
// message too short to hold a whole nlmsgerr.
KernelVerdict readKernelVerdict(const nlmsghdr& message);

// Sends a request that asks for the kernel's acknowledgement (NLM_F_ACK)
// and gives the verdict of its answer; unanswered when none was read.
KernelVerdict kernelVerdictOn(RtnetlinkChannel& kernel, const nlmsghdr& request);

}  // namespace pelorin
