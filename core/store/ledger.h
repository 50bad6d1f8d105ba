#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/network_settings_managing.h"
#include "core/platform/route_spec.h"

namespace pelorin {

// What the ledger knows of one of its processes beyond the id: the name of
// the program file it runs, and when it started as the process inspector
// reads it (ProcessInspecting::startOf), which tells it from a later
// process given the same id.
struct LedgerChild {
  std::string program;
  std::optional<std::uint64_t> started;

  friend bool operator==(const LedgerChild&, const LedgerChild&) = default;
};

// Every change the engine made to the computer that must be undone after a
// stop or a crash, kept in ledger.json in the state directory: its own
// routes, the DNS and IPv6 settings of network services kept while an exit
// runs, the proxy exception lists, and the process ids of its children.
struct Ledger {
  std::vector<RouteSpec> routes;                              // in route order
  std::map<std::string, std::vector<std::string>> dnsBackup;  // service -> servers ({} = DHCP)
  std::map<std::string, IPv6Setting> ipv6Backup;              // service -> setting
  // Of the services whose IPv6 the exit turned off, what their IPv6 held
  // that nothing but the engine brings back (static and DHCPv6 addresses,
  // routes): put back when their backup is. Written as the member
  // "ipv6SetUp" only when there is one, as "children" is.
  std::map<std::string, IPv6LinkSetUp> ipv6SetUp;
  std::map<std::string, std::vector<std::string>> proxyBypassBackup;  // service -> exception list
  std::vector<std::int32_t> processes;                                // ascending
  // The program and start of those of `processes` that the engine knew.
  // Written as the member "children" only when there is one: a ledger
  // without it reads as the builds before it wrote it, and those builds,
  // which ignore members they do not know, read every ledger as before
  // and end `processes` by their programs' names alone.
  std::map<std::int32_t, LedgerChild> children;

  bool isEmpty() const {
    return routes.empty() && dnsBackup.empty() && ipv6Backup.empty() && ipv6SetUp.empty() &&
           proxyBypassBackup.empty() && processes.empty();
  }

  // The ledger.json text: compact, keys sorted at every level, "/" as "\/".
  std::string encode() const;
  // Reads a ledger.json text; all five keys are required, "children" and
  // "ipv6SetUp" may be there (others are ignored), process ids must lie in 2...4194304,
  // service names must be non-empty without control characters, and each
  // child must be one of `processes` with a program file name (no "/", no
  // control characters) and a start that is not negative. Throws
  // JSONSyntaxError or JSONDecodeError: a file that breaks any rule is
  // damaged as a whole.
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
