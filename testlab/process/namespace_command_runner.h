#pragma once

#include <string>
#include <vector>

#include "core/platform/command_running.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// Runs every command inside one lab namespace, through the product's own
// command runner, so that code under test that runs outside programs
// (`ip`, `ss`) changes and reads only that namespace.
class NamespaceCommandRunner final : public CommandRunning {
 public:
  explicit NamespaceCommandRunner(const NetworkNamespace& space) : space_(space) {}

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;
  // Side by side as the product's runner does, each command with its own
  // output limit.
  std::vector<CommandResult> runSideBySideWithLead(const std::vector<Command>& commands,
                                                   std::size_t leading,
                                                   const Lead& onLead) override;

 private:
  Command wrapped(const Command& command) const;

  const NetworkNamespace& space_;
  PosixCommandRunner runner_;
};

}  // namespace pelorin::testlab
