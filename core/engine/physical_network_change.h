#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"
#include "core/protocol/exit_dns_mode.h"

namespace pelorin {

// What one look at the physical network found, against the one remembered.
enum class PhysicalChange : std::uint8_t {
  ownExitDNS,      // only the DNS servers moved to the running exit's own: keep quiet
  unchanged,       // the same in every field
  sameAttachment,  // same interface, address, subnet and router; other details changed
  moved,           // the network appeared, went away or is another one
};

// The exit's share of the decision whether a new DNS list is its own doing.
struct ExitDNSView {
  bool systemApplied = false;  // the exit's system settings are in force
  bool scopedDNS = false;      // the platform scopes the exit's DNS apart (no change shows)
  std::optional<ExitDNSMode> mode;
  std::vector<IPv4Address> servers;  // the exit profile's DNS servers
};

// Whether `current` differs from `remembered` only in DNS servers that the
// running exit set itself: 127.0.0.1 with its relay, else its own servers.
bool isOwnExitDNSChange(const std::optional<PhysicalNetwork>& remembered,
                        const PhysicalNetwork& current, const std::optional<ExitDNSView>& exit);

PhysicalChange classifyPhysicalChange(const std::optional<PhysicalNetwork>& remembered,
                                      const std::optional<PhysicalNetwork>& current,
                                      const std::optional<ExitDNSView>& exit);

}  // namespace pelorin
