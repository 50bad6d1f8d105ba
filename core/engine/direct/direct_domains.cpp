// What the direct-to-internet domains are, what is known of them, what the
// snapshot shows of them, and how a change of the exit or of the direct list
// changes them.

#include "core/engine/direct/direct_domains.h"

#include <algorithm>

#include "core/config/direct_list.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// `resolution` may be null for a domain that was never looked up; the status then has no problem.
// The set delivers the addresses sorted and without duplicates.
DomainStatus statusOf(const std::string& name, std::set<IPv4Address> addresses,
                      const DomainResolution* resolution) {
  DomainStatus status;
  status.name = name;
  status.addresses.assign(addresses.begin(), addresses.end());
  // A problem does not clear the addresses: a domain whose latest look-up failed still shows those
  // it has, next to the reason.
  if (resolution && resolution->lastStatus && *resolution->lastStatus != DNSLookup::Status::ok)
    status.problem = resolution->lastDetail;
  return status;
}

void rewordDetail(DomainResolution& resolution, AppLanguage from, AppLanguage to) {
  if (resolution.lastDetail) resolution.lastDetail = L10n::reword(*resolution.lastDetail, from, to);
}

}  // namespace

// Only stores what it is given and starts no work. Host, state and changes are kept as references
// and must outlive this object.
DirectDomains::DirectDomains(DirectDomainsHost& host, const EngineState& state,
                             SystemChanges& changes, EngineEnvironment environment,
                             std::shared_ptr<LogCenter> logs, std::shared_ptr<WorkQueue> queue)
    : host_(host),
      state_(state),
      changes_(changes),
      environment_(std::move(environment)),
      logs_(std::move(logs)),
      queue_(std::move(queue)) {}

// Read from the shared configuration on every call and not cached, so an edited list takes effect
// at once.
std::vector<std::string> DirectDomains::validDirectDomains() const {
  return lowercasedValidDomains(state_.configuration.directList.domains);
}

std::vector<DomainName> DirectDomains::zones() const {
  std::vector<DomainName> domains;
  for (const std::string& text : validDirectDomains()) {
    std::optional<DomainName> domain = DomainName::parse(text);
    // Text that does not parse is skipped silently. The linear search, unlike a set, keeps the
    // list's order.
    if (domain && std::find(domains.begin(), domains.end(), *domain) == domains.end())
      domains.push_back(*domain);
  }
  return domains;
}

std::vector<IPv4Network> DirectDomains::internalNetworksForExit() const {
  std::vector<IPv4Network> networks;
  for (const InternalProfile& profile : state_.configuration.profiles) {
    for (const std::string& text : profile.addresses) {
      std::optional<IPv4Network> network = IPv4Network::parse(text);
      if (network && std::find(networks.begin(), networks.end(), *network) == networks.end())
        networks.push_back(*network);
    }
  }
  return networks;
}

std::vector<IPv4Address> DirectDomains::directLookupServers() const {
  std::vector<IPv4Address> servers;
  const std::optional<PhysicalNetwork>& physical = state_.physical;
  if (!physical) return servers;
  for (IPv4Address server : physical->dnsServers) {
    if (server.value == 0 || server.isLoopback()) continue;
    if (std::find(servers.begin(), servers.end(), server) == servers.end())
      servers.push_back(server);
  }
  return servers;
}

// Needs a finished look-up, a status other than ok and a detail text; a failure without text does
// not count.
bool DirectDomains::isFailing(const DomainName& domain) const {
  auto found = directDomains_.find(domain);
  return found != directDomains_.end() && found->second.lastStatus &&
         *found->second.lastStatus != DNSLookup::Status::ok && found->second.lastDetail;
}

std::vector<IPv4Address> DirectDomains::directResolvedAddresses() const {
  std::vector<IPv4Address> addresses;
  std::set<IPv4Address> seen;
  auto take = [&](const DomainResolution& resolution) {
    for (IPv4Address address : resolution.addresses()) {
      if (seen.insert(address).second) addresses.push_back(address);
    }
  };
  // Going through zones() leaves out a resolution whose domain is no longer listed.
  for (const DomainName& domain : zones()) {
    if (auto found = directDomains_.find(domain); found != directDomains_.end())
      take(found->second);
  }
  // The zone is not checked here, so subdomains of a zone that left the list must already have
  // been erased, as directListChanged() does.
  for (const auto& [name, subdomain] : directSubdomains_) take(subdomain.resolution);
  return addresses;
}

std::vector<IPv4Network> DirectDomains::directNetworks() const {
  std::vector<IPv4Network> networks = validSubnets(state_.configuration.directList.addresses);
  for (IPv4Address address : directResolvedAddresses())
    networks.push_back(*IPv4Network::checked(address, 32));
  // std::unique removes only neighbouring equals, so the sort has to come first. A host route
  // inside a listed network stays beside it, since the two are not equal.
  std::sort(networks.begin(), networks.end());
  networks.erase(std::unique(networks.begin(), networks.end()), networks.end());
  return networks;
}

std::vector<DomainStatus> DirectDomains::directDomainStatuses() const {
  std::vector<DomainStatus> statuses;
  std::set<DomainName> listed;
  for (const std::string& text : validDirectDomains()) {
    std::optional<DomainName> domain = DomainName::parse(text);
    // The set catches a domain listed twice, for example as "a.test" and "A.test", which would
    // otherwise get two rows.
    if (!domain || !listed.insert(*domain).second) continue;
    std::set<IPv4Address> addresses;
    const DomainResolution* resolution = nullptr;
    if (auto found = directDomains_.find(*domain); found != directDomains_.end()) {
      resolution = &found->second;
      for (const IPv4Address& address : resolution->addresses()) addresses.insert(address);
    }
    // Each learned name carries one zone and is matched by equality, so its addresses show under
    // that domain alone, even if another listed domain is its parent.
    for (const auto& [name, subdomain] : directSubdomains_) {
      if (subdomain.zone != *domain) continue;
      for (const IPv4Address& address : subdomain.resolution.addresses()) addresses.insert(address);
    }
    statuses.push_back(statusOf(domain->value(), std::move(addresses), resolution));
  }
  return statuses;
}

// A domain the session has not resolved yet gives its bare name, without addresses or problem.
DomainStatus DirectDomains::sessionDomainStatus(const DomainName& domain,
                                                const InternalSession& session) {
  std::set<IPv4Address> addresses;
  const DomainResolution* resolution = nullptr;
  if (auto found = session.domains.find(domain); found != session.domains.end()) {
    resolution = &found->second;
    for (const IPv4Address& address : resolution->addresses()) addresses.insert(address);
  }
  return statusOf(domain.value(), std::move(addresses), resolution);
}

void DirectDomains::forget() {
  directDomains_.clear();
  directSubdomains_.clear();
  // A pass already on a worker cannot be called back; moving the epoch on marks its results as
  // outdated when they arrive. The in-flight flag is left as it is.
  directLookupEpoch_ += 1;
  directLookupPending_.reset();
  directLookupChanged_ = false;
}

// Unlike forget(), keeps the epoch, the pending ask and the changed flag.
void DirectDomains::dropResolutions() {
  directDomains_.clear();
  directSubdomains_.clear();
}

// Call it once the shared state holds the new configuration: `old` is compared with that state,
// and the domains to keep are read from it.
void DirectDomains::directListChanged(const PelorinConfiguration& old) {
  const DirectList& now = state_.configuration.directList;
  // Compares the lists as written, so a mere reordering passes this check but then erases nothing
  // below.
  if (old.directList.addresses == now.addresses && old.directList.domains == now.domains) return;
  std::set<std::string> listed;
  for (std::string& domain : validDirectDomains()) listed.insert(std::move(domain));
  std::erase_if(directDomains_,
                [&](const auto& entry) { return !listed.contains(entry.first.value()); });
  std::erase_if(directSubdomains_,
                [&](const auto& entry) { return !listed.contains(entry.second.zone.value()); });
  // Not forced, so domains that stayed and are not yet due are not asked again.
  if (host_.exitEnabled()) resolveInParallel(false);
}

// Only the stored failure texts depend on the language; addresses and statuses stay untouched.
void DirectDomains::rewordTexts(AppLanguage from, AppLanguage to) {
  for (auto& [domain, resolution] : directDomains_) rewordDetail(resolution, from, to);
  for (auto& [name, subdomain] : directSubdomains_) rewordDetail(subdomain.resolution, from, to);
}

}  // namespace pelorin
