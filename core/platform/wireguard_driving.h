#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time_point.h"
#include "core/base/uuid.h"
#include "core/net/ipv4_address.h"
#include "core/platform/process_launching.h"

namespace pelorin {

// One WireGuard peer as the exit configures it: this computer's keys (base64
// texts) and the exit server's address. The keys are secrets and never reach
// a log.
struct WireGuardPeerConfig {
  std::string privateKey;
  std::string serverPublicKey;
  std::optional<std::string> presharedKey;
  IPv4Address endpoint;
  std::int64_t port = 0;
  std::int64_t persistentKeepalive = 0;
  // The port the local WireGuard listens on; none: one it picks itself.
  std::optional<std::int64_t> listenPort;

  // The text for `wg setconf`: keys in canonical form, "AllowedIPs =
  // 0.0.0.0/0", LF line ends. None when a key is not a WireGuard key or the
  // port or keepalive is out of range, so no malformed line reaches wg.
  static std::optional<std::string> setconfText(const WireGuardPeerConfig& config);
  // The control socket's request that sets what `wg setconf` sets with that
  // text ("set=1", keys as lower-case hexadecimal digits, the old peers and
  // allowed networks replaced, port and mark reset), ending with the empty
  // line. None exactly when setconfText is none. Holds the private key: the
  // caller wipes it after use and never logs it.
  static std::optional<std::string> uapiSetText(const WireGuardPeerConfig& config);
  // The texts that would reveal the secret keys (private and preshared): each
  // in canonical base64 and as hexadecimal digits, or trimmed as given when
  // it is not a key.
  static std::vector<std::string> keyTexts(const WireGuardPeerConfig& config);
  // The text with every occurrence of every key text replaced by "***",
  // longest keys first, replaced text never scanned again.
  static std::string hideKeys(const std::string& text, const std::vector<std::string>& keys);

  friend bool operator==(const WireGuardPeerConfig&, const WireGuardPeerConfig&) = default;
};

// The peers' state of a running tunnel.
namespace WireGuardUAPI {

struct PeerState {
  std::optional<TimePoint> lastHandshake;  // none when there was none
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::optional<std::string> endpoint;  // "a.b.c.d:port" as printed

  friend bool operator==(const PeerState&, const PeerState&) = default;
};

struct Response {
  std::int32_t errorNumber = 0;  // 0 when the state was read
  std::vector<PeerState> peers;

  friend bool operator==(const Response&, const Response&) = default;
};

// The peers' state from the standard output of `wg show <if> dump`: none
// unless the first line has exactly 4 tab-separated fields; each later line
// of 8 fields with valid counters gives one peer, other lines are skipped.
// The output holds the private key: callers never log it.
std::optional<Response> parseDump(std::string_view output);

// The peers' state from the answer of a tunnel's control socket to "get=1"
// (key=value lines up to "errno=N"): none unless the answer ends with a
// valid "errno=" line; each "public_key=" line starts one peer. An errno
// other than 0 gives that number and no peers. The answer holds the
// private key: callers never log it.
std::optional<Response> parseGet(std::string_view answer);

// The error number of the control socket's answer to a "set=1" request:
// 0 when the settings were taken, the (negative) number wireguard-go gave
// when they were not; none unless the answer holds a valid "errno=" line.
std::optional<std::int32_t> parseSetAnswer(std::string_view answer);

}  // namespace WireGuardUAPI

// Why a tunnel step failed: `detail` goes to the session, `log` to the
// connection log.
struct TunnelFailure {
  std::string detail;
  std::string log;

  friend bool operator==(const TunnelFailure&, const TunnelFailure&) = default;
};

// A running WireGuard tunnel. Its operations run on the engine's queue, may
// block for their commands and never throw.
class WireGuardTunnel {
 public:
  virtual ~WireGuardTunnel() = default;

  virtual std::shared_ptr<ManagedProcess> process() const = 0;
  // The interface's name; none while it is not (yet) there.
  virtual std::optional<std::string> interfaceName() = 0;
  virtual std::optional<TunnelFailure> configure(const WireGuardPeerConfig& peer,
                                                 const std::string& interface) = 0;
  // Gives the interface its address, prefix and MTU, and brings it up.
  virtual std::optional<TunnelFailure> setAddress(IPv4Address address, std::int64_t prefix,
                                                  std::int64_t mtu,
                                                  const std::string& interface) = 0;
  virtual std::optional<TunnelFailure> setLink(std::int64_t mtu, const std::string& interface) = 0;
  // The peers' state; none when the tunnel does not answer.
  virtual std::optional<WireGuardUAPI::Response> peerState(const std::string& interface) = 0;
};

// A tunnel that could not be started; `what()` is the description.
class WireGuardStartError : public std::runtime_error {
 public:
  explicit WireGuardStartError(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

// Creates the exit's WireGuard interface (in the kernel, or with the
// user-space program).
class WireGuardDriving {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using ExitHandler = std::function<void(std::int32_t status)>;

  virtual ~WireGuardDriving() = default;

  // The name of the WireGuard program or driver (texts say "wireguard-go"
  // and replace it by this name where it differs).
  virtual std::string backendName() const = 0;
  // The interface the driver uses (texts say "utun" and replace it likewise).
  virtual std::string interfaceName() const = 0;
  // Starts a tunnel for the exit session; the handlers run on the driver's
  // threads, `onExit` exactly once. Throws WireGuardStartError.
  virtual std::shared_ptr<WireGuardTunnel> start(const UUID& session, LineHandler onLine,
                                                 ExitHandler onExit) = 0;
  // Removes what an earlier run left; one line per removed item.
  virtual std::vector<std::string> removeLeftovers() = 0;
  virtual bool inKernel() const = 0;
};

}  // namespace pelorin
