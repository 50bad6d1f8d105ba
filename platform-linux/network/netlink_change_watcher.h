#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/file_descriptor.h"
#include "core/platform/clock_wake_detector.h"
#include "core/platform/power_network_events.h"

namespace pelorin {

// Calls `onChange` once after each burst of network changes: links,
// IPv4 addresses, IPv4 routes and IPv6 addresses, as rtnetlink announces
// them in the network namespace where start() runs. The messages are not
// decoded; `debounce` seconds after the last one was read (measured on the
// monotonic clock), `onChange` runs on the watcher's own thread
// "pelorin.netlink".
class NetlinkChangeWatcher {
 public:
  // RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR.
  static constexpr unsigned kGroups = 0x151;

  NetlinkChangeWatcher(std::function<void()> onChange, double debounceSeconds);
  ~NetlinkChangeWatcher();
  NetlinkChangeWatcher(const NetlinkChangeWatcher&) = delete;
  NetlinkChangeWatcher& operator=(const NetlinkChangeWatcher&) = delete;

  // Subscribes and starts the thread; none when it runs, else
  // "socket(AF_NETLINK): <reason>" or "bind(AF_NETLINK): <reason>".
  // A watcher starts once.
  std::optional<std::string> start();
  // Drops a call not made yet and ends the thread (waits for it, so it
  // must not be called from `onChange`). Safe before start and twice.
  void stop();

 private:
  void watch();

  std::function<void()> onChange_;
  double debounceSeconds_;
  FileDescriptor socket_;
  FileDescriptor wake_;  // an eventfd that ends the thread
  std::thread thread_;
};

// Whether the kernel's links, IPv4 addresses or IPv4 routes may have
// changed since the last look: a non-blocking rtnetlink socket subscribed
// to their groups, read empty at each look. Any message, a lost message
// (an overrun) or a socket that could not be made counts as a change, so a
// reading that the answer keeps is one nothing has touched since it was
// taken. The first look after construction says changed.
class NetlinkChangeMark {
 public:
  // RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE.
  static constexpr unsigned kGroups = 0x51;

  NetlinkChangeMark();
  NetlinkChangeMark(const NetlinkChangeMark&) = delete;
  NetlinkChangeMark& operator=(const NetlinkChangeMark&) = delete;

  // Thread-safe; each call reads what arrived since the previous one.
  bool changedSinceLastLook();

 private:
  std::mutex lock_;
  FileDescriptor socket_;
  bool first_ = true;
};

// The Linux power and network events: network changes from rtnetlink,
// debounced to one call 1 s after a burst; no power event is pushed, a
// wake is found by `checkWake` from the drift between wall clock and
// uptime.
class LinuxPowerNetworkEvents final : public PowerNetworkEvents {
 public:
  using Log = std::function<void(const std::string&)>;

  explicit LinuxPowerNetworkEvents(
      Log log, std::shared_ptr<ClockWakeDetector> clock = std::make_shared<ClockWakeDetector>(),
      double debounceSeconds = 1.0);
  ~LinuxPowerNetworkEvents() override;

  // A failed subscription is logged ("подписка на смену сети не работает:
  // ..."); the engine's timers still run. A second start replaces (and
  // stops) the running watcher.
  void start(Handler onPowerEvent, Handler onNetworkChange) override;
  bool checkWake() override;
  std::string wakeText() override;
  void stop() override;

 private:
  Log log_;
  std::shared_ptr<ClockWakeDetector> clock_;
  double debounceSeconds_;
  std::unique_ptr<NetlinkChangeWatcher> watcher_;
};

}  // namespace pelorin
