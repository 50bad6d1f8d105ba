#pragma once

#include <string>
#include <vector>

#include "core/store/ledger.h"

namespace pelorin {

// What the proxy-bypass pass uses of the engine around it: the domains the
// running connections route, and the ledger that keeps the values it
// replaced. The engine is the host in service. Called only on the engine's
// queue.
class ProxyBypassHost {
 public:
  virtual ~ProxyBypassHost() = default;

  // The domains of the enabled internal sessions whose routes are active,
  // in configuration order, then the direct list's while the enabled exit's
  // routes are active; a domain may come more than once.
  virtual std::vector<std::string> routedDomains() const = 0;
  virtual Ledger& ledger() = 0;
  // Writes the ledger; false when it could not be written.
  virtual bool saveLedger() = 0;
};

}  // namespace pelorin
