/*
 * Sorts a new reading of the physical network against the remembered one. The DNS changes made by
 * the running exit are tested for first, by undoing them on a copy and comparing the rest.
 */
#include "core/engine/physical_network_change.h"

namespace pelorin {

bool isOwnExitDNSChange(const std::optional<PhysicalNetwork>& remembered,
                        const PhysicalNetwork& current, const std::optional<ExitDNSView>& exit) {
  if (!remembered || current == *remembered || !exit || !exit->systemApplied || exit->scopedDNS) {
    return false;
  }
  PhysicalNetwork candidate = current;
  candidate.dnsServers = remembered->dnsServers;
  // A DHCP list that mirrors the current servers moved along with them, so it is put back too. One
  // that differs is left as read and must match by itself.
  if (current.dhcpDNSServers == current.dnsServers) {
    candidate.dhcpDNSServers = remembered->dhcpDNSServers;
  }
  if (!(candidate == *remembered)) return false;
  // Without a mode the exit's own servers are expected. The comparison below heeds order: A, B is
  // not B, A.
  std::vector<IPv4Address> expected =
      exit->mode == ExitDNSMode::relay
          ? std::vector<IPv4Address>{IPv4Address::fromOctets(127, 0, 0, 1)}
          : exit->servers;
  return current.dnsServers == expected;
}

PhysicalChange classifyPhysicalChange(const std::optional<PhysicalNetwork>& remembered,
                                      const std::optional<PhysicalNetwork>& current,
                                      const std::optional<ExitDNSView>& exit) {
  // Must come before the sameAttachment test, which a change of DNS servers alone would also pass.
  if (current && isOwnExitDNSChange(remembered, *current, exit)) return PhysicalChange::ownExitDNS;
  if (current == remembered) return PhysicalChange::unchanged;
  if (remembered && current && PhysicalNetwork::sameNetwork(remembered, *current)) {
    return PhysicalChange::sameAttachment;
  }
  return PhysicalChange::moved;
}

}  // namespace pelorin
