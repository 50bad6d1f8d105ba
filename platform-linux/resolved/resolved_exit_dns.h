#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "platform-linux/resolved/dns_state_store.h"
#include "platform-linux/resolved/resolved_client.h"

namespace pelorin {

// The exit's DNS scope through systemd-resolved: the tunnel link gets the
// exit's servers, the catch-all routing domain "~." and the default-route
// flag; every physical link resolved knows loses its default-route flag.
// Each change is recorded in the DNS state file before it is made, so that
// restore (in this run or after a crash) puts back exactly what changed.
// A physical link whose former flag resolved did not report is left alone:
// with nothing to put back, switching it off would leave it off for good.
// Restore writes each link's former flag back as resolved reported it; one
// that resolved derived (nobody had set it) comes back set to that value,
// since resolved has no way back to deriving a flag but revert, which
// would also drop the servers and domains the link's configuration gave it.
// Apply reads resolved back after its writes, and the check reads it afresh:
// neither calls the scope in place unless resolved shows it, down to the
// flag of every physical link there is.
// The exit-scope part of `ResolvedDNSManager`. The operations that change
// something answer lines describing what they changed.
class ResolvedExitDNS final {
 public:
  using PhysicalLinks = std::function<std::vector<std::string>()>;
  using Log = std::function<void(const std::string&)>;

  ResolvedExitDNS(std::shared_ptr<ResolvedClient> client, std::shared_ptr<DNSStateStore> store,
                  std::shared_ptr<DNSStackProbe> stack, PhysicalLinks physicalLinks, Log log);

  // Why DNS cannot be scoped to the exit here; none when it can.
  std::optional<std::string> unavailableReason();
  // Preparation while the tunnel link does not exist yet.
  std::vector<std::string> prepare();
  std::vector<std::string> apply(const std::vector<IPv4Address>& servers, const std::string& link);
  // What is missing or changed in the applied scope; none when it is intact.
  std::optional<std::string> verify(const std::vector<IPv4Address>& servers,
                                    const std::string& link);
  std::vector<std::string> restore();
  // Whether a scope is recorded as applied.
  bool isApplied();

  // Dotted quads in order, repeats dropped.
  static std::vector<std::string> serverTexts(const std::vector<IPv4Address>& servers);

 private:
  std::optional<bool> formerDefaultRoute(const std::string& link, const ResolvedSnapshot& snapshot);
  std::optional<ResolvedSnapshot> freshSnapshot();
  // The recorded physical entries, with those of `others` not yet listed
  // appended with their former flags.
  std::vector<DNSState::Physical> withPhysical(std::vector<DNSState::Physical> recorded,
                                               const std::vector<std::string>& others,
                                               const ResolvedSnapshot& snapshot);
  // The writes that switch the default-route flag off on the links of
  // `others` whose former flag is known and is not off already.
  static std::vector<std::vector<std::string>> switchOffPhysical(
      const std::vector<std::string>& others, const std::vector<DNSState::Physical>& recorded,
      const ResolvedSnapshot& snapshot);
  // What of the scope this reading of resolved does not hold, first found:
  // the tunnel link's servers, catch-all domain and flag, and the flag of
  // every physical link there is (off, unless the scope left it alone); a
  // physical link the reading misses is not taken as off. None when all hold.
  std::optional<std::string> notHeld(const ResolvedSnapshot& reading, const DNSState::Exit& record,
                                     const std::vector<std::string>& wanted,
                                     const std::string& link);
  // Runs the writes side by side; the first error in their order.
  std::optional<std::string> writeAll(const std::vector<std::vector<std::string>>& writes);

  std::shared_ptr<ResolvedClient> client_;
  std::shared_ptr<DNSStateStore> store_;
  std::shared_ptr<DNSStackProbe> stack_;
  PhysicalLinks physicalLinks_;
  Log log_;
  std::mutex lock_;
};

}  // namespace pelorin
