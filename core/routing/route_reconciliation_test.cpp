/*
 * Drives route reconciliation against a fake route manager and checks three things after a pass:
 * the report, the reconciler's memory of own routes, and the fake kernel's table. Most tests run
 * one pass to install routes, disturb the kernel or the fake's answers, then run a second pass and
 * compare what changed. The reconciler carries `installed` and `undeleted` from one pass to the
 * next, so the order of the passes inside a test matters. Call counts and the recorded deletions
 * prove what a report alone cannot: that no needless kernel call was made.
 */
#include "core/routing/route_reconciliation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/text/language_scope.h"
#include "testlab/engine/fake_platform_services.h"

namespace pelorin::route_reconciliation_test {
namespace {

using testlab::FakeRouteManager;

// Two separate connection identities, so that a test can tell the routes of one connection from
// those of another with the same kind of purpose.
const UUID kOffice = *UUID::parse("0B6D9F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
const UUID kLab = *UUID::parse("5A1C7E2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D");

// The parse result is dereferenced without a check, so the text has to be a well-formed network;
// the helpers below pass their destinations through here.
IPv4Network net(std::string_view text) {
  return *IPv4Network::parse(text);
}
// A route straight out of an interface, without a next hop. This is the shape of the tunnel and
// exit routes in these tests.
RouteSpec onLink(std::string_view destination, std::string name) {
  return RouteSpec{net(destination), RouteSpec::Target::interface(std::move(name))};
}
// A route through a router address. No interface is named, unlike in `foreignRoute`, yet a table
// lookup for such a spec is expected to match the foreign route by its gateway.
RouteSpec via(std::string_view destination, std::string_view router) {
  return RouteSpec{net(destination), RouteSpec::Target::gateway(*IPv4Address::parse(router))};
}
// A route that refuses traffic. It may share its destination with an `onLink` route, which the
// exit block tests depend on.
RouteSpec refused(std::string_view destination) {
  return RouteSpec{net(destination), RouteSpec::Target::reject()};
}

// Selects every installed route for the check against the table, so a vanished one is put back.
bool always(const RoutePurpose&) {
  return true;
}
// Selects no installed route: a vanished one that is still planned stays missing and the memory is
// believed.
bool never(const RoutePurpose&) {
  return false;
}

KernelRoute foreignRoute(std::string_view destination) {
  KernelRoute route;
  route.destination = net(destination);
  route.kind = KernelRoute::Kind::gateway;
  route.nextHop = IPv4Address::parse("192.0.2.1");
  route.interface = "tun9";
  route.label = KernelRoute::defaultLabel(route.destination);
  route.gatewayLabel = "192.0.2.1";
  return route;
}

// The test framework builds a new fixture for each test, so the fake kernel and the reconciler's
// memory both start empty and nothing carries over between tests.
class RouteReconciliationTest : public testing::Test {
 protected:
  // Runs a pass without a given table, which makes the pass read the fake's table itself.
  // Verification is off by default, so a test about repairs has to ask for it.
  ReconcileReport reconcile(const std::vector<PlannedRoute>& plan,
                            const RouteReconciliation::VerifyChoice& verify = never) {
    return RouteReconciliation::reconcile(reconciler, plan, std::nullopt, verify);
  }

  // Shared between the test and the reconciler, so a test can change the kernel behind the
  // reconciler's back. It has to stay declared before `reconciler`, whose initializer uses it.
  std::shared_ptr<FakeRouteManager> fake = std::make_shared<FakeRouteManager>();
  RouteReconciler reconciler{fake};
  // The /16 contains the /32 of `officeDNS`, but the two are different destinations, so both
  // routes are installed side by side and neither replaces the other.
  PlannedRoute office{onLink("10.20.0.0/16", "ppp0"), RoutePurpose::tunnel(kOffice)};
  PlannedRoute officeDNS{onLink("10.20.0.53/32", "ppp0"), RoutePurpose::tunnelDNS(kOffice)};
  PlannedRoute lowerHalf{onLink("0.0.0.0/1", "pelorin-wg"), RoutePurpose::exitWide()};
  PlannedRoute upperHalf{onLink("128.0.0.0/1", "pelorin-wg"), RoutePurpose::exitWide()};
};

// A pass with nothing to do still has to read the table once, because no snapshot was given, but
// must not change the kernel.
TEST_F(RouteReconciliationTest, EmptyPlanWithNothingInstalledOnlyReadsTheTable) {
  EXPECT_TRUE(reconcile({}).isEmpty());
  FakeRouteManager::Calls calls = fake->calls();
  EXPECT_EQ(calls.tableReads, 1);
  // The counters cannot be negative, so a sum of zero proves that each of them is zero.
  EXPECT_EQ(calls.adds + calls.deletes + calls.replaces + calls.addBatches + calls.deleteBatches,
            0);

  // Even with verification on there is no installed route to check, so the report stays empty.
  EXPECT_TRUE(RouteReconciliation::reconcile(reconciler, {}, RoutingTable{}, always).isEmpty());
  EXPECT_EQ(fake->calls().tableReads, 1) << "a given table is not read again";
}

// Three routes go in, one vanishes by itself, and an empty plan then has to clear both the kernel
// and the memory.
TEST_F(RouteReconciliationTest, AddsThenRemovesWhatIsNoLongerPlanned) {
  ReconcileReport first = reconcile({office, officeDNS, lowerHalf});
  EXPECT_EQ(first.added, (std::vector{office, officeDNS, lowerHalf}));
  EXPECT_EQ(reconciler.installed.size(), 3u);

  fake->vanish(officeDNS.spec);  // gone already: removed without a delete call
  ReconcileReport second = reconcile({});
  EXPECT_TRUE(second.added.empty());
  // All three count as removed although one needed no delete call: the report says what is gone,
  // not what was called.
  EXPECT_EQ(second.removed.size(), 3u);
  EXPECT_TRUE(reconciler.installed.empty());
  std::vector<RouteSpec> deleted = fake->deletions();
  // Deleting a route the table no longer shows would be a wasted call, so the vanished spec must
  // be missing from the recorded deletions.
  EXPECT_EQ(std::count(deleted.begin(), deleted.end(), officeDNS.spec), 0);
  EXPECT_TRUE(fake->routingTable().entries.empty());
}

// The kernel has the planned route before the reconciler knows of it. The pass takes it into
// memory without an add, and the report stays empty because the kernel did not change.
TEST_F(RouteReconciliationTest, AdoptsAPlannedRouteTheKernelAlreadyCarries) {
  fake->seed(office.spec);
  EXPECT_TRUE(reconcile({office}).isEmpty());
  EXPECT_EQ(fake->calls().adds, 0);
  ASSERT_TRUE(reconciler.installed.contains(office.spec));
  // The purpose comes from the plan, since the seeded route is only a spec and carries none.
  EXPECT_EQ(reconciler.installed.at(office.spec), office.purpose);
}

// The same vanished route is offered to four choices. `office` is a tunnel route, so its purpose
// has a profile ID and the third choice picks it, while the last one asks for the exit kind and
// passes it over.
TEST_F(RouteReconciliationTest, RepairsAVanishedRouteOnlyWhenVerifying) {
  struct Case {
    std::string name;
    RouteReconciliation::VerifyChoice verify;
    bool repaired;
  } cases[] = {
      {"always", always, true},
      {"never", never, false},
      {"profile routes only", [](const RoutePurpose& p) { return p.profileID().has_value(); },
       true},
      {"exit only", [](const RoutePurpose& p) { return p.kind() == RoutePurpose::Kind::exitWide; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A manager and a reconciler of its own for each case, so that a repair in one case cannot
    // hide a missing repair in the next.
    auto manager = std::make_shared<FakeRouteManager>();
    RouteReconciler local{manager};
    RouteReconciliation::reconcile(local, {office}, std::nullopt, never);
    manager->vanish(office.spec);
    ReconcileReport report =
        RouteReconciliation::reconcile(local, {office}, std::nullopt, c.verify);
    // A route put back is reported as repaired and not as added, since the reconciler already
    // counted it as its own.
    EXPECT_TRUE(report.added.empty());
    EXPECT_EQ(report.repaired, c.repaired ? std::vector{office} : std::vector<PlannedRoute>{});
    EXPECT_EQ(manager->routingTable().contains(office.spec), c.repaired);
    // Holds for the unrepaired cases too: without verification the memory keeps the route although
    // the kernel has lost it.
    EXPECT_TRUE(local.installed.contains(office.spec));
  }
}

// Pins what happens to the memory when putting a route back fails: the spec has to leave
// `installed`.
TEST_F(RouteReconciliationTest, FailedRepairDropsTheRouteSoTheNextPassAddsIt) {
  reconcile({office});
  fake->vanish(office.spec);
  fake->failAdd(office.spec, RouteOperationResult::failed("Network is down"));
  ReconcileReport report = reconcile({office}, always);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].second, "Network is down");
  EXPECT_FALSE(reconciler.installed.contains(office.spec));
  fake->clearFailures();
  // This pass runs without verification. Had the failed route stayed in `installed`, the pass
  // would trust the memory and add nothing; because it was dropped, it is treated as a new route.
  EXPECT_EQ(reconcile({office}).added, std::vector{office});
}

// Blocks and tunnel halves share the same two destinations and differ only in target. The test
// walks through block alone, tunnel up, tunnel gone, and finally another program on the lower
// half.
TEST_F(RouteReconciliationTest, TheExitsBlockStaysBehindItsTunnelHalvesWithoutAnyWastedCall) {
  const PlannedRoute lowerBlock{refused("0.0.0.0/1"), RoutePurpose::exitBlackhole()};
  const PlannedRoute upperBlock{refused("128.0.0.0/1"), RoutePurpose::exitBlackhole()};
  ASSERT_EQ(reconcile({lowerBlock, upperBlock}).added.size(), 2u);

  // The tunnel comes up: its halves go in front, the blocks stay.
  const ReconcileReport up = reconcile({lowerBlock, upperBlock, lowerHalf, upperHalf});
  // Only the halves are added. If a shared destination counted as a conflict, the blocks would be
  // replaced and traffic could pass outside the tunnel once the halves disappear.
  EXPECT_EQ(up.added, (std::vector<PlannedRoute>{lowerHalf, upperHalf}));
  EXPECT_TRUE(up.removed.empty());
  EXPECT_TRUE(fake->deletions().empty());
  std::optional<RouteLookup> road = fake->lookup(*IPv4Address::parse("8.8.8.8"));
  ASSERT_TRUE(road);
  EXPECT_EQ(road->interface, "pelorin-wg");

  // The kernel drops the tunnel's halves: the blocks are there already, and
  // the next pass neither adds nor deletes anything.
  fake->vanish(lowerHalf.spec);
  // With both halves gone the same lookup now meets the block, so the address is refused before
  // any further pass has run.
  fake->vanish(upperHalf.spec);
  road = fake->lookup(*IPv4Address::parse("8.8.8.8"));
  ASSERT_TRUE(road);
  EXPECT_TRUE(road->isReject);
  // Taken before the pass so that the comparison below counts only the adds of that pass and not
  // those of the earlier ones.
  const FakeRouteManager::Calls before = fake->calls();
  const ReconcileReport down = reconcile({lowerBlock, upperBlock});
  EXPECT_TRUE(down.added.empty());
  // The two halves count as removed, yet the recorded deletions stay empty, because the kernel had
  // already dropped them.
  EXPECT_EQ(down.removed.size(), 2u);
  EXPECT_EQ(fake->calls().adds + fake->calls().addBatches, before.adds + before.addBatches);
  EXPECT_TRUE(fake->deletions().empty());

  // Another program's tunnel on a half is in the way of the exit's half,
  // not of its block, and the block does not count as the exit's own there.
  LanguageScope russian(AppLanguage::ru);
  // The foreign route sits on the lower half only, so one failure is expected for a plan of four
  // routes; the upper half has nothing in its way.
  fake->seed(foreignRoute("0.0.0.0/1"));
  const ReconcileReport held = reconcile({lowerBlock, upperBlock, lowerHalf, upperHalf});
  ASSERT_EQ(held.failed.size(), 1u);
  EXPECT_EQ(held.failed[0].first, lowerHalf);
  EXPECT_EQ(held.failed[0].second, "адрес 0.0.0.0/1 занят: 192.0.2.1 tun9");
  // The lower half is marked as occupied, even though the exit's own block is on that destination
  // too. The reason names the foreign gateway and interface, not the block.
  EXPECT_TRUE(held.isOccupied(lowerHalf.spec));
  EXPECT_EQ(fake->calls().replaces, 0);
}

// The block can stand beside a foreign route on the same destination, so it is added with a plain
// add. Both routes have to be in the table afterwards.
TEST_F(RouteReconciliationTest, TheExitsBlockGoesBehindAnotherProgramsHalfWithoutPushingItAside) {
  fake->seed(foreignRoute("128.0.0.0/1"));
  const PlannedRoute upperBlock{refused("128.0.0.0/1"), RoutePurpose::exitBlackhole()};
  const ReconcileReport report = reconcile({upperBlock});
  EXPECT_EQ(report.added, std::vector{upperBlock});
  EXPECT_TRUE(report.replacedForeign.empty());
  EXPECT_EQ(fake->calls().replaces, 0);
  EXPECT_TRUE(fake->routingTable().contains(via("128.0.0.0/1", "192.0.2.1")));
}

// One planned route that meets a foreign route on its destination. `replaces` chooses which half
// of the test body applies; the two texts are compared only when it is false, which is why the
// replacing case leaves them empty.
struct ForeignCase {
  std::string name;
  PlannedRoute planned;
  bool replaces;
  std::string russian;
  std::string english;
};

class ForeignRouteTest : public testing::TestWithParam<ForeignCase> {};

// Whether a foreign route may be pushed aside depends on the purpose of the planned route: an exit
// half yields and reports the occupant, a direct route replaces it. Every case runs in both
// languages because the reason is localized.
TEST_P(ForeignRouteTest, ExitHalvesNeverPushAsideAnotherProgram) {
  const ForeignCase& c = GetParam();
  for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
    LanguageScope scope(language);
    auto manager = std::make_shared<FakeRouteManager>();
    // The foreign route is built from the planned destination, so the two collide in every case.
    KernelRoute foreign = foreignRoute(c.planned.spec.destination.description());
    if (c.name != "NoOccupantInTheSnapshot") manager->seed(foreign);
    RouteReconciler local{manager};
    std::optional<RoutingTable> snapshot;
    // The case name steers the setup here. The empty snapshot makes the pass believe the
    // destination is free while the kernel holds a route there, so the collision shows up only
    // when the add is tried.
    if (c.name == "NoOccupantInTheSnapshot") {
      snapshot = RoutingTable{};
      manager->seed(foreign);  // the kernel has it, the snapshot does not
    }
    ReconcileReport report = RouteReconciliation::reconcile(local, {c.planned}, snapshot, never);
    // A replacement is listed twice, as added and as a foreign route that gave way, and the old
    // gateway route must be gone from the table.
    if (c.replaces) {
      EXPECT_EQ(report.added, std::vector{c.planned});
      EXPECT_EQ(report.replacedForeign, std::vector{c.planned});
      EXPECT_FALSE(manager->routingTable().contains(
          via(c.planned.spec.destination.description(), "192.0.2.1")));
    } else {
      ASSERT_EQ(report.failed.size(), 1u);
      // When the snapshot showed the occupant, the reason names its gateway and interface; when it
      // did not, the reason can only speak of another route.
      EXPECT_EQ(report.failed[0].second, language == AppLanguage::ru ? c.russian : c.english);
      EXPECT_TRUE(report.isOccupied(c.planned.spec));
      EXPECT_EQ(manager->calls().replaces, 0);
      // Compares the whole table, so the foreign route must be unchanged and nothing may have been
      // added beside it.
      EXPECT_EQ(manager->routingTable().entries, std::vector{foreign});
    }
  }
}

// The names double as test name suffixes, where the framework accepts only letters, digits and
// underscores. `NoOccupantInTheSnapshot` is also compared in the test body, so renaming it changes
// what that case tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignRouteTest,
    testing::Values(ForeignCase{"ExitHalf",
                                {onLink("0.0.0.0/1", "pelorin-wg"), RoutePurpose::exitWide()},
                                false,
                                "адрес 0.0.0.0/1 занят: 192.0.2.1 tun9",
                                "address 0.0.0.0/1 is taken: 192.0.2.1 tun9"},
                    ForeignCase{"NoOccupantInTheSnapshot",
                                {onLink("0.0.0.0/1", "pelorin-wg"), RoutePurpose::exitWide()},
                                false,
                                "адрес 0.0.0.0/1 занят: другой маршрут",
                                "address 0.0.0.0/1 is taken: another route"},
                    ForeignCase{"DirectRouteReplaces",
                                {via("0.0.0.0/1", "192.168.1.1"), RoutePurpose::direct()},
                                true,
                                "",
                                ""}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

// Maps the answers of a single kernel call to report reasons. A free destination leads to an add;
// a seeded foreign route leads to a replace, which `office` may do because it is a tunnel route
// and not an exit half.
TEST_F(RouteReconciliationTest, OperationFailuresBecomeReasonsInBothLanguages) {
  struct Case {
    std::string name;
    bool seedForeign;
    std::optional<RouteOperationResult> add;
    std::optional<RouteOperationResult> replace;
    std::string russian;
    std::string english;
    bool occupied = false;  // another route holds the address: the only foreign-VPN sign
  } cases[] = {
      {"add not found", false, RouteOperationResult::notFound(), std::nullopt, "маршрут не встал",
       "the route did not come up"},
      {"add failed", false, RouteOperationResult::failed("Invalid argument"), std::nullopt,
       "Invalid argument", "Invalid argument"},
      {"replace exists", true, std::nullopt, RouteOperationResult::exists(),
       "адрес 10.20.0.0/16 занят другим маршрутом",
       "address 10.20.0.0/16 is taken by another route", true},
      {"replace not found", true, std::nullopt, RouteOperationResult::notFound(),
       "маршрут не встал", "the route did not come up"},
      {"replace failed", true, std::nullopt, RouteOperationResult::failed("No such device"),
       "No such device", "No such device"},
  };
  // Text that came with the failure, such as "Invalid argument", passes through unchanged in both
  // languages; answers without text get a localized reason.
  for (const Case& c : cases) {
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
      SCOPED_TRACE(c.name);
      LanguageScope scope(language);
      auto manager = std::make_shared<FakeRouteManager>();
      if (c.seedForeign) manager->seed(foreignRoute("10.20.0.0/16"));
      // Each case sets at most one of the two failures, matching the call its setup leads to.
      if (c.add) manager->failAdd(office.spec, *c.add);
      if (c.replace) manager->failReplace(office.spec, *c.replace);
      RouteReconciler local{manager};
      ReconcileReport report = RouteReconciliation::reconcile(local, {office}, std::nullopt, never);
      ASSERT_EQ(report.failed.size(), 1u);
      EXPECT_EQ(report.failed[0].first, office);
      EXPECT_EQ(report.failed[0].second, language == AppLanguage::ru ? c.russian : c.english);
      EXPECT_TRUE(report.added.empty());
      // A route that did not come up must not be remembered, or the next pass would take it for
      // installed and not try again.
      EXPECT_TRUE(local.installed.empty());
      // Only the replace answered with "exists" marks the destination as occupied. A foreign route
      // that was merely seen in the table does not, when the replace failed for another reason.
      EXPECT_EQ(report.isOccupied(office.spec), c.occupied);
    }
  }
}

// Moves an own destination from ppp0 to ppp1 and then tries to move it back, once with success and
// once with a failing replace.
TEST_F(RouteReconciliationTest, NewTargetForAnOwnDestination) {
  reconcile({office});
  PlannedRoute moved{onLink("10.20.0.0/16", "ppp1"), RoutePurpose::tunnel(kLab)};

  ReconcileReport report = reconcile({moved});
  EXPECT_EQ(report.added, std::vector{moved});
  // The old spec is listed as removed because it is gone from the kernel, and `replacedForeign`
  // stays empty because the route that gave way was the reconciler's own.
  EXPECT_EQ(report.removed, std::vector{office.spec});
  EXPECT_TRUE(report.replacedForeign.empty());
  EXPECT_TRUE(fake->deletions().empty()) << "the replacement took the old route's place";
  EXPECT_FALSE(reconciler.installed.contains(office.spec));

  PlannedRoute back{onLink("10.20.0.0/16", "ppp0"), RoutePurpose::tunnel(kOffice)};
  fake->failReplace(back.spec, RouteOperationResult::failed("No such device"));
  ReconcileReport failed = reconcile({back});
  EXPECT_EQ(failed.failed.size(), 1u);
  // The new route did not come up, so the old one must not be reported as removed: it still
  // carries the traffic.
  EXPECT_TRUE(failed.removed.empty());
  EXPECT_TRUE(reconciler.installed.contains(moved.spec))
      << "the old route stays when the new one failed";
  EXPECT_TRUE(fake->routingTable().contains(moved.spec));
}

// Adds and removes three routes under different batch answers. Whatever the manager answers, the
// outcome must be the same; only the number of single calls differs.
TEST_F(RouteReconciliationTest, BatchAnswersAndTheirFallbacks) {
  struct Case {
    std::string name;
    FakeRouteManager::BatchAnswer answer;
    bool scoped;
    int singleAdds;
    int singleDeletes;
  } cases[] = {
      {"batch", FakeRouteManager::BatchAnswer::each, false, 0, 0},
      {"no batch, one by one", FakeRouteManager::BatchAnswer::none, false, 3, 3},
      {"short batch, one by one", FakeRouteManager::BatchAnswer::oneShort, false, 3, 3},
      {"short batch, parallel", FakeRouteManager::BatchAnswer::oneShort, true, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = std::make_shared<FakeRouteManager>();
    manager->setBatchAnswer(c.answer);
    // Scoped routes are what separates the last two cases: the same short answer, but the single
    // calls go out in parallel.
    manager->setScopedRoutes(c.scoped);
    RouteReconciler local{manager};
    ReconcileReport added =
        RouteReconciliation::reconcile(local, {office, officeDNS, lowerHalf}, std::nullopt, never);
    // Compared as an ordered list, so the report has to follow the plan order even when the single
    // calls ran in parallel.
    EXPECT_EQ(added.added, (std::vector{office, officeDNS, lowerHalf}));
    FakeRouteManager::Calls calls = manager->calls();
    // The batch is tried once in every case, also when it gives no usable answer. With one answer
    // too few, the answers cannot be matched to the routes, so all three go one by one and not
    // just the last.
    EXPECT_EQ(calls.addBatches, 1);
    EXPECT_EQ(calls.adds, c.singleAdds);

    RouteReconciliation::reconcile(local, {}, std::nullopt, never);
    calls = manager->calls();
    // The removal follows the same rule: one batch attempt, then three single deletes when its
    // answer is missing or short.
    EXPECT_EQ(calls.deleteBatches, 1);
    EXPECT_EQ(calls.deletes, c.singleDeletes);
    EXPECT_TRUE(manager->routingTable().entries.empty());
  }
}

// Mixes 200 vanished routes with one new route to check that they share a single batch and that a
// special outcome stays with its own route.
TEST_F(RouteReconciliationTest, VanishedRoutesComeBackInTheBatchOfNewOnes) {
  fake->setBatchAnswer(FakeRouteManager::BatchAnswer::each);
  std::vector<PlannedRoute> plan;
  // The index becomes the third octet, 0 to 199, so each destination is a separate /24 and the
  // position in the plan can be read from the address.
  for (int index = 0; index < 200; ++index) {
    std::string destination = "10.30." + std::to_string(index) + ".0/24";
    plan.push_back({onLink(destination, "ppp0"), RoutePurpose::tunnel(kOffice)});
  }
  reconcile(plan);
  ASSERT_EQ(reconciler.installed.size(), plan.size());
  for (const PlannedRoute& route : plan) fake->vanish(route.spec);
  // One taken by another program, one the kernel refuses: each keeps its own outcome.
  fake->seed(foreignRoute("10.30.7.0/24"));
  // Index 9 is refused by the kernel, while index 7 was taken by the foreign route above.
  fake->failAdd(plan[9].spec, RouteOperationResult::failed("Network is down"));
  FakeRouteManager::Calls before = fake->calls();

  std::vector<PlannedRoute> wanted = plan;
  wanted.push_back(office);
  ReconcileReport report = reconcile(wanted, always);

  FakeRouteManager::Calls calls = fake->calls();
  // Differences against the counts before the pass: one batch for the repairs and the new route
  // together, no single add, and one replace for index 7, which cannot be a plain add.
  EXPECT_EQ(calls.addBatches - before.addBatches, 1);
  EXPECT_EQ(calls.adds - before.adds, 0);
  EXPECT_EQ(calls.replaces - before.replaces, 1);
  std::vector<PlannedRoute> repaired = plan;
  // Dropping index 9 leaves 199 repaired routes. Index 7 stays in the list: it came back by
  // replacing the foreign route, so it is reported both here and in `replacedForeign`.
  repaired.erase(repaired.begin() + 9);
  EXPECT_EQ(report.repaired, repaired);
  EXPECT_EQ(report.replacedForeign, std::vector{plan[7]});
  EXPECT_EQ(report.added, std::vector{office});
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].first, plan[9]);
  EXPECT_EQ(report.failed[0].second, "Network is down");
  // The foreign route on index 7 gave way and index 9 failed for another reason, so no destination
  // counts as occupied.
  EXPECT_TRUE(report.occupied.empty());
  EXPECT_FALSE(reconciler.installed.contains(plan[9].spec));
  // 200 own routes, less the refused one, plus `office`, make 200 again, so the size equals the
  // plan's although the contents differ.
  EXPECT_EQ(reconciler.installed.size(), plan.size());
  for (const PlannedRoute& route : repaired) EXPECT_TRUE(fake->routingTable().contains(route.spec));
}

// The fake would answer a batch here, so zero batches shows that the choice depends on the number
// of routes and not on what the manager supports.
TEST_F(RouteReconciliationTest, SingleRouteNeverUsesTheBatch) {
  fake->setBatchAnswer(FakeRouteManager::BatchAnswer::each);
  reconcile({office});
  reconcile({});
  FakeRouteManager::Calls calls = fake->calls();
  EXPECT_EQ(calls.addBatches + calls.deleteBatches, 0);
  EXPECT_EQ(calls.adds, 1);
  EXPECT_EQ(calls.deletes, 1);
}

// Two deletions fail in different ways: one answer has no text and gets the localized reason, the
// other brings its own. The routes move from `installed` to `undeleted`, and a second pass settles
// both.
TEST_F(RouteReconciliationTest, RemovalFailuresAreKeptForTheNextPass) {
  for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
    LanguageScope scope(language);
    auto manager = std::make_shared<FakeRouteManager>();
    RouteReconciler local{manager};
    RouteReconciliation::reconcile(local, {office, officeDNS}, std::nullopt, never);
    manager->failDelete(office.spec, RouteOperationResult::exists());
    manager->failDelete(officeDNS.spec, RouteOperationResult::failed("Operation not permitted"));

    ReconcileReport report = RouteReconciliation::reconcile(local, {}, std::nullopt, never);
    std::string notRemoved =
        language == AppLanguage::ru ? "маршрут не снялся" : "the route was not removed";
    auto removals = report.failedRemovals;  // stale routes come in no particular order
    std::sort(removals.begin(), removals.end(), [](const auto& left, const auto& right) {
      return RouteReconciliation::routeOrder(left.first, right.first);
    });
    EXPECT_EQ(removals,
              (std::vector<std::pair<RouteSpec, std::string>>{
                  {office.spec, notRemoved}, {officeDNS.spec, "Operation not permitted"}}));
    // Neither route is planned any more, so `installed` lets go of both; `undeleted` is what keeps
    // the next pass aware that the kernel still has them.
    EXPECT_TRUE(local.installed.empty());
    EXPECT_EQ(local.undeleted.size(), 2u);

    // The next pass tries again; a plan that wants one back takes it at once.
    manager->clearFailures();
    // The plan wants only `officeDNS` back. It is taken from `undeleted` into `installed` without
    // an add, while `office` is deleted, which leaves `undeleted` empty.
    ReconcileReport next = RouteReconciliation::reconcile(local, {officeDNS}, std::nullopt, never);
    EXPECT_EQ(next.removed, std::vector{office.spec});
    EXPECT_TRUE(next.added.empty()) << "the kernel still has it: adopted";
    EXPECT_TRUE(local.undeleted.empty());
    EXPECT_TRUE(local.installed.contains(officeDNS.spec));
  }
}

// Hands over four leftovers in mixed order and checks that both the deletions and the report come
// out sorted.
TEST_F(RouteReconciliationTest, AdoptedLeftoversAreRemovedInRouteOrder) {
  std::vector<RouteSpec> leftovers{via("203.0.113.7/32", "192.168.1.1"), refused("10.30.0.0/16"),
                                   refused("10.30.0.0/24"), via("192.0.2.44/32", "192.168.1.1")};
  // The leftovers have to exist in the kernel; one that is already gone would not appear among the
  // recorded deletions.
  for (const RouteSpec& spec : leftovers) fake->seed(spec);
  reconcile({office});  // office is not among the leftovers
  RouteReconciliation::adoptLeftovers(reconciler, leftovers);
  RouteReconciliation::adoptLeftovers(reconciler, {office.spec});  // installed: not handed over
  // Still four: `office` is installed, and taking it over as a leftover would put a route in use
  // on the list of routes to delete.
  EXPECT_EQ(reconciler.undeleted.size(), 4u);

  ReconcileReport report = reconcile({office});
  std::vector<RouteSpec> ordered{refused("10.30.0.0/16"), refused("10.30.0.0/24"),
                                 via("192.0.2.44/32", "192.168.1.1"),
                                 via("203.0.113.7/32", "192.168.1.1")};
  EXPECT_EQ(report.removed, ordered);
  EXPECT_EQ(fake->deletions(), ordered);
  EXPECT_TRUE(reconciler.undeleted.empty());
}

// Six own routes with different fates: `office` and `leftover` are deleted, `officeDNS` is busy,
// `lowerHalf` answers not found, `upperHalf` has vanished, and `goneLeftover` was never in the
// kernel.
TEST_F(RouteReconciliationTest, RemoveAll) {
  reconcile({office, officeDNS, lowerHalf, upperHalf});
  RouteSpec leftover = refused("198.51.100.0/24");
  RouteSpec goneLeftover = refused("198.51.100.9/32");
  fake->seed(leftover);
  RouteReconciliation::adoptLeftovers(reconciler, {leftover, goneLeftover});
  fake->vanish(upperHalf.spec);
  fake->failDelete(officeDNS.spec, RouteOperationResult::failed("busy"));
  fake->failDelete(lowerHalf.spec, RouteOperationResult::notFound());

  std::vector<RouteSpec> removed = RouteReconciliation::removeAll(reconciler);
  // Only routes whose deletion succeeded are returned, whether they came from `installed` or from
  // `undeleted`. The vanished ones are left out, unlike in a reconciliation report.
  EXPECT_EQ(removed, (std::vector{office.spec, leftover}));
  EXPECT_TRUE(reconciler.installed.empty());
  EXPECT_EQ(reconciler.undeleted, (std::unordered_set{officeDNS.spec}))
      << "notFound is neither returned nor kept";
  // One read belongs to the pass at the start and one to `removeAll`, which therefore works from a
  // single snapshot however many routes it deletes.
  EXPECT_EQ(fake->calls().tableReads, 2);
}

// The table still showed the route, but the delete found nothing. A reconciliation reports it as
// removed because the wanted state is reached, whereas `removeAll` leaves such a route out of its
// answer.
TEST_F(RouteReconciliationTest, NotFoundDeletionCountsAsRemovedWhenReconciling) {
  reconcile({office});
  fake->failDelete(office.spec, RouteOperationResult::notFound());
  EXPECT_EQ(reconcile({}).removed, std::vector{office.spec});
  EXPECT_TRUE(reconciler.undeleted.empty());
}

// The table a pass leaves, worked out from the table it was given and its
// report, is the one the kernel (here the fake) then holds, whatever the
// pass did: added, removed, replaced a foreign route, moved its own, or
// put the tunnel's half beside the block.
TEST_F(RouteReconciliationTest, TableAfterAPassIsTheTableThePassLeft) {
  const PlannedRoute lowerBlock{refused("0.0.0.0/1"), RoutePurpose::exitBlackhole()};
  const PlannedRoute movedOffice{onLink("10.20.0.0/16", "tun1"), RoutePurpose::tunnel(kOffice)};
  // `foreign` is seeded first, `first` is installed by a pass of its own, and `second` is the plan
  // whose report is tested.
  struct Case {
    const char* name;
    std::vector<KernelRoute> foreign;
    std::vector<PlannedRoute> first;
    std::vector<PlannedRoute> second;
  };
  const std::vector<Case> cases{
      {"added beside what is there", {}, {office}, {office, officeDNS, lowerHalf}},
      {"removed when no longer planned", {}, {office, officeDNS}, {officeDNS}},
      {"a foreign route gives way", {foreignRoute("10.20.0.0/16")}, {}, {office}},
      {"an own route moves", {}, {office}, {movedOffice}},
      {"the tunnel's half beside the block", {}, {lowerBlock}, {lowerBlock, lowerHalf}},
      {"nothing to do", {foreignRoute("10.30.0.0/16")}, {office}, {office}},
  };
  // The order of the entries is not part of what is promised, so both tables are sorted before
  // they are compared.
  const auto sorted = [](std::vector<KernelRoute> entries) {
    const auto key = [](const KernelRoute& route) {
      return route.destination.description() + "|" + std::to_string(static_cast<int>(route.kind)) +
             "|" + route.interface + "|" + (route.nextHop ? route.nextHop->description() : "");
    };
    std::sort(
        entries.begin(), entries.end(),
        [&](const KernelRoute& left, const KernelRoute& right) { return key(left) < key(right); });
    return entries;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto routes = std::make_shared<FakeRouteManager>();
    RouteReconciler own{routes};
    for (const KernelRoute& route : test.foreign) routes->seed(route);
    RouteReconciliation::reconcile(own, test.first, std::nullopt, never);
    // Taken after the first pass and handed to the second one as its snapshot. The report and the
    // computed table must start from the same state, or the comparison would mean nothing.
    const RoutingTable before = routes->routingTable();
    const ReconcileReport report = RouteReconciliation::reconcile(own, test.second, before, never);
    EXPECT_EQ(sorted(RouteReconciliation::tableAfter(before, report).entries),
              sorted(routes->routingTable().entries));
  }
}

// Three routes fail, and each of the two unwanted ones differs from the wanted one in a single
// respect: the lab gateway belongs to another connection, and `office` has the right connection
// but a tunnel purpose.
TEST_F(RouteReconciliationTest, ServerBypassFailuresOfOneConnection) {
  PlannedRoute officeGateway{via("198.51.100.10/32", "192.168.1.1"),
                             RoutePurpose::serverBypass(kOffice)};
  PlannedRoute labGateway{via("198.51.100.11/32", "192.168.1.1"), RoutePurpose::serverBypass(kLab)};
  fake->failAdd(officeGateway.spec, RouteOperationResult::failed("Network is unreachable"));
  fake->failAdd(labGateway.spec, RouteOperationResult::failed("No route"));
  fake->failAdd(office.spec, RouteOperationResult::failed("other"));
  // All three failures are in this report; the filter below has to match on both the purpose's
  // kind and its connection.
  ReconcileReport report = reconcile({officeGateway, labGateway, office});
  auto failures = RouteReconciliation::serverBypassFailures(report, kOffice);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, officeGateway);
  EXPECT_EQ(failures[0].second, "Network is unreachable");
}

}  // namespace
}  // namespace pelorin::route_reconciliation_test
