#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/file_descriptor.h"

namespace pelorin {

// The DNS relay's event loop: one epoll set for every descriptor the relay
// waits on, a timerfd set for the earliest of its timers, and an eventfd that
// wakes it for work handed over by other threads.
//
// A descriptor is added once and modified only when what it waits for
// changes; its handler is called with the epoll events. A removed watch is
// told apart from a new one on the same descriptor number by a generation, so
// an event that was already read for it is dropped. Handlers and timers are
// kept alive until the round that removed them ends, so a handler may remove
// itself. After every round (one epoll_wait and the events it gave) the
// round-end hook runs.
//
// All operations except `post` and `stop` belong to the thread that calls
// `run` (or to the owner before that thread starts).
class DNSEventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Handler = std::function<void(std::uint32_t events)>;

  struct Watch {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;  // 0: no watch
    explicit operator bool() const { return generation != 0; }
  };

  struct Timer {
    Clock::time_point due;
    std::uint64_t id = 0;
  };

  DNSEventLoop();
  ~DNSEventLoop();
  DNSEventLoop(const DNSEventLoop&) = delete;
  DNSEventLoop& operator=(const DNSEventLoop&) = delete;

  // False when the epoll set, the timerfd or the eventfd could not be opened.
  bool ready() const;

  // A watch of `fd` for `events` (EPOLLIN, EPOLLOUT, EPOLLET...); none when
  // epoll_ctl fails (errno tells why). The loop never closes `fd`.
  std::optional<Watch> add(int fd, std::uint32_t events, Handler handler);
  bool modify(Watch watch, std::uint32_t events);
  // Takes the descriptor off the set and drops its handler.
  void remove(Watch watch);
  // Drops the handler only: for a descriptor about to be closed, which
  // leaves the set with its close.
  void forget(Watch watch);

  Timer addTimer(Clock::time_point due, std::function<void()> work);
  void cancelTimer(const Timer& timer);

  void setRoundEnd(std::function<void()> hook);

  // Any thread: runs `work` on the loop in a round to come.
  void post(std::function<void()> work);
  // Any thread: the loop ends after its current round.
  void stop();

  // Waits and dispatches until `stop`.
  void run();

 private:
  struct Watcher {
    int fd = -1;
    std::uint32_t generation = 1;
    bool live = false;
    Handler handler;
  };

  Watcher* find(std::uint64_t key);
  void dispatch(std::uint64_t key, std::uint32_t events);
  void armTimerfd();
  void runDueTimers();
  void runPosted();
  void drop(Watch watch);
  void releaseRetired();

  FileDescriptor epoll_;
  FileDescriptor timerfd_;
  FileDescriptor eventfd_;
  std::deque<Watcher> watchers_;  // never moved while a handler runs
  std::vector<std::uint32_t> freeWatchers_;
  std::vector<std::uint32_t> retired_;  // removed in this round
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t nextTimer_ = 0;
  std::optional<Clock::time_point> timerfdDue_;
  std::function<void()> roundEnd_;
  Watch timerWatch_, wakeWatch_;

  std::mutex postLock_;
  std::vector<std::function<void()>> posted_;
  bool wakePending_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace pelorin
