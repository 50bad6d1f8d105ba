/*
 * Answers the core's platform calls from memory, so an engine test can set up a situation, run the
 * engine and read back what it asked for. The route fake keeps one table, which single and batch
 * calls change through the same two helpers, and these expect `lock_` to be held already. A result
 * registered for a spec is looked up before the table changes, so a chosen failure leaves the
 * routes alone. Observers and other test callbacks are copied out under the lock and run without
 * it, so they may call the fake again.
 */
#include "testlab/engine/fake_platform_services.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace pelorin::testlab {

namespace {

// Finds the first result registered for the spec, or null when there is none; of two for one spec
// the earlier wins until `clearFailures`. The pointer leads into the vector, so callers copy the
// result while they still hold the lock.
const RouteOperationResult* injected(
    const std::vector<std::pair<RouteSpec, RouteOperationResult>>& failures,
    const RouteSpec& spec) {
  for (const auto& [failing, result] : failures) {
    if (failing == spec) return &result;
  }
  return nullptr;
}

}  // namespace

RoutingTable FakeRouteManager::routingTable() {
  std::unique_lock guard(lock_);
  ++calls_.tableReads;
  // Copied before the wait: with two routes now and a third added while the read is held, the
  // answer still has two.
  RoutingTable table = table_;
  if (holdNextRead_) {
    // The table as it was when the read began, handed over once released.
    holdNextRead_ = false;
    readHeld_ = true;
    // Waiting lets go of `lock_`, so other threads can change routes and `releaseTableRead` can
    // get in. The condition keeps a spurious wake-up from ending the hold early.
    readReleased_.wait(guard, [&] { return !readHeld_; });
  }
  return table;
}

void FakeRouteManager::holdNextTableRead() {
  std::lock_guard guard(lock_);
  holdNextRead_ = true;
}

void FakeRouteManager::releaseTableRead() {
  {
    std::lock_guard guard(lock_);
    // Drops a hold that no read has taken up yet, so a release that comes first lets the next read
    // pass without waiting.
    holdNextRead_ = false;
    readHeld_ = false;
  }
  readReleased_.notify_all();
}

bool FakeRouteManager::tableReadHeld() const {
  std::lock_guard guard(lock_);
  return readHeld_;
}

std::optional<RouteLookup> FakeRouteManager::lookup(IPv4Address destination) {
  std::lock_guard guard(lock_);
  return table_.lookup(destination);
}

// The caller holds `lock_`, which is not recursive. Single adds, batch adds and the exit block all
// come through here, so they share the injected failures, the duplicate rule and the order of the
// table.
RouteOperationResult FakeRouteManager::addLocked(const RouteSpec& spec) {
  if (const RouteOperationResult* result = injected(addFailures_, spec)) return *result;
  // On an exit half a block and a route of another kind stand side by
  // side, the block behind (later in the table).
  const bool half =
      spec.destination == IPv4Network::lowerHalf || spec.destination == IPv4Network::upperHalf;
  const bool block = spec.target.kind() == RouteSpec::Target::Kind::reject;
  // With a block on `lowerHalf` in the table, a second block there answers `exists`, while a
  // tunnel route for `lowerHalf` is let in beside it. Away from the halves the destination alone
  // decides, whatever the kind.
  const auto sameSort = [&](const KernelRoute& route) {
    return route.destination == spec.destination &&
           (!half || (route.kind == KernelRoute::Kind::reject) == block);
  };
  if (std::any_of(table_.entries.begin(), table_.entries.end(), sameSort))
    return RouteOperationResult::exists();
  ++changes_;
  // A block goes to the end of the table. Another route goes right before the block on its own
  // destination, so it stands in front even when the block came first; without such a block it
  // goes to the end too.
  auto behind = table_.entries.end();
  if (!block) {
    behind = std::find_if(table_.entries.begin(), table_.entries.end(), [&](const KernelRoute& r) {
      return r.destination == spec.destination && r.kind == KernelRoute::Kind::reject;
    });
  }
  table_.entries.insert(behind, KernelRoute::of(spec));
  return RouteOperationResult::ok();
}

RouteOperationResult FakeRouteManager::deleteLocked(const RouteSpec& spec) {
  // Noted before the outcome is known, so `deletions` also lists deletes that failed or found
  // nothing.
  deletions_.push_back(spec);
  if (const RouteOperationResult* result = injected(deleteFailures_, spec)) return *result;
  if (!table_.contains(spec)) return RouteOperationResult::notFound();
  ++changes_;
  // Each route is tried as a table of its own, so what is erased is matched by the same `contains`
  // that found the spec above. One delete counts as one change, even if several routes match.
  std::erase_if(table_.entries,
                [&](const KernelRoute& route) { return RoutingTable{{route}}.contains(spec); });
  return RouteOperationResult::ok();
}

RouteOperationResult FakeRouteManager::add(const RouteSpec& spec) {
  std::lock_guard guard(lock_);
  ++calls_.adds;
  return addLocked(spec);
}

void FakeRouteManager::blockExitAtOnce() {
  std::function<void()> observe;
  {
    std::lock_guard guard(lock_);
    // Copied out and called without the lock, because the observer may well read the table or the
    // counters, and `lock_` cannot be taken twice by one thread.
    observe = observeImmediateBlock_;
  }
  if (observe) observe();
  std::lock_guard guard(lock_);
  ++calls_.immediateBlocks;
  for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf}) {
    const RouteSpec block{half, RouteSpec::Target::reject()};
    // A half that is already blocked is left as it is, so calling this twice adds no second block
    // and no change. The count of immediate blocks still grows.
    if (!table_.contains(block)) addLocked(block);
  }
  ipv6Blocked_ = true;
}

// Lets only IPv6 go: the blocks on the two halves stay in the table until `liftExitBlock` or a
// delete takes them out. The flag is atomic, so no lock is needed.
void FakeRouteManager::keepExitBlock() {
  ipv6Blocked_ = false;
}

void FakeRouteManager::liftExitBlock() {
  std::lock_guard guard(lock_);
  ++calls_.exitBlockLifts;
  for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf}) {
    const RouteSpec block{half, RouteSpec::Target::reject()};
    // A half without a block is passed over, so lifting twice changes nothing more. The erase goes
    // round `deleteLocked`, so failures set with `failDelete` do not apply and `deletions` does
    // not list it.
    if (!table_.contains(block)) continue;
    ++changes_;
    std::erase_if(table_.entries,
                  [&](const KernelRoute& route) { return RoutingTable{{route}}.contains(block); });
  }
  ipv6Blocked_ = false;
}

void FakeRouteManager::onImmediateBlock(std::function<void()> observe) {
  std::lock_guard guard(lock_);
  observeImmediateBlock_ = std::move(observe);
}

RouteOperationResult FakeRouteManager::deleteRoute(const RouteSpec& spec) {
  std::lock_guard guard(lock_);
  ++calls_.deletes;
  return deleteLocked(spec);
}

RouteOperationResult FakeRouteManager::replace(const RouteSpec& spec,
                                               const std::vector<KernelRoute>& occupants) {
  std::lock_guard guard(lock_);
  ++calls_.replaces;
  if (const RouteOperationResult* result = injected(replaceFailures_, spec)) return *result;
  ++changes_;
  // Only routes equal to one of the occupants go; another route to the same destination stays.
  // Occupants no longer in the table are no error, and the new route is added without a check for
  // duplicates.
  std::erase_if(table_.entries, [&](const KernelRoute& route) {
    return std::find(occupants.begin(), occupants.end(), route) != occupants.end();
  });
  table_.entries.push_back(KernelRoute::of(spec));
  return RouteOperationResult::ok();
}

std::optional<std::vector<RouteOperationResult>> FakeRouteManager::addBatch(
    const std::vector<RouteSpec>& specs) {
  std::lock_guard guard(lock_);
  ++calls_.addBatches;
  if (batchAnswer_ == BatchAnswer::none) return std::nullopt;
  // Three specs give two `ok` results with the table untouched. The empty case is split off
  // because the size is unsigned, and one less than zero would wrap to a huge count.
  if (batchAnswer_ == BatchAnswer::oneShort) {
    return std::vector<RouteOperationResult>(specs.empty() ? 0 : specs.size() - 1,
                                             RouteOperationResult::ok());
  }
  std::vector<RouteOperationResult> results;
  // The specs are worked through in order under one lock, so each sees the routes added before it:
  // the same spec twice gives `ok` and then `exists`.
  for (const RouteSpec& spec : specs) results.push_back(addLocked(spec));
  return results;
}

std::optional<std::vector<RouteOperationResult>> FakeRouteManager::deleteBatch(
    const std::vector<RouteSpec>& specs) {
  std::lock_guard guard(lock_);
  ++calls_.deleteBatches;
  if (batchAnswer_ == BatchAnswer::none) return std::nullopt;
  if (batchAnswer_ == BatchAnswer::oneShort) {
    return std::vector<RouteOperationResult>(specs.empty() ? 0 : specs.size() - 1,
                                             RouteOperationResult::ok());
  }
  std::vector<RouteOperationResult> results;
  for (const RouteSpec& spec : specs) results.push_back(deleteLocked(spec));
  return results;
}

// Puts the route in as it is, with no duplicate check, no injected failure and no change counted,
// so `changeCount` tells only what was asked through the managing calls.
void FakeRouteManager::seed(const KernelRoute& route) {
  std::lock_guard guard(lock_);
  table_.entries.push_back(route);
}

void FakeRouteManager::seed(const RouteSpec& spec) {
  // Takes no lock itself, since the other overload does and a second lock on the same thread would
  // hang.
  seed(KernelRoute::of(spec));
}

// Matches routes as a delete does, but leaves `deletions`, the call counts and `changeCount`
// alone, so a test can tell a lost route from one the engine removed.
void FakeRouteManager::vanish(const RouteSpec& spec) {
  std::lock_guard guard(lock_);
  std::erase_if(table_.entries,
                [&](const KernelRoute& route) { return RoutingTable{{route}}.contains(spec); });
}

void FakeRouteManager::failAdd(const RouteSpec& spec, RouteOperationResult result) {
  std::lock_guard guard(lock_);
  addFailures_.emplace_back(spec, std::move(result));
}

void FakeRouteManager::failDelete(const RouteSpec& spec, RouteOperationResult result) {
  std::lock_guard guard(lock_);
  deleteFailures_.emplace_back(spec, std::move(result));
}

void FakeRouteManager::failReplace(const RouteSpec& spec, RouteOperationResult result) {
  std::lock_guard guard(lock_);
  replaceFailures_.emplace_back(spec, std::move(result));
}

void FakeRouteManager::clearFailures() {
  std::lock_guard guard(lock_);
  addFailures_.clear();
  deleteFailures_.clear();
  replaceFailures_.clear();
}

std::vector<RouteSpec> FakeRouteManager::deletions() const {
  std::lock_guard guard(lock_);
  return deletions_;
}

FakeRouteManager::Calls FakeRouteManager::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

void FakeNetworkProbe::setPhysical(std::optional<PhysicalNetwork> network) {
  std::lock_guard guard(lock_);
  physical_ = std::move(network);
}

std::optional<PhysicalNetwork> FakeNetworkProbe::physicalNetwork() {
  ++calls_;
  std::lock_guard guard(lock_);
  return physical_;
}

void FakeNetworkProbe::setServersLater(std::function<void()> meanwhile) {
  std::lock_guard guard(lock_);
  serversLater_ = std::move(meanwhile);
}

void FakeNetworkProbe::setReadingThrows(std::optional<std::string> what) {
  std::lock_guard guard(lock_);
  readingThrows_ = std::move(what);
}

void FakeNetworkProbe::onReading(std::function<void()> observer) {
  std::lock_guard guard(lock_);
  onReading_ = std::move(observer);
}

// Runs in a fixed order: the observer, then the chosen exception, then the early network without
// servers, then `meanwhile`, and last the whole network. Without `meanwhile` or a physical network
// `early` is never called.
std::optional<PhysicalNetwork> FakeNetworkProbe::physicalNetworkRoutingFirst(
    const std::function<void(const PhysicalNetwork&)>& early) {
  std::function<void()> observer;
  {
    std::lock_guard guard(lock_);
    observer = onReading_;
  }
  if (observer) observer();
  std::function<void()> meanwhile;
  std::optional<PhysicalNetwork> whole;
  {
    std::lock_guard guard(lock_);
    // Checked after the observer has run, so an observer can still set or clear the exception for
    // this very reading.
    if (readingThrows_) throw std::runtime_error(*readingThrows_);
    meanwhile = serversLater_;
    whole = physical_;
  }
  if (!meanwhile || !whole) return physicalNetwork();
  PhysicalNetwork routing = *whole;
  // Only the copy loses its servers; `physical_` keeps them for the final answer.
  routing.dnsServers.clear();
  routing.dhcpDNSServers.clear();
  early(routing);
  meanwhile();
  // Read anew rather than answered from `whole`, so a network that `meanwhile` sets with
  // `setPhysical` shows in the answer.
  return physicalNetwork();
}

std::optional<std::vector<IPv4Address>> FakeNetworkProbe::interfaceAddresses(
    const std::string& interface) {
  ++calls_;
  std::lock_guard guard(lock_);
  auto found = interfaceAddresses_.find(interface);
  // An interface that was never set answers nothing, which differs from one set with an empty
  // list.
  if (found == interfaceAddresses_.end()) return std::nullopt;
  return found->second;
}

std::optional<InterfaceTraffic> FakeNetworkProbe::packetCounters(const std::string&) {
  ++calls_;
  return std::nullopt;
}

DNSLookup FakeNetworkProbe::queryDNS(const std::string& name, IPv4Address server,
                                     const std::string&, double) {
  ++calls_;
  DNSLookup lookup;
  lookup.name = name;
  lookup.server = server;
  std::lock_guard guard(lock_);
  dnsAsked_.push_back(server);
  auto found = names_.find(name);
  // An answer set for the server goes before the names, and carries a status but no addresses,
  // even for `ok`. Otherwise an unknown name times out, a name with an empty list is `nxdomain`,
  // and a name with addresses is `ok`.
  if (auto answer = dnsAnswers_.find(server); answer != dnsAnswers_.end()) {
    lookup.status = answer->second;
  } else if (found == names_.end()) {
    lookup.status = DNSLookup::Status::timeout;
  } else if (found->second.empty()) {
    lookup.status = DNSLookup::Status::nxdomain;
  } else {
    lookup.status = DNSLookup::Status::ok;
    lookup.addresses = found->second;
  }
  return lookup;
}

void FakeNetworkProbe::setDNSAnswer(IPv4Address server, DNSLookup::Status status) {
  std::lock_guard guard(lock_);
  dnsAnswers_[server] = status;
}

std::vector<IPv4Address> FakeNetworkProbe::dnsServersAsked() const {
  std::lock_guard guard(lock_);
  return dnsAsked_;
}

std::optional<double> FakeNetworkProbe::ping(IPv4Address address,
                                             const std::optional<std::string>& interface) {
  ++calls_;
  std::lock_guard guard(lock_);
  pings_.emplace_back(address, interface.value_or(""));
  return pingReply_;
}

void FakeNetworkProbe::setPingReply(std::optional<double> milliseconds) {
  std::lock_guard guard(lock_);
  pingReply_ = milliseconds;
}

std::vector<std::pair<IPv4Address, std::string>> FakeNetworkProbe::pings() const {
  std::lock_guard guard(lock_);
  return pings_;
}

bool FakeNetworkProbe::pingWithLimit(IPv4Address address, int size, const std::string& interface,
                                     double) {
  ++calls_;
  Echo echo;
  {
    std::lock_guard guard(lock_);
    echoes_.emplace_back(address, size, interface);
    // The request is noted first, then the callback is copied so that it runs unlocked. With no
    // callback set, the echo counts as lost.
    echo = echo_;
  }
  return echo && echo(address, size, interface);
}

bool FakeNetworkProbe::tcpProbe(IPv4Address, std::uint16_t, const std::string&, double) {
  ++calls_;
  return false;
}

std::optional<IPv4Address> FakeNetworkProbe::externalAddress(const std::string&,
                                                             const std::vector<IPv4Address>&) {
  ++calls_;
  ++externalLookups_;
  std::lock_guard guard(lock_);
  return external_;
}

bool FakeNetworkProbe::isPhysicalInterface(const std::string& interface) {
  ++calls_;
  std::lock_guard guard(lock_);
  return physical_ && physical_->interface == interface;
}

// Must not hold `lock_`, because `isPhysicalInterface` takes it for the routes that get that far.
// Each of those checks also adds one to `calls`.
std::vector<KernelRoute> FakeNetworkProbe::foreignVPNRoutes(const RoutingTable& table,
                                                            const std::set<std::string>& own) {
  ++calls_;
  std::vector<KernelRoute> routes;
  for (const KernelRoute& route : table.entries) {
    const IPv4Network& destination = route.destination;
    const bool wide = destination.prefixLength() == 0 || destination == IPv4Network::lowerHalf ||
                      destination == IPv4Network::upperHalf;
    if (!wide || route.isScoped || route.kind == KernelRoute::Kind::reject ||
        route.interface.empty() || route.interface == "lo" || own.count(route.interface) != 0 ||
        isPhysicalInterface(route.interface))
      continue;
    routes.push_back(route);
  }
  return routes;
}

void FakeNetworkProbe::setInterfaceAddresses(const std::string& interface,
                                             std::vector<IPv4Address> addresses) {
  std::lock_guard guard(lock_);
  interfaceAddresses_[interface] = std::move(addresses);
}

void FakeNetworkProbe::setEcho(Echo echo) {
  std::lock_guard guard(lock_);
  echo_ = std::move(echo);
}

void FakeNetworkProbe::setExternalAddress(std::optional<IPv4Address> address) {
  std::lock_guard guard(lock_);
  external_ = address;
}

void FakeNetworkProbe::setName(const std::string& name, std::vector<IPv4Address> addresses) {
  std::lock_guard guard(lock_);
  names_[name] = std::move(addresses);
}

std::vector<std::tuple<IPv4Address, int, std::string>> FakeNetworkProbe::echoes() const {
  std::lock_guard guard(lock_);
  return echoes_;
}

// Counted even when the process ignores the request or has already ended, so tests can see
// repeated requests.
void FakeManagedProcess::terminate() {
  ++terminations_;
  if (behaviour_ == Behaviour::endsWhenAsked) running_ = false;
}

void FakeManagedProcess::kill() {
  ++kills_;
  // Ends a process that ignored `terminate` as well; only `survivesKill` keeps running.
  if (behaviour_ != Behaviour::survivesKill) running_ = false;
}

void FakeRouteManager::keepProtection(std::vector<std::string> texts) {
  std::lock_guard guard(lock_);
  leftoverTexts_ = std::move(texts);
  protectionKept_ = true;
}

std::vector<std::string> FakeRouteManager::removeLeftovers(const std::vector<RouteSpec>& keep) {
  std::lock_guard guard(lock_);
  // Noted on every call, also when no protection was kept, so the list shows how often the removal
  // was asked for.
  leftoverRemovals_.push_back(keep);
  protectionKept_ = false;
  // Hands the texts over and leaves an empty list, so a second call answers none unless
  // `keepProtection` runs again.
  return std::exchange(leftoverTexts_, {});
}

std::vector<std::vector<RouteSpec>> FakeRouteManager::leftoverRemovals() const {
  std::lock_guard guard(lock_);
  return leftoverRemovals_;
}

LeftoverEnding ScriptedProcessInspector::endLeftover(std::int32_t processIdentifier,
                                                     const std::vector<std::string>& programs,
                                                     std::optional<std::uint64_t> started) {
  std::lock_guard guard(lock_);
  // Noted before the table is looked up, so ids without a scripted ending are listed too.
  asked_.push_back({processIdentifier, programs, started});
  auto found = endings_.find(processIdentifier);
  return found == endings_.end() ? LeftoverEnding{} : found->second;
}

std::vector<ScriptedProcessInspector::Asked> ScriptedProcessInspector::asked() const {
  std::lock_guard guard(lock_);
  return asked_;
}

}  // namespace pelorin::testlab
