#include "core/dns/dns_event_loop.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

namespace pelorin {

namespace {

constexpr int kEventsPerRound = 64;

std::uint64_t watchKey(DNSEventLoop::Watch watch) {
  return (std::uint64_t{watch.generation} << 32) | watch.index;
}

}  // namespace

DNSEventLoop::DNSEventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      timerfd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      eventfd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!ready()) return;
  // Both are read to empty when they report: level-triggered.
  if (auto watch = add(timerfd_.get(), EPOLLIN, [this](std::uint32_t) { runDueTimers(); }))
    timerWatch_ = *watch;
  if (auto watch = add(eventfd_.get(), EPOLLIN, [this](std::uint32_t) { runPosted(); }))
    wakeWatch_ = *watch;
}

DNSEventLoop::~DNSEventLoop() = default;

bool DNSEventLoop::ready() const {
  return epoll_.valid() && timerfd_.valid() && eventfd_.valid();
}

std::optional<DNSEventLoop::Watch> DNSEventLoop::add(int fd, std::uint32_t events,
                                                     Handler handler) {
  std::uint32_t index = 0;
  if (freeWatchers_.empty()) {
    index = static_cast<std::uint32_t>(watchers_.size());
    watchers_.emplace_back();
  } else {
    index = freeWatchers_.back();
    freeWatchers_.pop_back();
  }
  Watcher& watcher = watchers_[index];
  Watch watch{index, watcher.generation};
  epoll_event event{};
  event.events = events;
  event.data.u64 = watchKey(watch);
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    freeWatchers_.push_back(index);
    return std::nullopt;
  }
  watcher.fd = fd;
  watcher.live = true;
  watcher.handler = std::move(handler);
  return watch;
}

bool DNSEventLoop::modify(Watch watch, std::uint32_t events) {
  Watcher* watcher = find(watchKey(watch));
  if (!watcher) return false;
  epoll_event event{};
  event.events = events;
  event.data.u64 = watchKey(watch);
  return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, watcher->fd, &event) == 0;
}

void DNSEventLoop::remove(Watch watch) {
  Watcher* watcher = find(watchKey(watch));
  if (!watcher) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watcher->fd, nullptr);
  drop(watch);
}

void DNSEventLoop::forget(Watch watch) {
  drop(watch);
}

void DNSEventLoop::drop(Watch watch) {
  Watcher* watcher = find(watchKey(watch));
  if (!watcher) return;
  watcher->live = false;
  watcher->fd = -1;
  watcher->generation += 1;
  if (watcher->generation == 0) watcher->generation = 1;
  // The handler may be the one running now: it stays where it is until the
  // round ends, and so does its place.
  retired_.push_back(watch.index);
}

DNSEventLoop::Watcher* DNSEventLoop::find(std::uint64_t key) {
  auto index = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
  auto generation = static_cast<std::uint32_t>(key >> 32);
  if (index >= watchers_.size()) return nullptr;
  Watcher& watcher = watchers_[index];
  if (!watcher.live || watcher.generation != generation) return nullptr;
  return &watcher;
}

DNSEventLoop::Timer DNSEventLoop::addTimer(Clock::time_point due, std::function<void()> work) {
  Timer timer{due, ++nextTimer_};
  timers_.emplace(std::make_pair(due, timer.id), std::move(work));
  return timer;
}

void DNSEventLoop::cancelTimer(const Timer& timer) {
  timers_.erase(std::make_pair(timer.due, timer.id));
}

void DNSEventLoop::setRoundEnd(std::function<void()> hook) {
  roundEnd_ = std::move(hook);
}

void DNSEventLoop::post(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard guard(postLock_);
    posted_.push_back(std::move(work));
    wake = !std::exchange(wakePending_, true);
  }
  if (wake) {
    std::uint64_t one = 1;
    while (::write(eventfd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void DNSEventLoop::stop() {
  stopping_ = true;
  std::uint64_t one = 1;
  while (::write(eventfd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The timerfd is set only when a timer is due before the time it is set
// for (or it is not set); a timerfd that fires early finds nothing due and
// is set again for the earliest timer.
void DNSEventLoop::armTimerfd() {
  if (timers_.empty()) return;
  Clock::time_point due = timers_.begin()->first.first;
  if (timerfdDue_ && *timerfdDue_ <= due) return;
  auto since = due.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  itimerspec value{};
  value.it_value.tv_sec = static_cast<time_t>(seconds.count());
  value.it_value.tv_nsec = static_cast<long>(nanoseconds.count());
  // Zero would disarm it: a time at the clock's start is long past anyway.
  if (value.it_value.tv_sec == 0 && value.it_value.tv_nsec == 0) value.it_value.tv_nsec = 1;
  if (::timerfd_settime(timerfd_.get(), TFD_TIMER_ABSTIME, &value, nullptr) == 0) timerfdDue_ = due;
}

void DNSEventLoop::runDueTimers() {
  std::uint64_t expirations = 0;
  while (::read(timerfd_.get(), &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
  timerfdDue_.reset();
  const Clock::time_point now = Clock::now();
  // Timers added by the ones that run wait for the next round (so a timer
  // that sets itself again for now cannot hold the loop).
  const std::uint64_t last = nextTimer_;
  for (auto it = timers_.begin(); it != timers_.end() && it->first.first <= now;) {
    if (it->first.second > last) {
      ++it;
      continue;
    }
    std::function<void()> work = std::move(it->second);
    timers_.erase(it);
    try {
      work();
    } catch (...) {
      // One timer's failure never ends the loop.
    }
    it = timers_.begin();
  }
}

void DNSEventLoop::runPosted() {
  std::uint64_t count = 0;
  while (::read(eventfd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard guard(postLock_);
    work.swap(posted_);
    wakePending_ = false;
  }
  for (auto& item : work) {
    if (stopping_) return;
    try {
      item();
    } catch (...) {
      // Posted work that fails is its own.
    }
  }
}

void DNSEventLoop::dispatch(std::uint64_t key, std::uint32_t events) {
  Watcher* watcher = find(key);
  if (!watcher || !watcher->handler) return;
  try {
    // Called in place: watchers never move (a deque), and a removed one
    // keeps its handler until the round ends.
    watcher->handler(events);
  } catch (...) {
    // A handler's failure never ends the loop.
  }
}

void DNSEventLoop::releaseRetired() {
  for (std::uint32_t index : retired_) {
    watchers_[index].handler = nullptr;
    freeWatchers_.push_back(index);
  }
  retired_.clear();
}

void DNSEventLoop::run() {
  std::array<epoll_event, kEventsPerRound> events{};
  while (!stopping_) {
    armTimerfd();
    int count = ::epoll_wait(epoll_.get(), events.data(), kEventsPerRound, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int index = 0; index < count && !stopping_; ++index) {
      const epoll_event& event = events[static_cast<std::size_t>(index)];
      dispatch(event.data.u64, event.events);
    }
    if (roundEnd_ && !stopping_) {
      try {
        roundEnd_();
      } catch (...) {
      }
    }
    releaseRetired();
  }
}

}  // namespace pelorin
