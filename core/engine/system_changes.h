#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/engine/dns/dns_pass.h"
#include "core/engine/routes/route_pass.h"
#include "core/platform/routing_table.h"
#include "core/routing/route_reconciler.h"

namespace pelorin {

// What the engine's passes ask of the system in one block of its queue,
// applied once at the block's end: the routes first, then the per-domain
// DNS, then the proxy exceptions, then the snapshot. Each is applied only
// when something asked for it, and at most once however often it was asked;
// what an apply asks for in turn is applied before the end returns.
//
// The engine installs `applyNow` as its queue's block end, and calls it
// itself before a reply or a completion leaves a block, so that whoever is
// told of a change finds it made. Only where something later in the block
// reads the system or the routes' report are the routes applied at once
// (`applyRoutesNow`), and only where the snapshot must show before a long
// step is it published at once (`publishNow`).
//
// On the engine's queue only.
class SystemChanges {
 public:
  using VerifyChoice = RoutePass::VerifyChoice;

  // The passes that carry the changes out: the engine's, or a test's fake.
  struct Appliers {
    // Plans and reconciles every route; the table is read when none is given.
    std::function<ReconcileReport(const std::optional<RoutingTable>& table,
                                  const VerifyChoice& shouldVerify)>
        routes;
    // The per-domain DNS pass, with what it found rewritten by others.
    std::function<DNSPass::Report()> dns;
    std::function<void(bool force)> proxy;
    std::function<void()> publish;
  };

  explicit SystemChanges(Appliers appliers);

  SystemChanges(const SystemChanges&) = delete;
  SystemChanges& operator=(const SystemChanges&) = delete;

  // Asks for a route pass; it verifies every route that one of the asks'
  // choices picks (none without a choice).
  void requestRoutes(VerifyChoice shouldVerify = nullptr);
  // Asks for a per-domain DNS pass.
  void requestDNS();
  // Asks for a proxy pass; it is forced when one of the asks forced it.
  void requestProxy(bool force);
  // Asks for a publish of the snapshot.
  void requestPublish();

  // Applies the routes at once, with what was asked for them so far, and
  // answers the report: for a step that reads the kernel or the report
  // right after. The routes are then no longer pending.
  ReconcileReport applyRoutesNow(const std::optional<RoutingTable>& table = std::nullopt,
                                 const VerifyChoice& shouldVerify = nullptr);
  // Applies the per-domain DNS at once, after the routes when they are
  // asked, and answers the report: for a step that holds the DNS back end's
  // readings only until the next line, or reads the report. The DNS is then
  // no longer pending.
  DNSPass::Report applyDNSNow();
  // Publishes at once: for a snapshot that must show before a long step.
  // What was asked before it is applied first, in its order, so that the
  // snapshot shows it; a publish asked for before is served by it.
  void publishNow();

  // Applies what was asked, in the order routes, DNS, proxy, publish, each
  // at most once a round, and goes on while the applies ask for more (at
  // most `kRounds` rounds; what is still asked then waits for the next
  // call). Called again from within an apply, it leaves the work to the
  // call already running.
  void applyNow();
  // Forgets everything asked: for the restore, after which nothing asked
  // before may put anything back.
  void discard();
  // Whether anything is asked and not yet applied.
  bool pending() const;

  static constexpr int kRounds = 4;

 private:
  Appliers appliers_;
  bool routesAsked_ = false;
  std::vector<VerifyChoice> verifyChoices_;
  bool dnsAsked_ = false;
  std::optional<bool> proxyForce_;
  bool publishAsked_ = false;
  bool applying_ = false;

  // The choices asked so far merged with `also` into one, taken away.
  VerifyChoice takeVerifyChoice(const VerifyChoice& also);
  // The pending routes, DNS and proxy, each in its turn.
  void applyAllButPublish();
  // One round: each pending change applied in its turn.
  void applyRound();
};

}  // namespace pelorin
