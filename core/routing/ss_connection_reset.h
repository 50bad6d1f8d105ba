#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/command_running.h"
#include "core/platform/connection_resetting.h"

namespace pelorin {

// Closes sockets with `ss -K`: TCP and UDP sockets from the source address
// to any of the destinations, at most 64 destinations per run. A reset of
// more destinations than one run takes first lists the source's sockets
// once (`ss -H -n -t -u src SOURCE`) and runs `ss -K` only for the
// destinations that hold one: each run walks every socket of the machine,
// and a list of many thousand direct networks holds few live sockets. When
// the listing fails every destination is reset as if each held one.
class SSConnectionReset final : public ConnectionResetting {
 public:
  SSConnectionReset(std::shared_ptr<CommandRunning> commands, std::string executable)
      : commands_(std::move(commands)), executable_(std::move(executable)) {}

  // Every group runs even when an earlier one failed; the failures come
  // back in group order, joined with "; ".
  std::optional<std::string> reset(IPv4Address source,
                                   const std::vector<IPv4Network>& destinations) override;

  // The arguments of one run.
  static std::vector<std::string> arguments(IPv4Address source,
                                            const std::vector<IPv4Network>& group);
  // The arguments of the listing.
  static std::vector<std::string> listingArguments(IPv4Address source);

  static constexpr std::size_t groupSize = 64;
  static constexpr double timeLimitSeconds = 5;

 private:
  // The destinations, in their order, that hold a socket from `source`;
  // all of them when the sockets cannot be listed.
  std::vector<IPv4Network> destinationsInUse(IPv4Address source,
                                             const std::vector<IPv4Network>& destinations);

  std::shared_ptr<CommandRunning> commands_;
  std::string executable_;
};

}  // namespace pelorin
