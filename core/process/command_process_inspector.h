#pragma once

#include <chrono>
#include <memory>

#include "core/platform/command_running.h"
#include "core/platform/process_inspecting.h"

namespace pelorin {

// Ends a leftover child with /bin/ps and /bin/kill: the default inspector
// of other platform flavours and the engine's fallback when it is given
// none. The Linux daemon uses its own.
class CommandProcessInspector final : public ProcessInspecting {
 public:
  // `afterTerm` and `afterKill`: how long the leftover has to go after
  // each signal.
  explicit CommandProcessInspector(std::shared_ptr<CommandRunning> commands,
                                   std::chrono::milliseconds afterTerm = std::chrono::seconds(3),
                                   std::chrono::milliseconds afterKill = std::chrono::seconds(2))
      : commands_(std::move(commands)), afterTerm_(afterTerm), afterKill_(afterKill) {}

  // ps tells no start exact enough to tell processes apart: none.
  std::optional<std::uint64_t> startOf(std::int32_t) override { return std::nullopt; }
  // Asks ps for the program name of that process; when one of the names
  // occurs in it (a name inside a longer path counts), sends it SIGTERM
  // through kill, asks ps again until the name has gone (`afterTerm` at
  // most), then SIGKILL and `afterKill` more. `started`, which this
  // inspector never gives, is not checked.
  LeftoverEnding endLeftover(std::int32_t processIdentifier,
                             const std::vector<std::string>& programNames,
                             std::optional<std::uint64_t> started = std::nullopt) override;

 private:
  std::shared_ptr<CommandRunning> commands_;
  std::chrono::milliseconds afterTerm_;
  std::chrono::milliseconds afterKill_;
};

}  // namespace pelorin
