/*
 * Gathers requests as marks and hands them to the appliers in a fixed order. An apply clears its
 * mark before it calls the applier, so a request made from inside that applier stays pending for a
 * later step or round. DNS asked for at once still runs the pending routes first.
 */
#include "core/engine/system_changes.h"

#include <utility>

namespace pelorin {

SystemChanges::SystemChanges(Appliers appliers) : appliers_(std::move(appliers)) {}

void SystemChanges::requestRoutes(VerifyChoice shouldVerify) {
  routesAsked_ = true;
  if (shouldVerify) verifyChoices_.push_back(std::move(shouldVerify));
}

void SystemChanges::requestDNS() {
  dnsAsked_ = true;
}

void SystemChanges::requestProxy(bool force) {
  // Force sticks: asks of false, true, false leave true. An empty optional means that no one
  // asked.
  proxyForce_ = proxyForce_.value_or(false) || force;
}

void SystemChanges::requestPublish() {
  publishAsked_ = true;
}

SystemChanges::VerifyChoice SystemChanges::takeVerifyChoice(const VerifyChoice& also) {
  std::vector<VerifyChoice> choices = std::exchange(verifyChoices_, {});
  routesAsked_ = false;
  if (also) choices.push_back(also);
  if (choices.empty()) return nullptr;
  if (choices.size() == 1) return choices.front();
  return [choices = std::move(choices)](const RoutePurpose& purpose) {
    for (const VerifyChoice& choice : choices)
      if (choice(purpose)) return true;
    return false;
  };
}

ReconcileReport SystemChanges::applyRoutesNow(const std::optional<RoutingTable>& table,
                                              const VerifyChoice& shouldVerify) {
  VerifyChoice verify = takeVerifyChoice(shouldVerify);
  return appliers_.routes(table, verify);
}

DNSPass::Report SystemChanges::applyDNSNow() {
  if (routesAsked_) applyRoutesNow();
  dnsAsked_ = false;
  return appliers_.dns();
}

void SystemChanges::publishNow() {
  applyAllButPublish();
  publishAsked_ = false;
  appliers_.publish();
}

void SystemChanges::applyAllButPublish() {
  if (routesAsked_) applyRoutesNow();
  if (dnsAsked_) applyDNSNow();
  // The condition tests whether a value is there, not the value itself, so an unforced ask still
  // runs.
  if (std::optional<bool> force = std::exchange(proxyForce_, std::nullopt)) appliers_.proxy(*force);
}

void SystemChanges::applyRound() {
  applyAllButPublish();
  // Tested after the other applies, so a publish they ask for joins this round. publishNow then
  // goes through the marks again and picks up what the proxy pass asked for.
  if (publishAsked_) publishNow();
}

void SystemChanges::applyNow() {
  if (applying_) return;
  applying_ = true;
  // Let go also when an apply throws, so the next block end applies again.
  struct Applying {
    bool& flag;
    ~Applying() { flag = false; }
  } applying{applying_};
  for (int round = 0; round < kRounds && pending(); ++round) applyRound();
}

void SystemChanges::discard() {
  routesAsked_ = false;
  verifyChoices_.clear();
  dnsAsked_ = false;
  proxyForce_.reset();
  publishAsked_ = false;
}

bool SystemChanges::pending() const {
  return routesAsked_ || dnsAsked_ || proxyForce_ || publishAsked_;
}

}  // namespace pelorin
