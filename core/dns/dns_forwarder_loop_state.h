#pragma once

// What every part of the DNS relay's loop shares: the relay's configuration,
// counters and events (`DNSForwarder::Shared`), its timing, the one event
// loop that all its sockets and timers are on, and one receive buffer.
//
// The loop builds it before its thread starts; from then on it is used on
// the loop's thread only, but for `stopped`, `alive`, `events.post` and
// `events.stop`, which the stop path and the hand-off thread reach. The
// buffer holds what one read gave until that read's handler returns; no part
// keeps it longer.

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base/bytes.h"
#include "core/dns/dns_event_loop.h"
#include "core/dns/dns_forwarder.h"
#include "core/net/ipv4_address.h"

namespace pelorin::forwarder_detail {

using ForwarderClock = DNSEventLoop::Clock;

// The largest datagram the relay reads, and its receive buffer's size.
inline constexpr std::size_t kUDPBufferSize = 65535;

inline ForwarderClock::duration forwarderSeconds(double seconds) {
  return std::chrono::duration_cast<ForwarderClock::duration>(
      std::chrono::duration<double>(std::max(0.0, seconds)));
}

inline double secondsSince(ForwarderClock::time_point start) {
  return std::chrono::duration<double>(ForwarderClock::now() - start).count();
}

struct ForwarderLoopState {
  ForwarderLoopState(DNSForwarder::Shared& shared, DNSForwarderTiming timing)
      : shared(shared), timing(timing), buffer(kUDPBufferSize) {}

  DNSForwarder::Shared& shared;
  const DNSForwarderTiming timing;
  // Run by the loop's one thread (others only post to it): every socket of
  // the relay on one epoll set, its timers on one timerfd.
  DNSEventLoop events;
  std::atomic<bool> stopped{false};
  // This state while the loop that holds it lives: what another thread
  // keeps to post work to the loop later (the hand-off's replies).
  std::weak_ptr<ForwarderLoopState> alive;
  Bytes buffer;
};

}  // namespace pelorin::forwarder_detail
