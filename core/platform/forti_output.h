#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/enum_names.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

// The addresses the gateway sent, as openfortivpn printed them: the tunnel
// address, 0 to 2 DNS servers (in order, no repeats) and the raw DNS suffix
// (may hold several names joined by ";").
struct FortiAddresses {
  std::optional<IPv4Address> tunnelAddress;
  std::vector<IPv4Address> dnsServers;
  std::optional<std::string> dnsSuffix;

  friend bool operator==(const FortiAddresses&, const FortiAddresses&) = default;
};

// The gateway certificate openfortivpn reported: its SHA-256 digest (64
// lower-case hexadecimal digits) and the printed name components joined by ", ".
struct FortiCertificate {
  std::string sha256;
  std::string subject;
  std::string issuer;

  friend bool operator==(const FortiCertificate&, const FortiCertificate&) = default;
};

// Why the last connection to the gateway was lost, read from openfortivpn's
// or pppd's output (`reason` is the English phrase it was read from).
struct FortiConnectionLoss {
  enum class Kind : std::uint8_t { closedByGateway, timedOut, other };

  std::string reason;
  Kind kind = Kind::other;

  // The loss in the current language; only `other` names the reason.
  std::string text() const;

  friend bool operator==(const FortiConnectionLoss&, const FortiConnectionLoss&) = default;
};

template <>
struct EnumNames<FortiConnectionLoss::Kind> {
  static constexpr std::array<std::string_view, 3> names{"closedByGateway", "timedOut", "other"};
};

// One thing a line of openfortivpn's output means.
class FortiLogEvent {
 public:
  enum class Kind : std::uint8_t {
    addresses,
    interfaceUp,
    interfaceDown,
    certificateUntrusted,
    connectionLost,
    error,
    warning,
    connectedToGateway,
    authenticated,
    vpnAllocated,
    negotiationComplete,
    tunnelUp,
    closedConnection,
    loggedOut,
    authFailed,
    otpRequired,
    tunnelRejected,
    certificateRejected,
    notRoot,
  };

  static FortiLogEvent makeAddresses(FortiAddresses addresses) {
    return {Kind::addresses, std::move(addresses)};
  }
  static FortiLogEvent makeInterfaceUp(std::string name) {
    return {Kind::interfaceUp, std::move(name)};
  }
  static FortiLogEvent makeInterfaceDown(std::string name) {
    return {Kind::interfaceDown, std::move(name)};
  }
  static FortiLogEvent makeCertificateUntrusted(FortiCertificate certificate) {
    return {Kind::certificateUntrusted, std::move(certificate)};
  }
  static FortiLogEvent makeConnectionLost(FortiConnectionLoss loss) {
    return {Kind::connectionLost, std::move(loss)};
  }
  static FortiLogEvent makeError(std::string text) { return {Kind::error, std::move(text)}; }
  static FortiLogEvent makeWarning(std::string text) { return {Kind::warning, std::move(text)}; }
  // The kinds without payload (connectedToGateway ... notRoot).
  static FortiLogEvent make(Kind kind);

  Kind kind() const { return kind_; }
  // The payload of the matching kinds; asking another kind is a programming error.
  const FortiAddresses& addresses() const;
  const std::string& name() const;  // interfaceUp, interfaceDown
  const FortiCertificate& certificate() const;
  const FortiConnectionLoss& loss() const;
  const std::string& text() const;  // error, warning

  friend bool operator==(const FortiLogEvent&, const FortiLogEvent&) = default;

 private:
  using Payload = std::variant<std::monostate, FortiAddresses, std::string, FortiCertificate,
                               FortiConnectionLoss>;
  FortiLogEvent(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// Reads one run of openfortivpn's merged output, line by line.
class FortiOutputParsing {
 public:
  virtual ~FortiOutputParsing() = default;

  // The events the line means, in order; may change the parser's state.
  virtual std::vector<FortiLogEvent> scan(std::string_view line) = 0;
  // Forgets a certificate report that is half read.
  virtual void reset() = 0;
};

}  // namespace pelorin
