#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/services/connection_resetting.h"
#include "core/platform/command_running.h"

namespace pelorin {

// Closes sockets with `ss -K`: TCP and UDP sockets from the source address
// to any of the destinations, at most 64 destinations per run.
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

  static constexpr std::size_t groupSize = 64;
  static constexpr double timeLimitSeconds = 5;

 private:
  std::shared_ptr<CommandRunning> commands_;
  std::string executable_;
};

}  // namespace pelorin
