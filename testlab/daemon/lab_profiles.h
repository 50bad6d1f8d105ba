#pragma once

#include <string>

#include "core/protocol/helper_request.h"

namespace pelorin::testlab {

// The two connections of a lab service: the exit "Лаб-выход" to a
// wireguard-go server (tunnel 10.66.66.2/32, DNS 10.66.66.1, no masking) and
// the internal profile "Лаб-офис" (user "ok": the fake openfortivpn's
// scenario that brings ppp0 up; the network 10.0.0.0/24 and the domain
// corp.test). The watchdog keeps its default settings, so it is on.
inline constexpr const char* kLabExitID = "11111111-2222-4333-8444-555555555555";
inline constexpr const char* kLabInternalID = "22222222-3333-4444-8555-666666666666";

struct LabProfiles {
  std::string endpoint;         // the exit server's address
  std::string serverPublicKey;  // its WireGuard public key
  std::string gateway;          // the internal profile's gateway address
  std::string clientPrivateKey;
  std::string password;
  // How many host networks go direct to the internet (11.0.0.0 upwards,
  // one /32 each), for measurements of large direct lists.
  int directNetworks = 0;
};

// Both connections, and their secrets.
PelorinConfiguration labConfiguration(const LabProfiles& lab);
SecretsBundle labSecrets(const LabProfiles& lab);

// The replaceAll request that sets both connections (neither enabled).
HelperRequest labProfilesRequest(const LabProfiles& lab);

// The applyConfiguration request of the same configuration: connections
// already on stay on, their stored secrets stay.
HelperRequest labConfigurationRequest(const LabProfiles& lab);

}  // namespace pelorin::testlab
