#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/net/ipv4_address.h"

namespace pelorin {

// The counters of a masking relay since it was made.
struct MaskRelayCounters {
  std::uint64_t sentPackets = 0;
  std::uint64_t sentBytes = 0;
  std::uint64_t receivedPackets = 0;
  std::uint64_t receivedBytes = 0;
  std::uint64_t rejectedPackets = 0;
  std::uint64_t sendErrors = 0;
  std::int32_t lastSendError = 0;  // errno of the last failed send, 0 for none
  std::uint64_t rebinds = 0;
  // Local datagrams from a sender other than WireGuard's socket (also
  // counted as rejected).
  std::uint64_t foreignPackets = 0;

  friend bool operator==(const MaskRelayCounters&, const MaskRelayCounters&) = default;
};

// The traffic-masking relay of an exit: a UDP relay on 127.0.0.1 that the
// local WireGuard uses as its peer; it masks what WireGuard sends to the
// server and unmasks the answers. Making one starts nothing.
class MaskRelaying {
 public:
  virtual ~MaskRelaying() = default;

  // Whether the relay started towards the server, its outward socket bound
  // to the interface when one is given. Needs the server key first.
  virtual bool start(IPv4Address server, std::uint16_t port,
                     const std::optional<std::string>& interface) = 0;
  virtual void stop() = 0;
  // The port of the relay's local socket while it runs.
  virtual std::optional<std::uint16_t> localPort() const = 0;
  // The port WireGuard is to listen on while the relay runs: the relay
  // answers only 127.0.0.1 at that port. None: it answers whoever sends.
  virtual std::optional<std::uint16_t> wireGuardPort() const { return std::nullopt; }
  // Accept local datagrams only from the first local sender.
  virtual bool lockToFirstPeer() const = 0;
  virtual void setLockToFirstPeer(bool on) = 0;
  // A handshake initiation after an unanswered one gets a new outward socket.
  virtual bool rebindsOnRetry() const = 0;
  virtual void setRebindsOnRetry(bool on) = 0;
  // Derives the masking key from the server's public key; false when the
  // key text is not a WireGuard key.
  virtual bool setServerKey(const std::string& serverPublicKeyBase64) = 0;
  virtual MaskRelayCounters counterValues() const = 0;
};

// How the engine obtains each masking relay it needs.
using MaskFactory = std::function<std::shared_ptr<MaskRelaying>()>;

}  // namespace pelorin
