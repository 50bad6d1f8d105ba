/*
 * Runs the fake tools as real child processes and checks what they print, how they exit and what
 * they record. One test replays recorded cases against fresh fakes, another follows the state and
 * the run log through a series of writes, and the last puts scripted answers in front of the
 * state. The steps inside a test build on each other, so their order matters.
 */
#include "testlab/fake_system_tool.h"

#include <gtest/gtest.h>

#include "platform-linux/process/posix_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/test_files.h"

namespace pelorin::testlab::fake_system_tool_test {
namespace {

// Gives the failure trace a readable form of the step's arguments; no expectation depends on it.
std::string joined(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) line += (line.empty() ? "" : " ") + argument;
  return line;
}

// Every case recorded from the real resolvectl and nmcli
// (resolved/record-real-tools.sh): the stand-in starts from the same world
// and answers each step, in order, as the real program did, to the byte
// and the exit status.
TEST(FakeSystemTool, AnswersEveryRecordedCaseAsTheRealProgramsDid) {
  PELORIN_REQUIRE_TOOL("python3");
  const JSONValue recorded = JSONValue::parse(fixtureText("real_resolvectl_nmcli.json"));
  // Without this check an empty recording would pass, as the loop would compare nothing.
  ASSERT_FALSE(recorded.at("cases").empty());
  PosixCommandRunner runner;
  for (const JSONValue& recordedCase : recorded.at("cases")) {
    SCOPED_TRACE(recordedCase.at("name").get<std::string>());
    EXPECT_FALSE(recordedCase.at("setup").empty()) << "the commands that made the state";
    // New fakes for each case keep state from leaking into the next one, while the steps within a
    // case share them and see each other's changes.
    const FakeSystemTool resolvectl("resolvectl");
    const FakeSystemTool nmcli("nmcli");
    resolvectl.setState(recordedCase.at("world").at("resolvectl"));
    nmcli.setState(recordedCase.at("world").at("nmcli"));
    for (const JSONValue& step : recordedCase.at("steps")) {
      const std::string tool = step.at("tool").get<std::string>();
      const auto arguments = step.at("args").get<std::vector<std::string>>();
      SCOPED_TRACE(tool + " " + joined(arguments));
      const CommandResult result =
          runner.run((tool == "nmcli" ? nmcli : resolvectl).path(), arguments, 10);
      EXPECT_EQ(result.output, step.at("stdout").get<std::string>());
      EXPECT_EQ(result.errorOutput, step.at("stderr").get<std::string>());
      EXPECT_EQ(result.status, step.at("status").get<int>());
    }
  }
}

TEST(FakeSystemTool, RecordsEveryRunAndAnswersALinkResolvedHasNotLearntYet) {
  PELORIN_REQUIRE_TOOL("python3");
  FakeSystemTool resolvectl("resolvectl");
  // With "notKnown" at 1, the first write to tun0 is refused and the same write succeeds when
  // repeated.
  resolvectl.setState(JSONValue::parse(R"({"links": [
      {"index": 9, "name": "tun0", "dns": [], "domains": [], "address": false, "notKnown": 1},
      {"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": []}]})"));
  PosixCommandRunner runner;
  const CommandResult notKnown = runner.run(resolvectl.path(), {"dns", "tun0", "10.0.0.53"}, 10);
  EXPECT_EQ(notKnown.status, 1);
  EXPECT_EQ(notKnown.errorOutput, "Failed to set DNS configuration: Link 9 not known\n");
  EXPECT_EQ(runner.run(resolvectl.path(), {"dns", "tun0", "10.0.0.53"}, 10).status, 0);
  EXPECT_EQ(runner.run(resolvectl.path(), {"domain", "eth0", ""}, 10).status, 0);
  // The servers come from the second write, since the first one was refused.
  EXPECT_EQ(resolvectl.state()["links"][0]["dns"], JSONValue::array({"10.0.0.53"}));
  // The refused write is in the log too, so the same line appears twice.
  EXPECT_EQ(
      resolvectl.commandLines(),
      (std::vector<std::string>{"dns tun0 10.0.0.53", "dns tun0 10.0.0.53", "domain eth0 ''"}));

  EXPECT_EQ(resolvectl.defaultRoute("eth0"), true) << "derived: servers and no routing domain";
  // By now tun0 has a server, as eth0 does, so the missing address is what makes the answer
  // differ.
  EXPECT_EQ(resolvectl.defaultRoute("tun0"), false) << "derived: no routable address";
  EXPECT_EQ(resolvectl.defaultRoute("tun9"), std::nullopt);
  EXPECT_EQ(resolvectl.reading({"--no-pager", "dns", "eth0"}), "Link 2 (eth0): 192.0.2.1\n");
  // Four looks were taken since the three runs, and the count is still three.
  EXPECT_EQ(resolvectl.invocations().size(), 3u) << "the test's own looks are not runs";

  runner.runWithInput(resolvectl.path(), {"flush-caches"}, "piped\n", 10);
  EXPECT_EQ(resolvectl.invocations().back(),
            (FakeSystemTool::Invocation{{"flush-caches"}, "piped\n"}));
}

TEST(FakeSystemTool, ScriptedAnswersComeFirstAndRunOut) {
  PELORIN_REQUIRE_TOOL("python3");
  FakeSystemTool nmcli("nmcli");
  nmcli.setState({{"devices", {{"eth0", {{"IP4.DNS", {"192.0.2.1", "192.0.2.2"}}}}}}});
  // The rule is good for one run: the first reapply gets the scripted 10, and the second falls
  // through to the state, where eth0 exists, and gets 0.
  nmcli.answer({"device", "reapply"}, 10, "", "Error: Device 'eth0' not found.", 1);
  PosixCommandRunner runner;
  EXPECT_EQ(runner.run(nmcli.path(), {"device", "reapply", "eth0"}, 10).status, 10);
  EXPECT_EQ(runner.run(nmcli.path(), {"device", "reapply", "eth0"}, 10).status, 0);
  EXPECT_EQ(runner.run(nmcli.path(), {"-g", "IP4.DNS", "device", "show", "eth0"}, 10).output,
            "192.0.2.1 | 192.0.2.2\n");
  // The state has no eth7, so this 10 comes from the fake's own lookup and not from a rule.
  EXPECT_EQ(runner.run(nmcli.path(), {"-g", "IP4.DNS", "device", "show", "eth7"}, 10).status, 10);
  // An empty prefix matches whatever arguments follow. The fake then sleeps 3 seconds against a
  // limit of 0.5, which the runner reports as -2.
  nmcli.answer({}, 0, "", "", -1, 3);
  EXPECT_EQ(runner.run(nmcli.path(), {"device", "status"}, 0.5).status, -2)
      << "a hang runs into the time limit";
}

}  // namespace
}  // namespace pelorin::testlab::fake_system_tool_test
