#pragma once

// The DNS relay's hand-off thread ("pelorin.dns.answers"): calls the
// direct-answer handler with each direct answer, one job at a time, in the
// order pushed, outside every lock of the relay, and then runs the job's
// `done` (which posts "send the reply" to the loop).
//
// `push` and `stop` may be called from any thread. The thread holds only its
// jobs and its own stop flag, never the relay: a stop never waits for a
// handler that is running (that thread ends on its own after the call, and
// its `done` is not run), and a handler that throws still has its `done` run.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/platform/dns_forwarding.h"

namespace pelorin::forwarder_detail {

// Jobs waiting at most; a push beyond them is refused.
inline constexpr std::size_t kHandOffQueueLimit = 64;

class ForwarderHandOff {
 public:
  struct Job {
    DirectAnswerHandler handler;
    DNSDirectAnswer answer;
    std::function<void()> done;  // posts "send the reply" to the loop
  };

  static std::shared_ptr<ForwarderHandOff> start();

  // False when the queue is full or the thread stops.
  bool push(Job job);

  // Drops the waiting jobs; joins the thread unless it is inside the
  // handler or is the caller, which it detaches.
  void stop();

 private:
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool inHandler_ = false;
  std::thread thread_;
};

}  // namespace pelorin::forwarder_detail
