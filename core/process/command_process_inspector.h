#pragma once

#include <memory>

#include "core/platform/command_running.h"
#include "core/platform/process_inspecting.h"

namespace pelorin {

// Stops a leftover child with /bin/ps and /bin/kill: the default inspector
// of other platform flavours and the engine's fallback when it is given
// none. The Linux daemon uses its own.
class CommandProcessInspector final : public ProcessInspecting {
 public:
  explicit CommandProcessInspector(std::shared_ptr<CommandRunning> commands)
      : commands_(std::move(commands)) {}

  // Asks ps for the program name of that process; when one of the names
  // occurs in it (a name inside a longer path counts), sends it SIGTERM
  // through kill and answers yes.
  bool terminateLeftover(std::int32_t processIdentifier,
                         const std::vector<std::string>& programNames) override;

 private:
  std::shared_ptr<CommandRunning> commands_;
};

}  // namespace pelorin
