/*
 * Checks the request and apply cycle of SystemChanges with a recorder in place of the real passes.
 * Each applier appends a word to one list, so a single comparison covers both order and count, and
 * the route applier also keeps the table and choice it was given. Hooks inside the route and
 * publish appliers let a test ask for more work, or throw, in the middle of an apply.
 */
#include "core/engine/system_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::system_changes_test {
namespace {

// The value does not matter; the choice and the check that use it must name the same tunnel.
const UUID kProfile = UUID::random();

// Appliers that record what was applied, in order.
struct Recorder {
  std::vector<std::string> applied;
  // The table and choice of the last route pass.
  std::optional<RoutingTable> table;
  SystemChanges::VerifyChoice verify;
  ReconcileReport report;
  DNSPass::Report dnsReport;
  // Run by an apply, once: asks for more.
  std::function<void()> afterRoutes;
  std::function<void()> afterPublish;

  // The lambdas capture this, so the recorder must outlive the SystemChanges that holds them. The
  // tests declare it first, which makes it the last to be destroyed.
  SystemChanges::Appliers appliers() {
    return {
        .routes =
            [this](const std::optional<RoutingTable>& given,
                   const SystemChanges::VerifyChoice& shouldVerify) {
              applied.push_back("routes");
              table = given;
              verify = shouldVerify;
              // The hook is taken out before it runs. It fires once unless it is installed again,
              // and one that throws is already gone at the next pass.
              if (auto more = std::exchange(afterRoutes, nullptr)) more();
              return report;
            },
        .dns =
            [this] {
              applied.push_back("dns");
              return dnsReport;
            },
        .proxy = [this](bool force) { applied.push_back(force ? "proxy forced" : "proxy"); },
        .publish =
            [this] {
              applied.push_back("publish");
              if (auto more = std::exchange(afterPublish, nullptr)) more();
            },
    };
  }
};

bool verifies(const SystemChanges::VerifyChoice& choice, const RoutePurpose& purpose) {
  // An empty choice picks nothing. It is tested first because calling an empty std::function
  // throws.
  return choice && choice(purpose);
}

TEST(SystemChanges, AppliesOnlyWhatWasAskedInTheOrderRoutesDNSProxyPublish) {
  using Ask = void (*)(SystemChanges&);
  // Lambdas without captures convert to plain function pointers, so the cases below can list them.
  const Ask routes = [](SystemChanges& changes) { changes.requestRoutes(); };
  const Ask dns = [](SystemChanges& changes) { changes.requestDNS(); };
  const Ask proxy = [](SystemChanges& changes) { changes.requestProxy(false); };
  const Ask publish = [](SystemChanges& changes) { changes.requestPublish(); };
  struct Case {
    const char* name;
    std::vector<Ask> asks;
    std::vector<std::string> applied;
  };
  const std::vector<Case> cases{
      {"nothing", {}, {}},
      {"all, backwards", {publish, proxy, dns, routes}, {"routes", "dns", "proxy", "publish"}},
      {"publish and routes", {publish, routes}, {"routes", "publish"}},
      {"proxy and DNS", {proxy, dns}, {"dns", "proxy"}},
      {"each twice", {dns, publish, dns, publish}, {"dns", "publish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    SystemChanges changes(recorder.appliers());
    for (Ask ask : c.asks) ask(changes);
    EXPECT_EQ(changes.pending(), !c.asks.empty());
    changes.applyNow();
    EXPECT_EQ(recorder.applied, c.applied);
    EXPECT_FALSE(changes.pending());
    changes.applyNow();
    EXPECT_EQ(recorder.applied, c.applied) << "what was applied is no longer asked";
  }
}

TEST(SystemChanges, RepeatedAsksMergeTheirVerifyChoicesAndForce) {
  Recorder recorder;
  SystemChanges changes(recorder.appliers());
  // Three asks are merged: direct, no choice, and the profile's tunnel. The one without a choice
  // neither adds a purpose nor cancels the others, so direct and the tunnel are picked and
  // exitWide is not.
  changes.requestRoutes(
      [](const RoutePurpose& purpose) { return purpose == RoutePurpose::direct(); });
  changes.requestRoutes();
  changes.requestRoutes(
      [](const RoutePurpose& purpose) { return purpose == RoutePurpose::tunnel(kProfile); });
  // The last ask is unforced and must not undo the force of the one before it.
  changes.requestProxy(false);
  changes.requestProxy(true);
  changes.requestProxy(false);
  changes.applyNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "proxy forced"}));
  EXPECT_FALSE(recorder.table) << "the route pass reads the table itself";
  EXPECT_TRUE(verifies(recorder.verify, RoutePurpose::direct()));
  EXPECT_TRUE(verifies(recorder.verify, RoutePurpose::tunnel(kProfile)));
  EXPECT_FALSE(verifies(recorder.verify, RoutePurpose::exitWide()));

  // Asks without a choice verify nothing; unforced proxy asks stay unforced.
  recorder.applied.clear();
  changes.requestRoutes();
  changes.requestProxy(false);
  changes.applyNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "proxy"}));
  EXPECT_FALSE(verifies(recorder.verify, RoutePurpose::direct()));
}

TEST(SystemChanges, RoutesAppliedNowAnswerTheReportAndServeTheAsk) {
  Recorder recorder;
  // One occupied route marks the report, so the answer can be told from a default one.
  recorder.report.occupied.push_back(
      RouteSpec{*IPv4Network::parse("198.51.100.7/32"), RouteSpec::Target::reject()});
  SystemChanges changes(recorder.appliers());
  changes.requestRoutes(
      [](const RoutePurpose& purpose) { return purpose == RoutePurpose::direct(); });
  changes.requestPublish();
  RoutingTable table;
  // One blank entry is enough to tell the given table from an empty one.
  table.entries.emplace_back();
  ReconcileReport report = changes.applyRoutesNow(
      table, [](const RoutePurpose& purpose) { return purpose == RoutePurpose::exitWide(); });
  EXPECT_EQ(report.occupied, recorder.report.occupied);
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes"}));
  ASSERT_TRUE(recorder.table);
  EXPECT_EQ(recorder.table->entries.size(), 1u) << "the given table is used";
  EXPECT_TRUE(verifies(recorder.verify, RoutePurpose::direct())) << "the ask's choice is kept";
  EXPECT_TRUE(verifies(recorder.verify, RoutePurpose::exitWide()));

  // The ask for routes was served above, though by a call with its own table and choice. If its
  // mark had survived, a second "routes" would come before the publish.
  changes.applyNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "publish"}));
}

TEST(SystemChanges, APublishNowServesTheAskedPublish) {
  Recorder recorder;
  SystemChanges changes(recorder.appliers());
  // The ask is left pending on purpose: publishNow must clear it, or applyNow would publish a
  // second time.
  changes.requestPublish();
  changes.publishNow();
  changes.applyNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"publish"}));
}

TEST(SystemChanges, ASnapshotPublishedAtOnceShowsWhatWasAskedBeforeIt) {
  Recorder recorder;
  SystemChanges changes(recorder.appliers());
  // The proxy is asked before the routes, yet the routes must come first: the order is that of the
  // applies, not of the asks.
  changes.requestProxy(true);
  changes.requestRoutes();
  changes.publishNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "proxy forced", "publish"}));
  EXPECT_FALSE(changes.pending());
}

TEST(SystemChanges, WhatAnApplyAsksForIsAppliedBeforeTheEndReturns) {
  Recorder recorder;
  SystemChanges changes(recorder.appliers());
  // The route pass asks for DNS, which follows in its turn; the publish asks
  // for routes again, which need a second round. Asked from within, applyNow
  // leaves the work to the call that runs.
  recorder.afterRoutes = [&] {
    changes.requestDNS();
    changes.applyNow();
  };
  recorder.afterPublish = [&] { changes.requestRoutes(); };
  changes.requestRoutes();
  changes.requestPublish();
  // Round one applies the routes, then the DNS their hook asked for, then the publish. The publish
  // hook asks for routes, which were already passed in this round, so they run in round two. Both
  // hooks are spent by then, and nothing is left pending.
  changes.applyNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "dns", "publish", "routes"}));
  EXPECT_FALSE(changes.pending());
}

TEST(SystemChanges, DNSAppliedNowFollowsTheRoutesAskedAndAnswersItsReport) {
  Recorder recorder;
  // One location marks the report, so that the answer below is known to come from the DNS applier.
  recorder.dnsReport.foreignLocations = {"/etc/resolver/corp.test"};
  SystemChanges changes(recorder.appliers());
  changes.requestRoutes();
  changes.requestDNS();
  changes.requestPublish();
  // This one call serves two asks: it runs the pending routes, clears the DNS mark and runs the
  // DNS pass. Neither may show up again at the end.
  const DNSPass::Report report = changes.applyDNSNow();
  EXPECT_EQ(report.foreignLocations, recorder.dnsReport.foreignLocations);
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "dns"}));
  // Only the publish is left for the end.
  changes.applyNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "dns", "publish"}));
}

TEST(SystemChanges, AnApplyThatAlwaysAsksAgainStopsAfterItsRounds) {
  Recorder recorder;
  SystemChanges changes(recorder.appliers());
  // The recorder drops a hook before running it, so this one puts itself back each time. It
  // captures by reference, itself included, and so must live as long as the applies that run it.
  std::function<void()> askAgain = [&] {
    changes.requestPublish();
    recorder.afterPublish = askAgain;
  };
  recorder.afterPublish = askAgain;
  changes.requestPublish();
  changes.applyNow();
  // With kRounds at 4, the first ask and the three that follow from it give four publishes. The
  // fourth publish makes a fifth ask, which no round is left to serve.
  EXPECT_EQ(recorder.applied.size(), static_cast<std::size_t>(SystemChanges::kRounds));
  EXPECT_TRUE(changes.pending()) << "the last ask waits for the next end";
}

TEST(SystemChanges, AnApplyThatThrowsLeavesTheNextEndFree) {
  Recorder recorder;
  SystemChanges changes(recorder.appliers());
  // The throw comes after "routes" is recorded and after the mark for routes was cleared, so the
  // failed pass is not tried again. The second applyNow adds just the DNS, and it can do so
  // because unwinding reset the applying flag; otherwise it would return at once.
  recorder.afterRoutes = [] { throw std::runtime_error("the route pass failed"); };
  changes.requestRoutes();
  EXPECT_THROW(changes.applyNow(), std::runtime_error);
  changes.requestDNS();
  changes.applyNow();
  EXPECT_EQ(recorder.applied, (std::vector<std::string>{"routes", "dns"}));
}

TEST(SystemChanges, DiscardForgetsEverythingAsked) {
  Recorder recorder;
  SystemChanges changes(recorder.appliers());
  // This choice picks any purpose, so the last check would notice it if it outlived the discard.
  changes.requestRoutes([](const RoutePurpose&) { return true; });
  changes.requestDNS();
  changes.requestProxy(true);
  changes.requestPublish();
  changes.discard();
  EXPECT_FALSE(changes.pending());
  changes.applyNow();
  EXPECT_TRUE(recorder.applied.empty());

  // A choice asked before the discard does not come back with a later ask.
  changes.requestRoutes();
  changes.applyNow();
  EXPECT_FALSE(verifies(recorder.verify, RoutePurpose::direct()));
}

}  // namespace
}  // namespace pelorin::system_changes_test
