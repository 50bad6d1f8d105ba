#include "testlab/daemon/lab_profiles.h"

namespace pelorin::testlab {

PelorinConfiguration labConfiguration(const LabProfiles& lab) {
  ExitProfile exit;
  exit.id = *UUID::parse(kLabExitID);
  exit.name = "Лаб-выход";
  exit.endpointHost = lab.endpoint;
  exit.serverPublicKey = lab.serverPublicKey;
  exit.tunnelAddress = "10.66.66.2/32";
  exit.dnsServers = {"10.66.66.1"};
  exit.mask = false;

  InternalProfile internal = InternalProfile::makeNew();
  internal.id = *UUID::parse(kLabInternalID);
  internal.name = "Лаб-офис";
  internal.host = lab.gateway;
  internal.username = "ok";
  internal.addresses = {"10.0.0.0/24"};
  internal.domains = {"corp.test"};

  PelorinConfiguration configuration;
  configuration.exits = {exit};
  configuration.profiles = {internal};
  return configuration;
}

SecretsBundle labSecrets(const LabProfiles& lab) {
  SecretsBundle secrets;
  secrets.exits[*UUID::parse(kLabExitID)] = ExitSecrets{lab.clientPrivateKey, ""};
  secrets.internals[*UUID::parse(kLabInternalID)].password = lab.password;
  return secrets;
}

HelperRequest labProfilesRequest(const LabProfiles& lab) {
  return HelperRequest{HelperRequest::ReplaceAll{labConfiguration(lab), labSecrets(lab)}};
}

}  // namespace pelorin::testlab
