#pragma once

// The UDP side of the DNS relay's listeners, the main one and the side ones:
// binds them, takes their datagrams in batches (one recvmmsg of up to 64 per
// wake-up) and hands each to the transactions' intake, and sends the replies
// made for them in batches (one sendmmsg per listener).
//
// Loop thread only; `bind` also on the thread that opens the main listeners
// before the loop thread starts. Promises: a reply queued on a listener
// leaves before the loop next waits (the round's end flushes every listener,
// and 64 queued on one leave at once); `responses` counts a reply when it is
// queued and uncounts it when the kernel refuses it or its listener closed
// first.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_descriptor.h"
#include "core/dns/dns_event_loop.h"
#include "core/dns/dns_forwarder_loop_state.h"

namespace pelorin::forwarder_detail {

class Transactions;

// Datagrams one wake-up takes from a listener at most.
inline constexpr std::size_t kDatagramsPerWake = 64;

// A reply waiting for the end of the loop's current round, when every reply
// queued on one listener leaves in one sendmmsg.
struct PendingReply {
  Bytes bytes;
  sockaddr_in to{};
};

// Level-triggered: a wake-up reads one batch, and the set reports a listener
// with more waiting again at once.
struct UDPListener {
  FileDescriptor fd;
  DNSEventLoop::Watch watch;
  std::vector<PendingReply> pending;
};

class UDPListeners {
 public:
  UDPListeners(ForwarderLoopState& state, Transactions& transactions);

  // A non-blocking socket bound to `address`; none, with errno in `code`,
  // when it cannot be opened or bound.
  static std::shared_ptr<UDPListener> bind(const sockaddr_in& address, int& code);
  // Puts the listener on the loop's set; false when epoll_ctl fails.
  bool watch(const std::shared_ptr<UDPListener>& listener);
  // Takes the listener off the set and closes it (its queued replies are
  // dropped: `flush` first to send them).
  void unwatch(UDPListener& listener);

  // Queues a reply to `to` on the listener the query came in on, replaced
  // by its header and question with TC set when larger than `udpLimit`.
  void queueReply(const std::shared_ptr<UDPListener>& listener, const sockaddr_in& to,
                  std::size_t udpLimit, Bytes reply);
  // Sends the listener's queued replies.
  void flush(UDPListener& listener);
  // Sends every listener's queued replies.
  void flushAll();

 private:
  void readBatch(const std::shared_ptr<UDPListener>& listener);

  ForwarderLoopState& state_;
  Transactions& transactions_;
  std::unique_ptr<std::uint8_t[]> batchData_;  // 64 datagrams of up to 65,535 bytes
  std::array<iovec, kDatagramsPerWake> batchIov_{};
  std::array<mmsghdr, kDatagramsPerWake> batchHeaders_{};
  std::array<sockaddr_in, kDatagramsPerWake> batchFrom_{};
  std::vector<std::shared_ptr<UDPListener>> pendingListeners_;
  std::vector<mmsghdr> sendHeaders_;
  std::vector<iovec> sendIov_;
};

}  // namespace pelorin::forwarder_detail
