/*
 * Builds the lab's configuration, its secrets and the two requests that carry them, all from one
 * LabProfiles value. Configuration and secrets are made apart and meet only through the two fixed
 * ids, so both builders must keep parsing the same constants.
 */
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
  for (int index = 0; index < lab.directNetworks; ++index) {
    configuration.directList.addresses.push_back(
        IPv4Address{IPv4Address::fromOctets(11, 0, 0, 0).value + static_cast<std::uint32_t>(index)}
            .description());
  }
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

HelperRequest labConfigurationRequest(const LabProfiles& lab) {
  return HelperRequest{HelperRequest::ApplyConfiguration{labConfiguration(lab)}};
}

}  // namespace pelorin::testlab
