#include "core/process/command_process_inspector.h"

#include <gtest/gtest.h>

#include "testlab/process/fake_command_runner.h"

namespace pelorin::command_process_inspector_test {
namespace {

using testlab::FakeCommandRunner;
using Call = FakeCommandRunner::Call;

const Call kPs{"/bin/ps", {"-p", "4242", "-o", "comm="}, 5.0};
const Call kKill{"/bin/kill", {"-TERM", "4242"}, 5.0};

struct InspectCase {
  const char* name;
  std::string psOutput;
  std::vector<std::string> programNames;
  bool terminated;
};

class CommandProcessInspectorCases : public ::testing::TestWithParam<InspectCase> {};

TEST_P(CommandProcessInspectorCases, SignalsOnlyTheExpectedProgram) {
  const InspectCase& c = GetParam();
  auto commands = std::make_shared<FakeCommandRunner>();
  commands->answer(CommandResult{c.psOutput.empty() ? 1 : 0, c.psOutput, ""});
  CommandProcessInspector inspector(commands);
  EXPECT_EQ(inspector.terminateLeftover(4242, c.programNames), c.terminated);
  std::vector<Call> expected = {kPs};
  if (c.terminated) expected.push_back(kKill);
  EXPECT_EQ(commands->calls(), expected);
}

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
  EXPECT_FALSE(inspector.terminateLeftover(0, {"openfortivpn"}));
  EXPECT_FALSE(inspector.terminateLeftover(-1, {"openfortivpn"}));
  EXPECT_TRUE(commands->calls().empty());
}

}  // namespace
}  // namespace pelorin::command_process_inspector_test
