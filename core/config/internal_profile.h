#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/config/check_override.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_network.h"

namespace pelorin {

// One internal connection: a FortiGate SSL VPN gateway reached through
// openfortivpn, what goes through it and how it is watched. Its password
// lives apart, in the secrets bundle under the same id.
//
// JSON: every key written except `viaExit` and `singleDevice`, which appear
// only when true. Absent or null keys take the defaults below; "id" is
// required. The old key "peerFingerprint" is read when "trustedCertificates"
// is absent, null or empty, and never written.
struct InternalProfile {
  UUID id;
  std::string name;
  std::string host;
  std::int64_t port = 443;
  std::string username;
  std::string realm;
  std::vector<std::string> trustedCertificates;  // 64 lower-case hex digits each, when normalised
  std::vector<std::string> addresses;
  std::vector<std::string> domains;
  std::string dnsServer;
  CheckOverrides checkOverrides;
  std::string tcpProbeAddress;
  std::int64_t tcpProbePort = 3389;
  bool viaExit = false;
  bool singleDevice = false;

  // A profile the user is about to create: a new random id and the defaults.
  static InternalProfile makeNew();

  // One SHA-256 fingerprint: lower-cased, white space and ":" dropped, valid
  // with exactly 64 hexadecimal digits; none otherwise.
  static std::optional<std::string> normalizedFingerprint(std::string_view text);
  // The items of a trusted-certificates text: split at ",", ";" and line
  // breaks, trimmed, each normalised when it is a fingerprint (else kept as
  // typed), repeats dropped, order of first appearance kept.
  static std::vector<std::string> fingerprints(std::string_view text);
  // A 64-character fingerprint as 32 upper-case pairs joined with ":"; any
  // other text unchanged.
  static std::string displayFingerprint(std::string_view fingerprint);

  // The addresses that parse as networks and the valid domains, lower-cased.
  std::vector<IPv4Network> networks() const;
  std::vector<DomainName> validDomains() const;

  JSONValue toJSON(JSONDates dates) const;
  static InternalProfile fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(id)
        .add(name)
        .add(host)
        .add(port)
        .add(username)
        .add(realm)
        .add(trustedCertificates)
        .add(addresses);
    hasher.add(domains)
        .add(dnsServer)
        .add(checkOverrides)
        .add(tcpProbeAddress)
        .add(tcpProbePort)
        .add(viaExit);
    hasher.add(singleDevice);
  }
  friend bool operator==(const InternalProfile&, const InternalProfile&) = default;
};

}  // namespace pelorin
