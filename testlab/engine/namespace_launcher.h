#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/platform/process_launching.h"
#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// Starts children inside a lab namespace through another launcher (the
// preflight launcher over the POSIX one, say), counts the launches and
// tells how many of the children still run.
class NamespaceLauncher final : public ProcessLaunching {
 public:
  NamespaceLauncher(const NetworkNamespace& space, std::shared_ptr<ProcessLaunching> inner)
      : space_(space), inner_(std::move(inner)) {}

  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler onLine,
                                         ExitHandler onExit) override {
    ++launches_;
    std::shared_ptr<ManagedProcess> process;
    space_.run([&] { process = inner_->launch(request, onLine, onExit); });
    if (process) {
      std::lock_guard guard(lock_);
      children_.push_back(process);
    }
    return process;
  }

  int launches() const { return launches_; }
  int running() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(children_.begin(), children_.end(),
                                          [](const auto& child) { return child->isRunning(); }));
  }

 private:
  const NetworkNamespace& space_;
  std::shared_ptr<ProcessLaunching> inner_;
  std::atomic<int> launches_{0};
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<ManagedProcess>> children_;
};

}  // namespace pelorin::testlab
