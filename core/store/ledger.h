#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/network_settings_managing.h"
#include "core/platform/route_spec.h"

namespace pelorin {

// Every change the engine made to the computer that must be undone after a
// stop or a crash, kept in ledger.json in the state directory: its own
// routes, the DNS and IPv6 settings of network services kept while an exit
// runs, the proxy exception lists, and the process ids of its children.
struct Ledger {
  std::vector<RouteSpec> routes;                              // in route order
  std::map<std::string, std::vector<std::string>> dnsBackup;  // service -> servers ({} = DHCP)
  std::map<std::string, IPv6Setting> ipv6Backup;              // service -> setting
  std::map<std::string, std::vector<std::string>> proxyBypassBackup;  // service -> exception list
  std::vector<std::int32_t> processes;                                // ascending

  bool isEmpty() const {
    return routes.empty() && dnsBackup.empty() && ipv6Backup.empty() && proxyBypassBackup.empty() &&
           processes.empty();
  }

  // The ledger.json text: compact, keys sorted at every level, "/" as "\/".
  std::string encode() const;
  // Reads a ledger.json text; all five keys are required (others are
  // ignored), process ids must lie in 2...4194304 and service names must be
  // non-empty without control characters. Throws JSONSyntaxError or
  // JSONDecodeError: a file that breaks any rule is damaged as a whole.
  static Ledger decode(std::string_view text);

  // Route order: destination address (unsigned), then prefix length, then
  // target (interfaces by name, gateways by address, rejects last).
  static bool routeOrderBefore(const RouteSpec& a, const RouteSpec& b);

  friend bool operator==(const Ledger&, const Ledger&) = default;
};

// Puts the engine's ledger on disk; false when it could not be written.
// Operations that are about to change a system setting call it after
// recording the backup, and change nothing when it fails.
using LedgerSaving = std::function<bool()>;

}  // namespace pelorin
