#pragma once

#include <optional>
#include <string>

#include "platform-linux/network/rtnetlink_channel.h"

namespace pelorin {

// Puts the exit's block straight into the kernel, without starting a
// program: it goes in the moment an exit is switched on, before anything
// is read.
//
// IPv4 gets the route manager's own block: 0.0.0.0/1 and 128.0.0.0/1 as
// `unreachable` in main at the block's metric with this system's protocol,
// exactly what the manager's `add` of the block puts in, so that its next
// reading finds the block in place as its own. IPv6 gets the same two
// halves (::/1 and 8000::/1), which hold it back only until the exit's
// settings have switched IPv6 off on the physical links.
class KernelExitBlocking {
 public:
  virtual ~KernelExitBlocking() = default;

  // Puts in every half not in place yet, IPv4's first. None when all four
  // stand afterwards; else a text naming the first half the kernel refused
  // and why.
  virtual std::optional<std::string> raise() = 0;

  // Takes IPv6's halves out again (a half already gone counts as taken
  // out). None when neither stands afterwards; else why one could not go.
  virtual std::optional<std::string> liftIPv6() = 0;

  // Takes all four halves out again, IPv4's first (a start that does not
  // go on): what they held up flows again at once. None when none stands
  // afterwards; else a text naming the first half that could not go.
  virtual std::optional<std::string> lift() = 0;
};

// Over an rtnetlink channel opened for each call: by default the kernel's
// socket in the network namespace of the calling thread.
class NetlinkExitBlocking final : public KernelExitBlocking {
 public:
  explicit NetlinkExitBlocking(RtnetlinkOpening open = openKernelRtnetlink);

  std::optional<std::string> raise() override;
  std::optional<std::string> liftIPv6() override;
  std::optional<std::string> lift() override;

 private:
  const RtnetlinkOpening open_;
};

}  // namespace pelorin
