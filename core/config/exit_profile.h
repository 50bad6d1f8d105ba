#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/config/check_override.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

// One exit: a WireGuard server (as a rule the user's own VPS) through which
// internet traffic leaves. Its keys live apart, in the secrets bundle.
//
// JSON: every key written except "mask" (only when false) and "vpsMask"
// (only when recorded). Absent or null keys take the defaults below; "id" is
// required. Values are not limited on reading; the validator does that.
struct ExitProfile {
  UUID id;
  std::string name;
  std::string countryCode;
  std::string endpointHost;
  std::int64_t endpointPort = 51820;
  std::string serverPublicKey;
  std::string tunnelAddress;  // address with or without "/prefix"
  std::vector<std::string> dnsServers;
  std::int64_t mtu = 1420;
  std::int64_t persistentKeepalive = 25;  // seconds; 0 switches it off
  CheckOverrides checkOverrides;
  bool mask = true;
  std::optional<bool> vpsMask;  // the masking the server was last set up for

  // An exit the user is about to create: a new random id, the tunnel address
  // 10.66.66.2/32 and the DNS servers 1.1.1.1 and 1.0.0.1.
  static ExitProfile makeNew();

  // The title shown for the exit: its trimmed name, else its country's
  // name, else its server address, else "Выход".
  std::string displayName() const;

  // The DNS servers that parse as IPv4 addresses, in order.
  std::vector<IPv4Address> dnsServerAddresses() const;
  // The address part of `tunnelAddress` (before any "/"), trimmed; none when
  // it is no address.
  std::optional<IPv4Address> tunnelIPv4() const;

  JSONValue toJSON(JSONDates dates) const;
  static ExitProfile fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const {
    hasher.add(id)
        .add(name)
        .add(countryCode)
        .add(endpointHost)
        .add(endpointPort)
        .add(serverPublicKey);
    hasher.add(tunnelAddress)
        .add(dnsServers)
        .add(mtu)
        .add(persistentKeepalive)
        .add(checkOverrides)
        .add(mask);
    hasher.add(vpsMask);
  }
  friend bool operator==(const ExitProfile&, const ExitProfile&) = default;
};

}  // namespace pelorin
