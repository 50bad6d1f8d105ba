#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/thread_name.h"
#include "core/platform/process_launching.h"

namespace pelorin::testlab {

// Collects what a launched child hands to its handlers, for tests: the
// lines, the exit statuses, and the threads each handler ran on. The
// handlers keep the recorder alive, so a line that comes late is safe.
class LaunchRecorder : public std::enable_shared_from_this<LaunchRecorder> {
 public:
  static std::shared_ptr<LaunchRecorder> make() { return std::make_shared<LaunchRecorder>(); }

  OutputLineHandler lineHandler() {
    return [this, self = shared_from_this()](const std::string& line) {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
      lineThreads_.push_back(ThreadName::current());
      changed_.notify_all();
    };
  }

  ExitHandler exitHandler() {
    return [this, self = shared_from_this()](std::int32_t status) {
      std::lock_guard guard(lock_);
      exits_.push_back(status);
      linesAtExit_ = lines_.size();
      exitThread_ = ThreadName::current();
      changed_.notify_all();
    };
  }

  // The first exit status, waiting at most `limit` for it.
  std::optional<std::int32_t> waitForExit(
      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, limit, [this] { return !exits_.empty(); })) return std::nullopt;
    return exits_.front();
  }

  // Waits until at least `count` lines came.
  bool waitForLines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return lines_.size() >= count; });
  }

  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<std::int32_t> exits() const {
    std::lock_guard guard(lock_);
    return exits_;
  }
  std::size_t linesAtExit() const {
    std::lock_guard guard(lock_);
    return linesAtExit_;
  }
  std::vector<std::string> lineThreads() const {
    std::lock_guard guard(lock_);
    return lineThreads_;
  }
  std::string exitThread() const {
    std::lock_guard guard(lock_);
    return exitThread_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> lineThreads_;
  std::vector<std::int32_t> exits_;
  std::size_t linesAtExit_ = 0;
  std::string exitThread_;
};

}  // namespace pelorin::testlab
