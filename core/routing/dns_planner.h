#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/uuid.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/platform/dns_plan.h"
#include "core/protocol/exit_dns_mode.h"

namespace pelorin {

// An enabled internal connection as DNS sees it. Its domains go to its
// gateway's DNS server on its tunnel link while its routes are active.
struct DNSSessionInput {
  UUID id;
  std::vector<DomainName> domains;  // valid, in the profile's order
  std::optional<IPv4Address> server;
  std::optional<std::string> link;  // the tunnel interface, once it exists
  bool routesActive = false;
};

// The enabled exit as DNS sees it. `running` is false in a failure status;
// `systemApplied` once the computer's settings point at it.
struct DNSExitInput {
  bool running = false;
  bool systemApplied = false;
  std::optional<ExitDNSMode> mode;   // none until the relay's start chose one
  std::vector<IPv4Address> servers;  // the profile's own, in order
  std::optional<std::string> link;   // the tunnel interface, once it exists
};

// The direct-to-internet list and the physical network that answers it.
struct DNSDirectInput {
  std::vector<DomainName> domains;   // valid, in list order
  std::vector<IPv4Address> servers;  // the physical network's, usable ones
  std::optional<std::string> link;   // the physical interface, when there is one
};

struct DNSPlanInput {
  std::vector<DNSSessionInput> sessions;  // in configuration order
  std::optional<DNSExitInput> exit;
  DNSDirectInput direct;
};

// Which per-link DNS and which exit scope the running connections need.
// Pure functions: no state, no input or output, safe on any thread.
namespace DNSPlanner {

// A session's domains are planned while its routes are active and it has a
// link and a server. The direct list's domains are planned while the exit
// runs with its settings applied and direct DNS (in relay mode the relay
// answers them itself), on the physical link, when that has servers. The
// exit's scope is planned while it runs with its settings applied, to
// `exitServers`.
DNSPlan plan(const DNSPlanInput& input);

// The servers the computer is pointed at while the exit runs in `mode`:
// 127.0.0.1 in relay mode, else the exit's own.
std::vector<IPv4Address> exitServers(std::optional<ExitDNSMode> mode,
                                     const std::vector<IPv4Address>& own);

}  // namespace DNSPlanner

}  // namespace pelorin
