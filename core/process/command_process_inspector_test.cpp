/*
 * Checks which ps and kill commands the inspector issues, using a fake runner that records calls
 * and returns queued answers, so no real process is signalled. The table covers the name matching;
 * the separate tests cover pids that must never be signalled and the step from SIGTERM to SIGKILL.
 */
#include "core/process/command_process_inspector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testlab/process/fake_command_runner.h"

namespace pelorin::command_process_inspector_test {
namespace {

using testlab::FakeCommandRunner;
using Call = FakeCommandRunner::Call;

// The time limit is part of the comparison, so these calls have to change together with
// `kToolTimeLimit`.
const Call kPs{"/bin/ps", {"-p", "4242", "-o", "comm="}, 5.0};
const Call kKill{"/bin/kill", {"-TERM", "4242"}, 5.0};

struct InspectCase {
  const char* name;
  std::string psOutput;
  std::vector<std::string> programNames;
  // Whether the leftover is expected to be signalled and then reported as ended.
  bool terminated;
};

bool ended(const LeftoverEnding& ending) {
  return ending.outcome == LeftoverEnding::Outcome::ended;
}

class CommandProcessInspectorCases : public ::testing::TestWithParam<InspectCase> {};

TEST_P(CommandProcessInspectorCases, SignalsOnlyTheExpectedProgram) {
  const InspectCase& c = GetParam();
  auto commands = std::make_shared<FakeCommandRunner>();
  // Only the first ps has an answer queued; the kill and the second ps run past it and see no
  // name. As with the real ps, an empty listing comes with status 1.
  commands->answer(CommandResult{c.psOutput.empty() ? 1 : 0, c.psOutput, ""});
  CommandProcessInspector inspector(commands);
  // Asked again after the signal, ps finds it gone.
  EXPECT_EQ(ended(inspector.endLeftover(4242, c.programNames)), c.terminated);
  std::vector<Call> expected = {kPs};
  if (c.terminated) {
    expected.push_back(kKill);
    expected.push_back(kPs);
  }
  EXPECT_EQ(commands->calls(), expected);
}

// "NameInsideAPath" also shows that a first name without a match does not stop the search. An
// empty name would be found at position 0 of any listing, so it has to be skipped.
INSTANTIATE_TEST_SUITE_P(
    Listings, CommandProcessInspectorCases,
    ::testing::Values(
        InspectCase{"ExactName", "openfortivpn\n", {"openfortivpn"}, true},
        InspectCase{"NameInsideAPath", "/usr/bin/openfortivpn\n", {"pppd", "openfortivpn"}, true},
        InspectCase{"OtherProgram", "bash\n", {"openfortivpn", "pppd"}, false},
        InspectCase{"NoSuchProcess", "", {"openfortivpn"}, false},
        InspectCase{"CaseMatters", "OpenFortiVPN\n", {"openfortivpn"}, false},
        InspectCase{"EmptyNameMatchesNothing", "bash\n", {""}, false},
        InspectCase{"NoNames", "openfortivpn\n", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandProcessInspector, NeverSignalsProcessGroups) {
  auto commands = std::make_shared<FakeCommandRunner>();
  CommandProcessInspector inspector(commands);
  EXPECT_EQ(inspector.endLeftover(0, {"openfortivpn"}).outcome, LeftoverEnding::Outcome::leftAlone);
  EXPECT_EQ(inspector.endLeftover(-1, {"openfortivpn"}).outcome,
            LeftoverEnding::Outcome::leftAlone);
  // Such ids are turned away before ps is even asked.
  EXPECT_TRUE(commands->calls().empty());
}

// A leftover that outlives SIGTERM gets SIGKILL; one that outlives both is
// reported as still running.
TEST(CommandProcessInspector, KillsALeftoverThatOutlivesSigterm) {
  const Call kForce{"/bin/kill", {"-KILL", "4242"}, 5.0};
  for (const bool outlivesKill : {false, true}) {
    SCOPED_TRACE(outlivesKill ? "outlives SIGKILL" : "ends on SIGKILL");
    auto commands = std::make_shared<FakeCommandRunner>();
    const CommandResult listed{0, "openfortivpn\n", ""};
    // The answers are used up in call order, so this list mirrors the sequence ps, -TERM, ps,
    // -KILL, ps.
    commands->answer(listed);                                   // before SIGTERM
    commands->answer(CommandResult{});                          // kill -TERM
    commands->answer(listed);                                   // still there after it
    commands->answer(CommandResult{});                          // kill -KILL
    commands->answer(outlivesKill ? listed : CommandResult{});  // after SIGKILL
    // With waits of 0 each check asks ps exactly once; a longer wait would ask again and take the
    // answer meant for the next command.
    CommandProcessInspector inspector(commands, std::chrono::milliseconds(0),
                                      std::chrono::milliseconds(0));
    const LeftoverEnding ending = inspector.endLeftover(4242, {"openfortivpn"});
    EXPECT_EQ(ending.outcome, outlivesKill ? LeftoverEnding::Outcome::stillRunning
                                           : LeftoverEnding::Outcome::ended);
    // The matched name is reported in both outcomes, also when the process could not be ended.
    EXPECT_EQ(ending.program, "openfortivpn");
    const std::vector<Call> calls = commands->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kKill), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kForce), 1);
  }
}

}  // namespace
}  // namespace pelorin::command_process_inspector_test
