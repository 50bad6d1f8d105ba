/*
 * Runs queued answer handlers one at a time on a separate thread, so push never waits for a
 * handler to finish; a job's done follows its handler, even one that throws.
 */
#include "core/dns/dns_forwarder_hand_off.h"

#include <optional>
#include <utility>

#include "core/base/thread_name.h"

namespace pelorin::forwarder_detail {

std::shared_ptr<ForwarderHandOff> ForwarderHandOff::start() {
  auto handOff = std::make_shared<ForwarderHandOff>();
  // The thread's own reference keeps the object alive until run returns, even after stop has
  // detached the thread.
  handOff->thread_ = std::thread([self = handOff] { self->run(); });
  return handOff;
}

bool ForwarderHandOff::push(Job job) {
  std::lock_guard guard(lock_);
  if (stopping_ || jobs_.size() >= kHandOffQueueLimit) return false;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

void ForwarderHandOff::stop() {
  bool busy = false;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    jobs_.clear();
    busy = inHandler_;
    wake_.notify_one();
  }
  if (!thread_.joinable()) return;
  // A join here would wait for the running handler, or for itself when the handler calls stop.
  if (busy || std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ForwarderHandOff::run() {
  ThreadName::set("pelorin.dns.answers");
  for (;;) {
    std::optional<Job> job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job.emplace(std::move(jobs_.front()));
      jobs_.pop_front();
      inHandler_ = true;
    }
    try {
      job->handler(job->answer);
    } catch (...) {
      // The reply still leaves; the handler's failure is its own.
    }
    {
      std::lock_guard guard(lock_);
      inHandler_ = false;
      // A stop during the handler means this job's done is not called either.
      if (stopping_) return;
    }
    job->done();
  }
}

}  // namespace pelorin::forwarder_detail
