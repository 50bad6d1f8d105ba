#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/engine/services/network_settings_managing.h"
#include "core/platform/route_spec.h"

namespace pelorin {

// Every change the engine made to the computer that must be undone after a
// stop or a crash, kept in ledger.json in the state directory: its own
// routes, the DNS and IPv6 settings of network services kept while an exit
// runs, the proxy exception lists, and the process ids of its children.
struct Ledger {
  std::vector<RouteSpec> routes;                                 // in route order
  std::map<std::string, std::vector<std::string>> dnsBackup;     // service -> servers ({} = DHCP)
  std::map<std::string, IPv6Setting> ipv6Backup;                 // service -> setting
  std::map<std::string, std::vector<std::string>> proxyBypassBackup;  // service -> exception list
  std::vector<std::int32_t> processes;                           // ascending

  bool isEmpty() const {
    return routes.empty() && dnsBackup.empty() && ipv6Backup.empty() && proxyBypassBackup.empty() &&
           processes.empty();
  }

  friend bool operator==(const Ledger&, const Ledger&) = default;
};

}  // namespace pelorin
