// The addresses of domain names the engine routes: the internal profiles'
// domains, asked through each session's own DNS server from its tunnel, and
// the direct-to-internet domains, asked through the physical network's DNS
// on the worker pool while an exit runs; and a server name's address through
// the physical network's DNS.

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/engine/direct/direct_domains.h"
#include "core/engine/direct/dns_query_in_turn.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Each query of a session's domains waits this long for its server.
constexpr double kTunnelQuerySeconds = 2.0;
// A session's domains are asked at most this many at once.
constexpr std::size_t kTunnelWave = 64;
// The direct domains are asked at most this many at once.
constexpr std::size_t kDirectLookupJobs = 8;
// A server name's query waits this long for each server.
constexpr double kPhysicalQuerySeconds = 2.0;

bool isSilentLookup(DNSLookup::Status status) {
  return status == DNSLookup::Status::timeout || status == DNSLookup::Status::networkError;
}

bool isFailingResolution(const DomainResolution& resolution) {
  return resolution.lastStatus && *resolution.lastStatus != DNSLookup::Status::ok;
}

std::string dottedAddressList(const std::vector<IPv4Address>& addresses) {
  return joinText(addresses, ", ", [](const IPv4Address& address) { return address.text(); });
}

// What one pass of direct look-ups gathers on the worker pool: a slot per
// name, filled by whichever job asks it; the last job to end hands the
// whole to the queue.
struct DirectLookupPass {
  std::vector<std::string> names;
  std::vector<std::optional<DNSLookup>> results;
  std::mutex lock;
  std::atomic<std::size_t> jobsLeft{0};
};

}  // namespace

void DirectDomains::refreshDomainAddresses(InternalSession& session, bool force) {
  if (!session.routesActive() || !session.tunnelInterface()) return;
  const std::optional<IPv4Address> server = session.effectiveDNSServer();
  if (!server) return;

  const std::vector<DomainName> names = session.profile.validDomains();
  std::erase_if(session.domains, [&](const auto& entry) {
    return std::find(names.begin(), names.end(), entry.first) == names.end();
  });

  const TimePoint now = environment_.clock();
  std::vector<DomainName> due;
  for (const DomainName& name : names) {
    auto found = session.domains.find(name);
    if (force || found == session.domains.end() || found->second.isDue(now)) due.push_back(name);
  }
  if (due.empty()) return;

  // The caller's next route pass needs the results, so the queue waits for
  // the waves; they run on threads of their own, never on the worker pool,
  // so no other engine work can hold them up. A wave in which the server
  // stayed silent throughout ends the asking: the rest keep what they knew
  // and stay due.
  std::vector<std::pair<DomainName, DNSLookup>> asked;
  std::shared_ptr<NetworkProbing> network = environment_.network;
  const std::string interface = *session.tunnelInterface();
  for (std::size_t start = 0; start < due.size(); start += kTunnelWave) {
    const std::size_t end = std::min(due.size(), start + kTunnelWave);
    std::vector<std::future<DNSLookup>> wave;
    wave.reserve(end - start);
    for (std::size_t index = start; index < end; ++index) {
      auto query = [network, name = due[index].value(), server = *server, interface] {
        return network->queryDNS(name, server, interface, kTunnelQuerySeconds);
      };
      try {
        wave.push_back(std::async(std::launch::async, query));
      } catch (const std::system_error&) {
        // No thread to be had: the query runs when its answer is taken.
        wave.push_back(std::async(std::launch::deferred, query));
      }
    }
    bool allSilent = true;
    for (std::size_t index = start; index < end; ++index) {
      DNSLookup lookup = wave[index - start].get();
      if (!isSilentLookup(lookup.status)) allSilent = false;
      asked.emplace_back(due[index], std::move(lookup));
    }
    if (allSilent) break;
  }

  const TimePoint recorded = environment_.clock();
  for (const auto& [name, lookup] : asked) {
    DomainResolution& resolution = session.domains[name];
    const std::vector<IPv4Address> before = resolution.addresses();
    resolution.recordRefresh(lookup, recorded);
    const std::vector<IPv4Address> after = resolution.addresses();
    if (after == before) continue;
    logs_->appendConnection(session.id,
                            tr("Пелорин: %@ через %@: %@", name.value(), server->text(),
                               after.empty() ? lookup.summary() : dottedAddressList(after)));
  }
}

void DirectDomains::pruneDirectSubdomains(TimePoint now) {
  const std::vector<DomainName> listed = zones();
  for (auto entry = directSubdomains_.begin(); entry != directSubdomains_.end();) {
    DirectSubdomain& subdomain = entry->second;
    std::erase_if(subdomain.resolution.entries,
                  [&](const auto& address) { return address.second <= now; });
    const bool keep = !subdomain.resolution.entries.empty() &&
                      std::find(listed.begin(), listed.end(), subdomain.zone) != listed.end();
    entry = keep ? std::next(entry) : directSubdomains_.erase(entry);
  }
}

void DirectDomains::resolveInParallel(bool force) {
  // Direct domains matter only while an exit runs; stopping it forgets them.
  if (!host_.exitID()) return;
  if (directLookupInFlight_) {
    // One pass at a time; the one that follows keeps the strongest ask.
    directLookupPending_ = directLookupPending_.value_or(false) || force;
    return;
  }
  const TimePoint now = environment_.clock();
  pruneDirectSubdomains(now);

  auto pass = std::make_shared<DirectLookupPass>();
  for (const DomainName& domain : zones()) {
    auto found = directDomains_.find(domain);
    if (force || found == directDomains_.end() || found->second.isDue(now))
      pass->names.push_back(domain.value());
  }
  const std::vector<IPv4Address> servers = directLookupServers();
  // Without a physical network's DNS the domains stay due for a later pass.
  const std::optional<PhysicalNetwork>& physical = state_.physical;
  if (pass->names.empty() || !physical || servers.empty()) return;

  directLookupInFlight_ = true;
  const std::int64_t epoch = directLookupEpoch_;
  const std::string interface = physical->interface;
  pass->results.resize(pass->names.size());
  const std::size_t jobs = std::min(kDirectLookupJobs, pass->names.size());
  pass->jobsLeft = jobs;
  std::shared_ptr<NetworkProbing> network = environment_.network;
  std::shared_ptr<WorkQueue> queue = queue_;
  // The results reach this object only while the engine, which owns it, exists.
  std::weak_ptr<const void> alive = host_.lifetime();
  for (std::size_t job = 0; job < jobs; ++job) {
    queue_->runOnWorker([this, pass, job, jobs, network, servers, interface, queue, alive, epoch] {
      for (std::size_t index = job; index < pass->names.size(); index += jobs) {
        std::optional<DNSLookup> lookup =
            queryInTurn(*network, pass->names[index], servers, interface);
        std::lock_guard guard(pass->lock);
        pass->results[index] = std::move(lookup);
      }
      if (pass->jobsLeft.fetch_sub(1) != 1) return;
      std::vector<std::pair<std::string, DNSLookup>> results;
      {
        std::lock_guard guard(pass->lock);
        for (std::size_t index = 0; index < pass->names.size(); ++index) {
          if (pass->results[index]) results.emplace_back(pass->names[index], *pass->results[index]);
        }
      }
      queue->post([this, alive, epoch, results = std::move(results)]() mutable {
        if (std::shared_ptr<const void> engine = alive.lock())
          finishDirectLookup(epoch, std::move(results));
      });
    });
  }
}

void DirectDomains::finishDirectLookup(std::int64_t epoch,
                                       std::vector<std::pair<std::string, DNSLookup>> results) {
  const std::optional<UUID> exitID = host_.exitID();
  directLookupInFlight_ = false;
  if (epoch == directLookupEpoch_ && exitID) {
    const std::vector<DomainName> listed = zones();
    const TimePoint now = environment_.clock();
    std::vector<std::string> notes;
    bool addressesChanged = false;
    bool anythingChanged = false;
    for (const auto& [text, lookup] : results) {
      std::optional<DomainName> name = DomainName::parse(text);
      if (!name || std::find(listed.begin(), listed.end(), *name) == listed.end()) continue;
      DomainResolution& resolution = directDomains_[*name];
      const std::vector<IPv4Address> before = resolution.addresses();
      const bool failedBefore = isFailingResolution(resolution);
      const auto statusBefore = resolution.lastStatus;
      const auto detailBefore = resolution.lastDetail;
      resolution.recordRefresh(lookup, now);
      const std::vector<IPv4Address> after = resolution.addresses();
      if (after != before) {
        addressesChanged = true;
        notes.push_back(text + " → " +
                        (after.empty() ? std::string("—") : dottedAddressList(after)));
      }
      if (!failedBefore && isFailingResolution(resolution)) {
        const bool silent =
            lookup.status == DNSLookup::Status::serverFailure || isSilentLookup(lookup.status);
        notes.push_back(text + ": " +
                        (silent ? tr("DNS физической сети не ответил")
                                : resolution.lastDetail.value_or(lookup.summary())));
      }
      if (after != before || resolution.lastStatus != statusBefore ||
          resolution.lastDetail != detailBefore)
        anythingChanged = true;
    }
    if (addressesChanged) {
      directLookupChanged_ = true;
      changes_.requestRoutes();
    }
    if (!notes.empty())
      logs_->appendConnection(*exitID, tr("Пелорин: адреса доменов: %@", joinText(notes, "; ")));
    if (anythingChanged) changes_.requestPublish();
  }
  if (directLookupPending_) {
    const bool force = *directLookupPending_;
    directLookupPending_.reset();
    resolveInParallel(force);
  }
}

std::pair<std::optional<IPv4Address>, std::optional<std::string>>
DirectDomains::resolveViaPhysicalDNS(const std::string& name) {
  const std::string trimmed(trimText(name, Trim::whitespace));
  if (trimmed.empty()) return {std::nullopt, std::nullopt};
  if (std::optional<IPv4Address> address = IPv4Address::parse(trimmed))
    return {address, std::nullopt};
  const std::optional<PhysicalNetwork>& physical = state_.physical;
  if (!physical) return {std::nullopt, tr("нет физической сети (Wi-Fi или Ethernet)")};
  const std::vector<IPv4Address> servers = directLookupServers();
  if (servers.empty()) return {std::nullopt, tr("у физической сети нет DNS")};
  DNSLookup lookup;
  for (IPv4Address server : servers) {
    lookup =
        environment_.network->queryDNS(trimmed, server, physical->interface, kPhysicalQuerySeconds);
    if (lookup.answered()) break;
  }
  switch (lookup.status) {
    case DNSLookup::Status::ok:
      if (!lookup.addresses.empty()) return {lookup.addresses.front(), std::nullopt};
      return {std::nullopt, tr("у имени %@ нет IPv4-адреса", trimmed)};
    case DNSLookup::Status::nxdomain:
      return {std::nullopt, tr("имя %@ не найдено", trimmed)};
    case DNSLookup::Status::noAddresses:
      return {std::nullopt, tr("у имени %@ нет IPv4-адреса", trimmed)};
    default:
      return {std::nullopt, tr("DNS физической сети не ответил на %@", trimmed)};
  }
}

}  // namespace pelorin
