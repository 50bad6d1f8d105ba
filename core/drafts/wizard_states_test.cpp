/*
 * Checks the page lists and field lists of both wizards, then drives their state objects through
 * moving on, checking a page and taking in a save outcome. The tests start from a small draft with
 * a few values filled in, set the page by hand, and compare the resulting page, direction, issues
 * and failure text. Whole issue lists are compared, so an extra or reordered issue fails too. The
 * Russian texts are what the calls answer outside a `LanguageScope`.
 */
#include "core/drafts/wizard_states.h"

#include <gtest/gtest.h>

#include "testlab/validation/validation_samples.h"

namespace pelorin::wizard_states_test {
namespace {

using Kind = FormField::Kind;
using Step = ExitWizardStep;
using testlab::kKeyA;
using testlab::kKeyB;

// Lists are compared whole and in order: a page added to a route, dropped from it or moved within
// it fails here.
TEST(WizardSteps, RoutesAndFieldsOfEveryPage) {
  EXPECT_EQ(routeSteps(ExitWizardRoute::undecided), std::vector<Step>{Step::start});
  EXPECT_EQ(routeSteps(ExitWizardRoute::imported),
            (std::vector<Step>{Step::start, Step::nameCountry, Step::review}));
  EXPECT_EQ(routeSteps(ExitWizardRoute::vps),
            (std::vector<Step>{Step::start, Step::vpsHave, Step::vpsServer, Step::vpsRun,
                               Step::nameCountry, Step::review}));
  EXPECT_EQ(routeSteps(ExitWizardRoute::manual),
            (std::vector<Step>{Step::start, Step::server, Step::clientKey, Step::tunnel,
                               Step::nameCountry, Step::review}));
  EXPECT_EQ(
      stepFields(Step::server),
      (std::vector<FormField>{Kind::endpointHost, Kind::endpointPort, Kind::serverPublicKey}));
  EXPECT_TRUE(stepFields(Step::vpsGuide).empty());
  EXPECT_EQ(stepFields(InternalWizardStep::names),
            (std::vector<FormField>{Kind::domains, Kind::dnsServer}));
  EXPECT_TRUE(stepFields(InternalWizardStep::review).empty());
  EXPECT_EQ(internalWizardStep(2), InternalWizardStep::certificate);
  // The seven pages take raw values 0 to 6, so 7 is the first value past the end. The negative
  // case matters because a bare cast to the 8-bit enum would wrap it.
  EXPECT_FALSE(internalWizardStep(7));
  EXPECT_FALSE(internalWizardStep(-1));
  EXPECT_EQ(rawValue(InternalWizardStep::review), 6);
}

// A manual exit whose server page is filled in and whose key is valid.
ExitWizardState manualWizard() {
  // The step stays at `start`; each test sets the page it needs.
  ExitWizardState state;
  state.draft = ExitDraft::blank(kKeyA);
  state.draft.profile.endpointHost = "203.0.113.7";
  state.draft.profile.serverPublicKey = kKeyB;
  state.route = ExitWizardRoute::manual;
  return state;
}

TEST(ExitWizardState, AdvanceChecksOnlyTheCurrentPage) {
  ExitWizardState state = manualWizard();
  state.step = Step::clientKey;
  // `exitDNS` is listed for `tunnel`, not for `clientKey`, so this bad value must not hold the
  // first call back.
  state.draft.dnsText = "dns.test";  // an issue of the later tunnel page
  // A leftover failure is planted to show that a successful move clears it.
  state.failure = "old";
  EXPECT_TRUE(state.advance(PelorinConfiguration{}, false));
  EXPECT_EQ(state.step, Step::tunnel);
  EXPECT_TRUE(state.movingForward);
  EXPECT_FALSE(state.failure);
  EXPECT_TRUE(state.issues.empty());

  // The same draft is now checked on the page that shows the DNS field, so the value that passed
  // before holds the wizard here.
  EXPECT_FALSE(state.advance(PelorinConfiguration{}, false));
  EXPECT_EQ(state.step, Step::tunnel);
  EXPECT_EQ(state.issues,
            (std::vector<ValidationIssue>{{Kind::exitDNS, "«dns.test» — не IPv4-адрес"}}));
}

TEST(ExitWizardState, ServerMustBeSetUpBeforeLeavingTheRunPage) {
  ExitWizardState state = manualWizard();
  state.route = ExitWizardRoute::vps;
  state.step = Step::vpsRun;
  // The issue comes from the `serverReady` flag alone: the draft has a host, and `vpsRun` has no
  // form fields of its own.
  EXPECT_FALSE(state.advance(PelorinConfiguration{}, false));
  EXPECT_EQ(state.step, Step::vpsRun);
  EXPECT_EQ(state.issues,
            (std::vector<ValidationIssue>{{Kind::endpointHost, "Сначала настройте сервер"}}));
  {
    // The text is made when `advance` runs, in the language then in force. Finding the English one
    // at index 0 also shows that the second refusal replaces the list instead of adding to it.
    LanguageScope english(AppLanguage::en);
    EXPECT_FALSE(state.advance(PelorinConfiguration{}, false));
    EXPECT_EQ(state.issues.at(0).message, "Set up the server first");
  }
  EXPECT_TRUE(state.advance(PelorinConfiguration{}, true));
  EXPECT_EQ(state.step, Step::nameCountry);
}

TEST(ExitWizardState, NeverMovesFromReviewOrOffTheRoute) {
  ExitWizardState state = manualWizard();
  // `review` ends the manual route, so even a ready server gives no next page.
  state.step = Step::review;
  EXPECT_FALSE(state.advance(PelorinConfiguration{}, true));
  EXPECT_EQ(state.step, Step::review);
  // The undecided route holds `start` alone, which makes the first page also the last.
  state.route = ExitWizardRoute::undecided;
  state.step = Step::start;
  EXPECT_FALSE(state.advance(PelorinConfiguration{}, true));
  EXPECT_EQ(state.step, Step::start);
  state.route = ExitWizardRoute::vps;
  // `vpsGuide` is in no route, so there is no position from which to find a next page.
  state.step = Step::vpsGuide;
  EXPECT_FALSE(state.advance(PelorinConfiguration{}, true));
  EXPECT_EQ(state.step, Step::vpsGuide);
}

TEST(ExitWizardState, AbsorbSaveResult) {
  ExitWizardState state = manualWizard();
  state.step = Step::review;
  EXPECT_TRUE(state.absorbSaveResult(SaveOutcome::saved()));

  // A failure without issues points to no page, so the wizard stays where it is and shows the
  // text.
  EXPECT_FALSE(state.absorbSaveResult(SaveOutcome::failed("disk full")));
  EXPECT_EQ(state.failure, "disk full");
  EXPECT_EQ(state.step, Step::review);

  // The order of the issues does not choose the page, the route does: `clientKey` comes before
  // `nameCountry` in the manual route, so the key issue wins although it is listed second. Both
  // issues are kept.
  const std::vector<ValidationIssue> issues{{Kind::countryCode, "country"},
                                            {Kind::privateKey, "key"}};
  EXPECT_FALSE(state.absorbSaveResult(SaveOutcome::invalid(issues)));
  EXPECT_EQ(state.step, Step::clientKey);
  EXPECT_FALSE(state.movingForward);
  EXPECT_EQ(state.issues, issues);
  // The earlier "disk full" is gone once there are issues to show on a page.
  EXPECT_FALSE(state.failure);

  // No page lists `mtu` or `keepalive`, so there is nowhere to go back to: the messages are joined
  // with a line break into the failure text.
  state.step = Step::review;
  EXPECT_FALSE(state.absorbSaveResult(
      SaveOutcome::invalid({{Kind::mtu, "MTU от 1000 до 1500"}, {Kind::keepalive, "k"}})));
  EXPECT_EQ(state.step, Step::review);
  EXPECT_EQ(state.failure, "MTU от 1000 до 1500\nk");
}

// Only the name and host are filled in, which is enough for the `gateway` page but leaves the
// login missing.
InternalWizardState internalWizard(InternalWizardStep step) {
  InternalWizardState state;
  state.draft = ProfileDraft::blank();
  state.draft.profile.name = "Офис";
  state.draft.profile.host = "gw.corp.test";
  state.step = step;
  return state;
}

TEST(InternalWizardState, StepIssuesKeepThePagesFieldsOnly) {
  InternalWizardState state = internalWizard(InternalWizardStep::gateway);
  EXPECT_TRUE(state.stepIssues(PelorinConfiguration{})
                  .empty());  // the missing login belongs to another page
  state.step = InternalWizardStep::login;
  EXPECT_EQ(state.stepIssues(PelorinConfiguration{}),
            (std::vector<ValidationIssue>{{Kind::username, "Укажите логин"},
                                          {Kind::password, "Укажите пароль"}}));
  // The login is still missing, but pages without fields filter every issue out.
  state.step = InternalWizardStep::intro;
  EXPECT_TRUE(state.stepIssues(PelorinConfiguration{}).empty());
  state.step = InternalWizardStep::review;
  EXPECT_TRUE(state.stepIssues(PelorinConfiguration{}).empty());
}

TEST(InternalWizardState, RoutesPageAsksForAtLeastOneAddress) {
  InternalWizardState state = internalWizard(InternalWizardStep::routes);
  // Blanks and line breaks alone count as an empty address list.
  state.draft.addressesText = " \n ";
  const auto both = testlab::inBothLanguages(
      [&] { return state.stepIssues(PelorinConfiguration{}).at(0).message; });
  EXPECT_EQ(
      both,
      (testlab::BothLanguages{
          "Укажите хотя бы один адрес или сеть: иначе в туннель ничего не пойдёт",
          "Enter at least one address or network: otherwise nothing will go into the tunnel"}));
  // The request belongs to the list as a whole, not to one numbered entry.
  EXPECT_EQ(state.stepIssues(PelorinConfiguration{}).at(0).field, FormField(Kind::addresses));

  // Entries are numbered from 0, so the bad second line is `address(1)`; its prefix 33 is beyond
  // the IPv4 maximum of 32.
  state.draft.addressesText = "10.0.0.0/8\n10.0.0.1/33";
  EXPECT_EQ(state.stepIssues(PelorinConfiguration{}),
            (std::vector<ValidationIssue>{
                {FormField::address(1), "«10.0.0.1/33» — не IPv4-адрес и не сеть"}}));
  state.draft.addressesText = "10.0.0.0/8";
  EXPECT_TRUE(state.stepIssues(PelorinConfiguration{}).empty());
}

TEST(InternalWizardState, ProbeTargetAndSaveResult) {
  InternalWizardState state = internalWizard(InternalWizardStep::review);
  // Spaces and the tab are trimmed and the letters lowered; port 443 comes from the blank draft,
  // as nothing here sets it.
  state.draft.profile.host = "  GW.Corp.Test\t";
  EXPECT_EQ(state.currentProbeTarget(), "gw.corp.test:443");

  // An issue of a single entry, `address(2)`, must still find the page that lists the general
  // `addresses` field.
  EXPECT_FALSE(state.absorbSaveResult(SaveOutcome::invalid({{FormField::address(2), "bad"}})));
  EXPECT_EQ(state.step, InternalWizardStep::routes);
  EXPECT_FALSE(state.movingForward);

  // Two probe states are equal only when both the kind and the text match; a default one is idle.
  EXPECT_EQ(GatewayCertificateProbeState::unknown("a"), GatewayCertificateProbeState::unknown("a"));
  EXPECT_NE(GatewayCertificateProbeState::unknown("a"), GatewayCertificateProbeState::failed("a"));
  EXPECT_NE(GatewayCertificateProbeState::failed("a"), GatewayCertificateProbeState::failed("b"));
  EXPECT_EQ(GatewayCertificateProbeState(), GatewayCertificateProbeState::idle());
}

}  // namespace
}  // namespace pelorin::wizard_states_test
