#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/command_running.h"

namespace pelorin::testlab {

// A command runner for tests: records every call and answers the queued
// results in order (an empty result with status 0 once they run out).
class FakeCommandRunner final : public CommandRunning {
 public:
  struct Call {
    std::string executable;
    std::vector<std::string> arguments;
    double timeLimitSeconds = 0;

    friend bool operator==(const Call&, const Call&) = default;
  };

  void answer(CommandResult result) {
    std::lock_guard guard(lock_);
    answers_.push_back(std::move(result));
  }

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override {
    std::lock_guard guard(lock_);
    calls_.push_back(Call{executable, arguments, timeLimitSeconds});
    if (answers_.empty()) return CommandResult{};
    CommandResult result = std::move(answers_.front());
    answers_.pop_front();
    return result;
  }

  std::vector<Call> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::deque<CommandResult> answers_;
  std::vector<Call> calls_;
};

}  // namespace pelorin::testlab
