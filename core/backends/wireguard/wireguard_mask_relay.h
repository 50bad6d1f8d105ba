#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/backends/wireguard/mask_wire.h"
#include "core/platform/mask_relaying.h"

namespace pelorin {

// What one batch receive took: the datagrams now in the headers, and the
// error the receive failed with (0 when it took datagrams, found none
// waiting or was interrupted).
struct DatagramReceipt {
  int count = 0;
  int error = 0;
};

// Takes the datagrams waiting on a non-blocking socket into `headers`
// without waiting (recvmmsg). A pending error of the socket (an ICMP error
// to a connected socket) is taken by this receive and cleared from the
// socket, so the error it gives is the one to report: reading SO_ERROR
// after it finds nothing.
DatagramReceipt receiveWaitingDatagrams(int fd, std::span<mmsghdr> headers);

// The client half of masking: a UDP relay on 127.0.0.1 that the local
// WireGuard uses as its peer. What WireGuard sends is masked and sent to the
// server from an outward socket (bound to the physical interface when one is
// named); what the server sends back is unmasked and handed to WireGuard.
// The relay answers one socket: 127.0.0.1 at the port WireGuard is given to
// listen on (`wireGuardPort`, chosen at the start unless set); datagrams
// from any other local sender are dropped and counted, so no other program
// on the computer can become the relay's peer. Invalid datagrams in either
// direction are dropped and counted, never answered.
//
// One thread, "pelorin-mask", runs the relay while it is started; it holds
// the relay alive until it ends. Dropping the last reference to a stopped
// relay closes and stops nothing (there is nothing left to close).
class WireGuardMaskRelay final : public MaskRelaying,
                                 public std::enable_shared_from_this<WireGuardMaskRelay> {
 public:
  using Counters = MaskRelayCounters;
  // Opens a new outward UDP socket (non-blocking, close-on-exec); -1 with
  // errno set when it cannot.
  using SocketFactory = std::function<int()>;

  // A relay that is not running: no sockets, no thread, flags off, no key.
  static std::shared_ptr<WireGuardMaskRelay> init();
  // How the engine makes the relay of each exit start: a new relay with
  // rebinding on (as a MaskedEndpointRelay holds it); the exit start sets
  // the first-peer lock for in-kernel WireGuard and the server key.
  static MaskFactory factory();

  WireGuardMaskRelay(const WireGuardMaskRelay&) = delete;
  WireGuardMaskRelay& operator=(const WireGuardMaskRelay&) = delete;

  // Stops a running relay first. No when there is no key, the port is 0, or
  // a socket cannot be opened, bound, read back or connected, or the thread
  // does not start (everything opened is closed again).
  bool start(IPv4Address server, std::uint16_t port,
             const std::optional<std::string>& interface) override;
  // Ends the relay's loop and waits for it at most 1 s. Never fails.
  void stop() override;
  std::optional<std::uint16_t> localPort() const override;
  std::optional<std::uint16_t> wireGuardPort() const override;
  // The port WireGuard listens on, when the caller chose it; set before
  // `start`. Without it the start chooses a free one.
  void setWireGuardPort(std::uint16_t port);
  bool lockToFirstPeer() const override { return lockToFirstPeer_.load(); }
  void setLockToFirstPeer(bool on) override { lockToFirstPeer_.store(on); }
  bool rebindsOnRetry() const override { return rebindsOnRetry_.load(); }
  void setRebindsOnRetry(bool on) override { rebindsOnRetry_.store(on); }
  // A running relay keeps the key it started with.
  bool setServerKey(const std::string& serverPublicKeyBase64) override;
  Counters counterValues() const override;

  // The relay's sockets while it runs, -1 otherwise.
  int localFD() const;
  int remoteFD() const;

  // For tests and benchmarks: how rebinding opens its new socket, and a
  // relay that passes datagrams through without masking (the measure of
  // what masking costs). Set before `start`.
  void setOutwardSocketFactory(SocketFactory factory);
  void setMaskingForMeasurement(bool on) { masking_.store(on); }

 private:
  struct Completion;
  struct Batch;
  struct Loop;
  struct AtomicCounters {
    std::atomic<std::uint64_t> sentPackets{0}, sentBytes{0}, receivedPackets{0}, receivedBytes{0},
        rejectedPackets{0}, sendErrors{0}, rebinds{0}, foreignPackets{0};
    std::atomic<std::int32_t> lastSendError{0};
  };

  WireGuardMaskRelay() = default;
  void stopHoldingOpLock();
  void countSendError(int error, std::uint64_t count = 1);

  std::atomic<bool> rebindsOnRetry_{false};
  std::atomic<bool> lockToFirstPeer_{false};
  std::atomic<bool> masking_{true};
  std::atomic<std::uint64_t> generation_{0};
  AtomicCounters counters_;

  std::mutex opLock_;  // held by start and stop for their whole run, never by the loop
  mutable std::mutex lock_;
  std::optional<MaskWire::Key> key_;
  std::optional<std::uint16_t> localPort_;
  std::optional<std::uint16_t> chosenWireGuardPort_;  // by the caller
  std::optional<std::uint16_t> wireGuardPort_;        // while running
  int localFD_ = -1;
  int remoteFD_ = -1;
  std::shared_ptr<Completion> done_;
  std::shared_ptr<int> wake_;  // the eventfd, closed when its last share goes
  IPv4Address server_;
  std::uint16_t serverPort_ = 0;
  std::optional<std::string> interface_;
  SocketFactory socketFactory_;
};

// The holder of one masking relay, made with rebinding on; its users start,
// stop and read the relay through `relay`. Letting the holder go stops
// nothing: users stop a started relay first.
class MaskedEndpointRelay {
 public:
  static std::shared_ptr<MaskedEndpointRelay> init();

  const std::shared_ptr<WireGuardMaskRelay> relay;

 private:
  explicit MaskedEndpointRelay(std::shared_ptr<WireGuardMaskRelay> owned)
      : relay(std::move(owned)) {}
};

}  // namespace pelorin
