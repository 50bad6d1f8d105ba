/*
 * Keeps in memory what an engine would otherwise do to the system: DNS forwarding and split DNS,
 * network and proxy settings, WireGuard tunnels, mask relays and power events. A test sets
 * answers, failures and hooks first, the engine then calls the same objects, and the test reads
 * back what they recorded. Most state sits behind the object's own lock_, and the getters hand out
 * copies. Handlers and hooks are copied or moved out under the lock and called after it is
 * released, so they may call back into the same object.
 */
#include "testlab/engine/fake_engine_services.h"

#include <algorithm>

#include "core/platform/dns_entry_sync.h"

namespace pelorin::testlab {

std::vector<std::optional<DNSUpstream>> FakeDNSForwarder::upstreams() const {
  std::lock_guard guard(lock_);
  return upstreams_;
}

// The lock is already released when the handler runs, as directAnswerHandler() returns a copy.
// Without a handler the answer is dropped.
void FakeDNSForwarder::deliver(const DNSDirectAnswer& answer) {
  DirectAnswerHandler handler = directAnswerHandler();
  if (handler) handler(answer);
}

bool FakeDNSForwarder::hasHandler() const {
  std::lock_guard guard(lock_);
  return static_cast<bool>(handler_);
}

DirectAnswerHandler FakeDNSForwarder::directAnswerHandler() const {
  std::lock_guard guard(lock_);
  return handler_;
}

void FakeDNSForwarder::setDirectAnswerHandler(DirectAnswerHandler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

void FakeDNSForwarder::setStartError(std::optional<std::string> error) {
  std::lock_guard guard(lock_);
  startError_ = std::move(error);
}

void FakeDNSForwarder::setSelfTest(bool passes) {
  std::lock_guard guard(lock_);
  selfTest_ = passes;
}

std::optional<DNSUpstream> FakeDNSForwarder::upstream() const {
  std::lock_guard guard(lock_);
  return upstream_;
}

DNSDirectZones FakeDNSForwarder::zones() const {
  std::lock_guard guard(lock_);
  return zones_;
}

int FakeDNSForwarder::starts() const {
  std::lock_guard guard(lock_);
  return starts_;
}

// A failing start is counted too but leaves running_ as it was, so a forwarder that has only ever
// failed keeps port 0 and fails its self-test.
std::optional<std::string> FakeDNSForwarder::start() {
  std::lock_guard guard(lock_);
  ++starts_;
  if (!startError_) running_ = true;
  return startError_;
}

void FakeDNSForwarder::setUpstream(std::optional<DNSUpstream> upstream) {
  std::lock_guard guard(lock_);
  // Recorded before the move below empties the argument. Clearing the upstream adds an empty
  // entry, so the history shows clears as well as changes.
  upstreams_.push_back(upstream);
  upstream_ = std::move(upstream);
}

void FakeDNSForwarder::setDirectZones(DNSDirectZones zones) {
  std::lock_guard guard(lock_);
  zones_ = std::move(zones);
}

bool FakeDNSForwarder::selfTest(double) {
  std::lock_guard guard(lock_);
  // Passing needs an earlier successful start as well as the test's own setting; the time argument
  // is ignored.
  return running_ && selfTest_;
}

std::uint16_t FakeDNSForwarder::boundPort() const {
  std::lock_guard guard(lock_);
  return running_ ? 53 : 0;
}

void FakeNetworkSettings::addService(const std::string& name) {
  std::lock_guard guard(lock_);
  // The names in ipv6_ are the services that exist here: services() lists them and setIPv6 refuses
  // others. Adding a name again sets it back to automatic.
  ipv6_[name] = IPv6Setting::automatic();
}

void FakeNetworkSettings::setProxyBypass(std::shared_ptr<ProxyBypassManaging> proxies) {
  std::lock_guard guard(lock_);
  proxies_ = std::move(proxies);
}

std::shared_ptr<ProxyBypassManaging> FakeNetworkSettings::proxyBypass() {
  std::lock_guard guard(lock_);
  return proxies_;
}

void FakeProxyBypass::setStatus(const std::string& service, ProxyStatus status) {
  std::lock_guard guard(lock_);
  status_[service] = status;
}

void FakeProxyBypass::setSystemProxy(bool on) {
  std::lock_guard guard(lock_);
  systemProxy_ = on;
}

std::vector<std::pair<std::string, std::vector<std::string>>> FakeProxyBypass::sets() const {
  std::lock_guard guard(lock_);
  return sets_;
}

std::vector<std::string> FakeProxyBypass::lists(const std::string& service) const {
  std::lock_guard guard(lock_);
  auto found = lists_.find(service);
  return found == lists_.end() ? std::vector<std::string>{} : found->second;
}

int FakeProxyBypass::statusReads() const {
  std::lock_guard guard(lock_);
  return statusReads_;
}

ProxyStatus FakeProxyBypass::proxyStatus(const std::string& service) {
  std::lock_guard guard(lock_);
  // Reads of unknown services count too; they get a default status.
  ++statusReads_;
  auto found = status_.find(service);
  return found == status_.end() ? ProxyStatus{} : found->second;
}

std::vector<std::string> FakeProxyBypass::bypassDomains(const std::string& service) {
  // lists() takes lock_ itself, so it is not taken here.
  return lists(service);
}

bool FakeProxyBypass::setBypassDomains(const std::string& service,
                                       const std::vector<std::string>& domains) {
  std::lock_guard guard(lock_);
  // lists_ keeps only the latest list of a service, while sets_ keeps every call in order, repeats
  // included.
  lists_[service] = domains;
  sets_.emplace_back(service, domains);
  return true;
}

bool FakeProxyBypass::systemProxy() {
  std::lock_guard guard(lock_);
  return systemProxy_;
}

void FakeNetworkSettings::onIPv6Change(std::function<void(const std::string&)> observer) {
  std::lock_guard guard(lock_);
  observer_ = std::move(observer);
}

std::optional<IPv6Setting> FakeNetworkSettings::ipv6(const std::string& service) const {
  std::lock_guard guard(lock_);
  auto found = ipv6_.find(service);
  if (found == ipv6_.end()) return std::nullopt;
  return found->second;
}

std::vector<NetworkServiceInfo> FakeNetworkSettings::services() {
  std::lock_guard guard(lock_);
  std::vector<NetworkServiceInfo> list;
  for (const auto& [name, setting] : ipv6_) list.push_back({name, name, true, true});
  return list;
}

std::optional<IPv6Setting> FakeNetworkSettings::ipv6Setting(const std::string& service) {
  return ipv6(service);
}

// Changing the setting also changes what the link holds. Say it holds A and B and
// comesBackByItself named A: off empties it, automatic brings back A alone, and putBackIPv6SetUp
// with both then reports A as cameBack and B as putBack.
bool FakeNetworkSettings::setIPv6(const std::string& service, const IPv6Setting& setting) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard guard(lock_);
    observer = observer_;
  }
  // Runs before the change, so an observer asking ipv6() still sees the old setting. It is told
  // about unknown services too, although the call then returns false.
  if (observer) observer(service);
  std::lock_guard guard(lock_);
  if (ipv6_.count(service) == 0) return false;
  // Read before the setting is overwritten: only a change from off brings addresses and routes
  // back, and one between two other settings leaves them alone.
  const bool wasOff = ipv6_[service] == IPv6Setting::off();
  ipv6_[service] = setting;
  if (setting == IPv6Setting::off()) {
    held_[service] = {};
  } else if (wasOff) {
    held_[service] = selfRestoring_[service];
  }
  return true;
}

void FakeNetworkSettings::holdSetUp(const std::string& service, IPv6LinkSetUp setUp) {
  std::lock_guard guard(lock_);
  held_[service] = std::move(setUp);
}

IPv6LinkSetUp FakeNetworkSettings::heldSetUp(const std::string& service) const {
  std::lock_guard guard(lock_);
  auto found = held_.find(service);
  return found == held_.end() ? IPv6LinkSetUp{} : found->second;
}

// Has no effect at once; it is used the next time setIPv6 takes the service from off to another
// setting.
void FakeNetworkSettings::comesBackByItself(const std::string& service, IPv6LinkSetUp setUp) {
  std::lock_guard guard(lock_);
  selfRestoring_[service] = std::move(setUp);
}

void FakeNetworkSettings::setSetUpUnreadable(bool unreadable) {
  std::lock_guard guard(lock_);
  setUpUnreadable_ = unreadable;
}

std::vector<std::string> FakeNetworkSettings::putBacks() const {
  std::lock_guard guard(lock_);
  return putBacks_;
}

std::optional<IPv6LinkSetUp> FakeNetworkSettings::ipv6SetUp(const std::string& service) {
  std::lock_guard guard(lock_);
  // An empty optional means the reading failed, whereas a service with nothing held gives an empty
  // set-up.
  if (setUpUnreadable_) return std::nullopt;
  auto found = held_.find(service);
  return found == held_.end() ? IPv6LinkSetUp{} : found->second;
}

std::vector<IPv6PutBack> FakeNetworkSettings::putBackIPv6SetUp(const std::string& service,
                                                               const IPv6LinkSetUp& setUp) {
  using Outcome = IPv6PutBack::Outcome;
  using Item = IPv6PutBack::Item;
  std::lock_guard guard(lock_);
  // A service without an entry gets an empty one here, so everything asked for is then put back.
  IPv6LinkSetUp& held = held_[service];
  std::vector<IPv6PutBack> results;
  for (const IPv6KeptAddress& address : setUp.addresses) {
    const bool back =
        std::any_of(held.addresses.begin(), held.addresses.end(),
                    [&](const IPv6KeptAddress& a) { return a.isSameAddress(address); });
    // Only what is missing is added and logged, so a second call with the same set-up logs nothing
    // and reports every item as cameBack.
    if (!back) {
      held.addresses.push_back(address);
      putBacks_.push_back(service + " " + address.description());
    }
    results.push_back(
        {back ? Outcome::cameBack : Outcome::putBack, Item::address, address.description(), {}});
  }
  // Routes follow all addresses, in the results as in putBacks_.
  for (const IPv6KeptRoute& route : setUp.routes) {
    const bool back = std::any_of(held.routes.begin(), held.routes.end(),
                                  [&](const IPv6KeptRoute& r) { return r.isSameRoute(route); });
    if (!back) {
      held.routes.push_back(route);
      putBacks_.push_back(service + " " + route.description());
    }
    results.push_back(
        {back ? Outcome::cameBack : Outcome::putBack, Item::route, route.description(), {}});
  }
  return results;
}

// Counted even when it is ignored; the process then runs on until end() is called directly.
void FakeTunnelProcess::terminate() {
  ++terminations_;
  if (!ignoreTerminate_) end(15);
}

void FakeTunnelProcess::end(std::int32_t status) {
  WireGuardDriving::ExitHandler handler;
  {
    std::lock_guard guard(lock_);
    // Makes the exit a single event: a second end(), or a terminate() after it, reports nothing.
    if (!running_) return;
    running_ = false;
    handler = std::move(onExit_);
  }
  // Called with running_ already false and the lock released, so the handler finds the process
  // ended.
  if (handler) handler(status);
}

std::optional<std::string> FakeWireGuardTunnel::interfaceName() {
  std::lock_guard guard(lock_);
  // The name is gone as soon as the process has ended, whatever the script says.
  if (!process_->isRunning()) return std::nullopt;
  return script_.interface;
}

std::optional<TunnelFailure> FakeWireGuardTunnel::configure(const WireGuardPeerConfig& peer,
                                                            const std::string&) {
  std::function<void()> onConfigure;
  {
    std::lock_guard guard(lock_);
    onConfigure = script_.onConfigure;
  }
  // The hook runs before the peer is recorded, so peers() does not show it yet. The scripted
  // failure is read afterwards.
  if (onConfigure) onConfigure();
  std::lock_guard guard(lock_);
  peers_.push_back(peer);
  return script_.configureFailure;
}

std::optional<TunnelFailure> FakeWireGuardTunnel::setAddress(IPv4Address address,
                                                             std::int64_t prefix, std::int64_t mtu,
                                                             const std::string&) {
  std::lock_guard guard(lock_);
  // Recorded even when the script makes the call fail, as configure and setLink do with theirs.
  addresses_.emplace_back(address, prefix, mtu);
  return script_.addressFailure;
}

std::optional<TunnelFailure> FakeWireGuardTunnel::setLink(std::int64_t mtu, const std::string&) {
  std::lock_guard guard(lock_);
  links_.push_back(mtu);
  return script_.linkFailure;
}

std::optional<WireGuardUAPI::Response> FakeWireGuardTunnel::peerState(const std::string&) {
  std::lock_guard guard(lock_);
  // No peers in the script means no answer at all; an empty list would be an answer without peers.
  if (!script_.peers) return std::nullopt;
  return WireGuardUAPI::Response{0, *script_.peers};
}

// Replaces all scripted peers by a single one. Without a time the tunnel still answers, with a
// peer that has no handshake.
void FakeWireGuardTunnel::setHandshake(std::optional<TimePoint> time) {
  std::lock_guard guard(lock_);
  WireGuardUAPI::PeerState peer;
  peer.lastHandshake = time;
  script_.peers = std::vector<WireGuardUAPI::PeerState>{peer};
}

void FakeWireGuardTunnel::setInterface(std::optional<std::string> interface) {
  std::lock_guard guard(lock_);
  script_.interface = std::move(interface);
}

std::vector<WireGuardPeerConfig> FakeWireGuardTunnel::peers() const {
  std::lock_guard guard(lock_);
  return peers_;
}

std::vector<std::tuple<IPv4Address, std::int64_t, std::int64_t>> FakeWireGuardTunnel::addresses()
    const {
  std::lock_guard guard(lock_);
  return addresses_;
}

std::vector<std::int64_t> FakeWireGuardTunnel::links() const {
  std::lock_guard guard(lock_);
  return links_;
}

std::string FakeWireGuardDriver::backendName() const {
  std::lock_guard guard(lock_);
  return backendName_;
}

std::shared_ptr<WireGuardTunnel> FakeWireGuardDriver::start(const UUID&, LineHandler onLine,
                                                            ExitHandler onExit) {
  std::function<void()> onStart;
  {
    std::lock_guard guard(lock_);
    onStart = onStart_;
  }
  // Runs before the start is counted or its outcome decided, so the hook can still call failStarts
  // or setScript for this very start.
  if (onStart) onStart();
  std::lock_guard guard(lock_);
  ++starts_;
  // The failed start has been counted, but tunnels_ and the last line handler stay those of the
  // previous start.
  if (startFailure_) throw WireGuardStartError(*startFailure_);
  // Each start gets its own number: the first 4001, the second 4002, even if the first one failed.
  auto process = std::make_shared<FakeTunnelProcess>(4000 + starts_, std::move(onExit));
  auto tunnel = std::make_shared<FakeWireGuardTunnel>(process, script_);
  tunnels_.push_back(tunnel);
  lastLineHandler_ = std::move(onLine);
  return tunnel;
}

void FakeWireGuardDriver::failStarts(std::optional<std::string> description) {
  std::lock_guard guard(lock_);
  startFailure_ = std::move(description);
}

void FakeWireGuardDriver::setOnStart(std::function<void()> onStart) {
  std::lock_guard guard(lock_);
  onStart_ = std::move(onStart);
}

void FakeWireGuardDriver::setScript(FakeTunnelScript script) {
  std::lock_guard guard(lock_);
  script_ = std::move(script);
}

void FakeWireGuardDriver::setBackendName(std::string name) {
  std::lock_guard guard(lock_);
  backendName_ = std::move(name);
}

std::vector<std::shared_ptr<FakeWireGuardTunnel>> FakeWireGuardDriver::tunnels() const {
  std::lock_guard guard(lock_);
  return tunnels_;
}

std::shared_ptr<FakeWireGuardTunnel> FakeWireGuardDriver::last() const {
  std::lock_guard guard(lock_);
  return tunnels_.empty() ? nullptr : tunnels_.back();
}

int FakeWireGuardDriver::starts() const {
  std::lock_guard guard(lock_);
  return starts_;
}

// Reaches the line handler of the latest successful start only; before the first one the line is
// dropped.
void FakeWireGuardDriver::emitLine(const std::string& line) {
  LineHandler handler;
  {
    std::lock_guard guard(lock_);
    handler = lastLineHandler_;
  }
  if (handler) handler(line);
}

bool FakeMaskRelay::start(IPv4Address, std::uint16_t port,
                          const std::optional<std::string>& interface) {
  // A refused start changes nothing, so localPort() stays empty on a relay that never ran.
  if (!startsOK_) return false;
  outward_ = interface;
  serverPort_ = port;
  running_ = true;
  return true;
}

std::optional<std::uint16_t> FakeMaskRelay::localPort() const {
  if (!running_) return std::nullopt;
  return 40123;
}

bool FakeMaskRelay::setServerKey(const std::string& key) {
  // Only an empty key is refused; the key itself is neither examined further nor kept.
  return !key.empty();
}

MaskFactory FakeMaskFactory::factory() {
  // The returned function holds a pointer to this factory, which must outlive it. startsOK_ is
  // read each time a relay is made, not when factory() is called.
  return [this] {
    auto relay = std::make_shared<FakeMaskRelay>(startsOK_);
    std::lock_guard guard(lock_);
    made_.push_back(relay);
    return relay;
  };
}

std::vector<std::shared_ptr<FakeMaskRelay>> FakeMaskFactory::made() const {
  std::lock_guard guard(lock_);
  return made_;
}

SplitDNSState FakeDNS::state(const DomainName& domain) {
  std::lock_guard guard(lock_);
  auto found = entries_.find(domain);
  if (found == entries_.end()) return SplitDNSState::absent();
  // Every entry present counts as ours, with the owner it was written with; there is no foreign
  // state here.
  return SplitDNSState::ours(found->second.owner, found->second.nameservers);
}

std::optional<std::string> FakeDNS::apply(const SplitDNSEntry& entry) {
  std::lock_guard guard(lock_);
  // A second entry for the same domain replaces the first. This succeeds even while a reason for
  // being unavailable is set.
  entries_.insert_or_assign(entry.domain, entry);
  return std::nullopt;
}

void FakeDNS::remove(const DomainName& domain) {
  std::lock_guard guard(lock_);
  // Every request is noted, also for a domain without an entry. While unavailable the entry itself
  // stays, so a removal can be seen to be asked for and not done.
  removals_.push_back(domain);
  if (!unavailable_) entries_.erase(domain);
}

std::optional<std::string> FakeDNS::unavailableReason() {
  std::lock_guard guard(lock_);
  return unavailable_;
}

void FakeDNS::setUnavailable(std::optional<std::string> reason) {
  std::lock_guard guard(lock_);
  unavailable_ = std::move(reason);
}

void FakeDNS::holdReadingsForPass(bool held) {
  std::lock_guard guard(lock_);
  // A depth rather than a flag, so holds may nest: two holds and one release leave 1.
  held_ += held ? 1 : -1;
}

int FakeDNS::heldDepth() const {
  std::lock_guard guard(lock_);
  return held_;
}

void FakeDNS::readAhead() {
  std::lock_guard guard(lock_);
  // Notes how deep the hold was at this moment, which shows whether the reading happened inside a
  // pass.
  readsAhead_.push_back(held_);
}

std::vector<int> FakeDNS::readsAhead() const {
  std::lock_guard guard(lock_);
  return readsAhead_;
}

void FakeDNS::holdCacheFlushes(bool held) {
  std::function<void()> onLetGo;
  {
    std::lock_guard guard(lock_);
    if (held) {
      ++flushesHeld_;
      return;
    }
    // Only the last release goes on to the callback: from depth 2 the first one stops here at 1,
    // the second reaches 0 and calls it. A release without a hold is ignored and does not take the
    // depth below 0.
    if (flushesHeld_ == 0 || --flushesHeld_ > 0) return;
    onLetGo = onFlushesLetGo_;
  }
  if (onLetGo) onLetGo();
}

int FakeDNS::flushesHeldDepth() const {
  std::lock_guard guard(lock_);
  return flushesHeld_;
}

void FakeDNS::setOnFlushesLetGo(std::function<void()> onLetGo) {
  std::lock_guard guard(lock_);
  onFlushesLetGo_ = std::move(onLetGo);
}

std::vector<DomainName> FakeDNS::removals() const {
  std::lock_guard guard(lock_);
  return removals_;
}

std::vector<DomainName> FakeDNS::entries() {
  std::lock_guard guard(lock_);
  std::vector<DomainName> domains;
  for (const auto& [domain, entry] : entries_) domains.push_back(domain);
  return domains;
}

bool FakeDNS::isApplied(const SplitDNSEntry& entry, const SplitDNSState& state) {
  // The domain is not compared, so the state has to be the one read for this entry's domain.
  return state.kind == SplitDNSState::Kind::ours && state.owner == entry.owner &&
         state.nameservers == entry.nameservers;
}

void FakePowerEvents::start(Handler onPowerEvent, Handler onNetworkChange) {
  std::lock_guard guard(lock_);
  onPower_ = std::move(onPowerEvent);
  onNetworkChange_ = std::move(onNetworkChange);
}

void FakePowerEvents::stop() {
  std::lock_guard guard(lock_);
  // With the handlers gone, a later firePower or fireNetworkChange does nothing.
  onPower_ = nullptr;
  onNetworkChange_ = nullptr;
}

void FakePowerEvents::firePower() {
  Handler handler;
  {
    std::lock_guard guard(lock_);
    handler = onPower_;
  }
  if (handler) handler();
}

void FakePowerEvents::fireNetworkChange() {
  Handler handler;
  {
    std::lock_guard guard(lock_);
    handler = onNetworkChange_;
  }
  if (handler) handler();
}

bool FakePowerEvents::started() const {
  std::lock_guard guard(lock_);
  // One handler is enough to count as started; a start given two empty ones looks the same as
  // none.
  return static_cast<bool>(onPower_) || static_cast<bool>(onNetworkChange_);
}

DNSForwarderStats FakeDNSForwarder::stats() const {
  std::lock_guard guard(lock_);
  return stats_;
}

std::vector<DNSForwarderEvent> FakeDNSForwarder::takeEvents() {
  std::lock_guard guard(lock_);
  // Leaves the list empty, so each event is handed out once.
  return std::exchange(events_, {});
}

void FakeDNSForwarder::note(const DNSForwarderEvent& event) {
  std::lock_guard guard(lock_);
  events_.push_back(event);
}

void FakeDNSForwarder::setStats(const DNSForwarderStats& stats) {
  std::lock_guard guard(lock_);
  stats_ = stats;
}

std::map<DomainName, SplitDNSEntry> FakeDNS::written() const {
  std::lock_guard guard(lock_);
  return entries_;
}

// Entries go first, then the exit's scope, each only if the options ask for it; a part not asked
// for keeps its default in the report. No lock is held here, because the methods used on this
// object take it themselves.
DNSReport FakeDNS::set(const DNSPlan& plan, const DNSSetOptions& options) {
  DNSReport report;
  if (options.entries) setDNSEntries(*this, plan.entries, options, report);
  if (options.exitScope) report.exit = setExitScope(plan.exitScope, options.checkExitScope);
  return report;
}

// Three cases: a scope with a link is applied, one without a link is only prepared, and no scope
// restores what was there before.
DNSExitResult FakeDNS::setExitScope(const std::optional<DNSExitScope>& scope, bool check) {
  DNSExitResult result;
  if (scope && scope->link) {
    result.kind = DNSExitResult::Kind::applied;
    const std::string& link = *scope->link;
    if (check) {
      std::lock_guard guard(lock_);
      // Already in place means nothing to do: the hook does not run and no call is recorded.
      // Otherwise the warning is set and the scope is applied below all the same, also on the very
      // first apply.
      if (exitApplied_ && exitApplied_->first == scope->servers && exitApplied_->second == link)
        return result;
      result.warning = std::string("DNS scope missing on ") + link;
    }
    std::function<void()> onApply;
    {
      std::lock_guard guard(lock_);
      onApply = onExitApply_;
    }
    // Runs before anything is recorded, so exitScopeApplied() still tells the earlier state to the
    // hook.
    if (onApply) onApply();
    std::lock_guard guard(lock_);
    std::string text = "DNS " + link + ":";
    for (IPv4Address server : scope->servers) text += " " + server.description();
    exitCalls_.push_back("apply " + text);
    if (exitApplied_ && exitApplied_->first == scope->servers && exitApplied_->second == link)
      return result;
    exitApplied_.emplace(scope->servers, link);
    result.lines.push_back(text);
    return result;
  }
  std::lock_guard guard(lock_);
  // Preparing leaves an applied scope in place; only the call is noted.
  if (scope) {
    result.kind = DNSExitResult::Kind::prepared;
    exitCalls_.push_back("prepare");
    return result;
  }
  exitCalls_.push_back("restore");
  // The request has been recorded by now, but with nothing applied the result keeps its default
  // kind and has no lines.
  if (!exitApplied_) return result;
  exitApplied_.reset();
  result.kind = DNSExitResult::Kind::restored;
  result.lines.push_back("DNS scope removed");
  return result;
}

bool FakeDNS::scopesExit() const {
  std::lock_guard guard(lock_);
  return scopesExit_;
}

std::optional<std::string> FakeDNS::exitScopeUnavailableReason() {
  std::lock_guard guard(lock_);
  return exitReason_;
}

bool FakeDNS::exitScopeApplied() {
  std::lock_guard guard(lock_);
  return exitApplied_.has_value();
}

void FakeDNS::setScopesExit(bool scopes) {
  std::lock_guard guard(lock_);
  // Changes only what scopesExit() answers; setExitScope does not consult it, nor the unavailable
  // reason.
  scopesExit_ = scopes;
}

void FakeDNS::setExitScopeUnavailableReason(std::optional<std::string> reason) {
  std::lock_guard guard(lock_);
  exitReason_ = std::move(reason);
}

std::vector<std::string> FakeDNS::exitScopeCalls() const {
  std::lock_guard guard(lock_);
  return exitCalls_;
}

void FakeDNS::setOnExitScopeApply(std::function<void()> onApply) {
  std::lock_guard guard(lock_);
  // Stays set for every later apply until it is replaced; an empty function turns it off.
  onExitApply_ = std::move(onApply);
}

}  // namespace pelorin::testlab
