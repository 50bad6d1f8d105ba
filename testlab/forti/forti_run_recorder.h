#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/forti_output.h"
#include "core/platform/process_launching.h"

namespace pelorin::testlab {

// Feeds every output line of one openfortivpn launch into a parser, as the
// engine does, and keeps the lines, the events and the exit status for the
// test to wait on. The handlers keep the recorder alive.
class FortiRunRecorder : public std::enable_shared_from_this<FortiRunRecorder> {
 public:
  explicit FortiRunRecorder(std::unique_ptr<FortiOutputParsing> parser)
      : parser_(std::move(parser)) {}

  OutputLineHandler lineHandler() {
    return [self = shared_from_this()](const std::string& line) {
      std::lock_guard guard(self->lock_);
      self->lines_.push_back(line);
      for (FortiLogEvent& event : self->parser_->scan(line))
        self->events_.push_back(std::move(event));
      self->changed_.notify_all();
    };
  }

  ExitHandler exitHandler() {
    return [self = shared_from_this()](std::int32_t status) {
      std::lock_guard guard(self->lock_);
      self->status_ = status;
      self->changed_.notify_all();
    };
  }

  // True when an event of that kind came within the time limit.
  bool waitForEvent(FortiLogEvent::Kind kind, double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
      for (const FortiLogEvent& event : events_) {
        if (event.kind() == kind) return true;
      }
      return false;
    });
  }

  std::optional<std::int32_t> waitForExit(double seconds) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                      [&] { return status_.has_value(); });
    return status_;
  }

  std::vector<FortiLogEvent> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::vector<FortiLogEvent::Kind> kinds() const {
    std::lock_guard guard(lock_);
    std::vector<FortiLogEvent::Kind> kinds;
    for (const FortiLogEvent& event : events_) kinds.push_back(event.kind());
    return kinds;
  }
  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::unique_ptr<FortiOutputParsing> parser_;
  std::vector<std::string> lines_;
  std::vector<FortiLogEvent> events_;
  std::optional<std::int32_t> status_;
};

}  // namespace pelorin::testlab
