/*
 * Pins down the order in which EngineState lists enabled connections and how it decides whether a
 * check runs. TwoOfEach places the enabled connection second in both lists, so code that just took
 * the first entry would fail. The table of cases then sets the global switch, the override and the
 * connection's kind against each other.
 */
#include "core/engine/engine_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine_state_test {

namespace {

// A state with one internal profile and one exit, both listed after a
// profile and an exit that stay off.
struct TwoOfEach {
  EngineState state;
  InternalProfile internalOff = InternalProfile::makeNew();
  InternalProfile internal = InternalProfile::makeNew();
  ExitProfile exitOff = ExitProfile::makeNew();
  ExitProfile exit = ExitProfile::makeNew();

  TwoOfEach() {
    // The lists hold copies: a later change to `internal` or `exit` would not reach the state, so
    // the tests edit profiles[1] and exits[1].
    state.configuration.profiles = {internalOff, internal};
    state.configuration.exits = {exitOff, exit};
    // The set sorts by id, so naming the exit first has no effect on the expected order.
    state.enabledIDs = {exit.id, internal.id};
  }
};

}  // namespace

TEST(EngineState, EnabledProfilesComeInConfigurationOrderInternalFirst) {
  TwoOfEach two;
  two.state.enabledIDs.insert(UUID::random());  // an id of no connection is left out

  EXPECT_EQ(two.state.enabledProfileIDs(), (std::vector<UUID>{two.internal.id, two.exit.id}));
  EXPECT_TRUE(two.state.isEnabled(two.internal.id));
  EXPECT_FALSE(two.state.isEnabled(two.internalOff.id));
  EXPECT_TRUE(EngineState{}.enabledProfileIDs().empty());
}

TEST(EngineState, CheckIsOnByItsOverrideElseTheGlobalSwitchAndOnlyWhereItApplies) {
  struct Case {
    std::string name;
    CheckKind check;
    bool global;
    std::optional<CheckOverride> override;
    bool forExit;  // else for the internal profile
    bool on;
  };
  const std::vector<Case> cases = {
      {"global on", CheckKind::process, true, std::nullopt, false, true},
      {"global off", CheckKind::process, false, std::nullopt, false, false},
      {"forced on over global off", CheckKind::process, false, CheckOverride::on, true, true},
      {"forced off over global on", CheckKind::process, true, CheckOverride::off, true, false},
      {"exit-only check on an internal profile", CheckKind::exitDNS, true, CheckOverride::on, false,
       false},
      {"internal-only check on an exit", CheckKind::tcpProbe, true, CheckOverride::on, true, false},
      {"exit-only check on the exit", CheckKind::exitDNS, true, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    TwoOfEach two;
    two.state.configuration.watchdog.checks.set(c.check, c.global);
    if (c.override) {
      CheckOverrides overrides;
      overrides.set(*c.override, c.check);
      // Both connections get the override; forExit alone picks the one that is asked.
      two.state.configuration.profiles[1].checkOverrides = overrides;
      two.state.configuration.exits[1].checkOverrides = overrides;
    }
    const UUID& id = c.forExit ? two.exit.id : two.internal.id;
    // For example, tcpProbe on the exit has the global switch and the override both on and is
    // still off, because the kind is tested first.
    EXPECT_EQ(two.state.isCheckEnabled(c.check, id), c.on) << c.name;
  }
}

TEST(EngineState, CheckOfAnIdOfNoConnectionFollowsTheGlobalSwitch) {
  EngineState state;
  state.configuration.watchdog.checks.set(CheckKind::exitDNS, true);
  state.configuration.watchdog.checks.set(CheckKind::tcpProbe, false);

  // These two checks belong to different kinds of connection, so the answers show that the kind
  // plays no part for an unknown id.
  EXPECT_TRUE(state.isCheckEnabled(CheckKind::exitDNS, UUID::random()));
  EXPECT_FALSE(state.isCheckEnabled(CheckKind::tcpProbe, UUID::random()));
}

}  // namespace pelorin::engine_state_test
