#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/platform/network_settings_managing.h"
#include "core/store/ledger.h"

namespace pelorin {

// Keeps the domains the engine routes itself out of the proxies of the
// computer's network services: they go into the exception list of every
// enabled service with a web, secure web or SOCKS proxy, and come out again
// when no longer needed. Each service's list from before its first change is
// kept in the ledger's `proxyBypassBackup` while the exceptions are in force.
// A platform without proxy settings (Linux) makes this a no-op.
namespace ProxyBypass {

struct Outcome {
  std::vector<std::string> log;
  std::optional<std::string> warning;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The exception list for a set of domains: sorted, each domain followed by
// "*." and the domain, nothing twice.
std::vector<std::string> domainEntries(const std::vector<std::string>& domains);

// Adds `domains` to the exceptions of every enabled service with a proxy;
// an empty list puts every recorded list back. A list recorded here reaches
// disk through `save` before its service changes; when that fails the
// service is left as it is. A list that cannot be put back keeps its entry
// and is tried again by the next run.
Outcome apply(const std::vector<std::string>& domains, NetworkSettingsManaging& settings,
              Ledger& ledger, const LedgerSaving& save = {});

}  // namespace ProxyBypass

}  // namespace pelorin
