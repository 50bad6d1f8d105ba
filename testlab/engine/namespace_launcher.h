#pragma once

#include <atomic>
#include <memory>

#include "core/platform/process_launching.h"
#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// Starts children inside a lab namespace through another launcher (the
// preflight launcher over the POSIX one, say), and counts the launches.
class NamespaceLauncher final : public ProcessLaunching {
 public:
  NamespaceLauncher(const NetworkNamespace& space, std::shared_ptr<ProcessLaunching> inner)
      : space_(space), inner_(std::move(inner)) {}

  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler onLine,
                                         ExitHandler onExit) override {
    ++launches_;
    std::shared_ptr<ManagedProcess> process;
    space_.run([&] { process = inner_->launch(request, onLine, onExit); });
    return process;
  }

  int launches() const { return launches_; }

 private:
  const NetworkNamespace& space_;
  std::shared_ptr<ProcessLaunching> inner_;
  std::atomic<int> launches_{0};
};

}  // namespace pelorin::testlab
