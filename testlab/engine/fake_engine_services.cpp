#include "testlab/engine/fake_engine_services.h"

namespace pelorin::testlab {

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

SplitDNSState FakeSplitDNS::state(const DomainName& domain) {
  std::lock_guard guard(lock_);
  auto found = entries_.find(domain);
  if (found == entries_.end()) return SplitDNSState::absent();
  return SplitDNSState::ours(found->second.owner, found->second.nameservers);
}

std::optional<std::string> FakeSplitDNS::apply(const SplitDNSEntry& entry) {
  std::lock_guard guard(lock_);
  entries_.insert_or_assign(entry.domain, entry);
  return std::nullopt;
}

void FakeSplitDNS::remove(const DomainName& domain) {
  std::lock_guard guard(lock_);
  entries_.erase(domain);
}

std::vector<DomainName> FakeSplitDNS::entries() {
  std::lock_guard guard(lock_);
  std::vector<DomainName> domains;
  for (const auto& [domain, entry] : entries_) domains.push_back(domain);
  return domains;
}

bool FakeSplitDNS::isApplied(const SplitDNSEntry& entry, const SplitDNSState& state) {
  return state.kind == SplitDNSState::Kind::ours && state.owner == entry.owner &&
         state.nameservers == entry.nameservers;
}

LaunchRequest FakeFortiBackend::launchRequest(const InternalProfile&, const std::string&,
                                              IPv4Address gateway) const {
  LaunchRequest request;
  request.executable = "/nonexistent/openfortivpn";
  request.arguments = {"--gateway-ip=" + gateway.description()};
  return request;
}

void FakePowerEvents::start(Handler onPowerEvent, Handler onNetworkChange) {
  std::lock_guard guard(lock_);
  onPower_ = std::move(onPowerEvent);
  onNetworkChange_ = std::move(onNetworkChange);
}

void FakePowerEvents::stop() {
  std::lock_guard guard(lock_);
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
  return static_cast<bool>(onPower_) || static_cast<bool>(onNetworkChange_);
}

}  // namespace pelorin::testlab
