#include "testlab/fake_system_tool.h"

#include <gtest/gtest.h>

#include "platform-linux/process/posix_command_runner.h"
#include "testlab/requirements.h"

namespace pelorin::testlab::fake_system_tool_test {
namespace {

TEST(FakeSystemTool, ResolvectlAnswersInTheRealFormsAndRecordsEveryRun) {
  PELORIN_REQUIRE_TOOL("python3");
  FakeSystemTool resolvectl("resolvectl");
  resolvectl.setState(JSONValue::parse(R"({"wrap": 30, "global": {"dns": ["1.1.1.1"]}, "links": [
      {"index": 9, "name": "tun0", "dns": [], "domains": ["~a.corp.test", "~b.corp.test", "~c.corp.test"],
       "defaultRoute": null, "notKnown": 1},
      {"index": 2, "name": "eth0", "dns": ["192.0.2.1"], "domains": [], "defaultRoute": true}]})"));
  PosixCommandRunner runner;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {{"--no-pager", "dns"}, 0, "Global: 1.1.1.1\nLink 2 (eth0): 192.0.2.1\nLink 9 (tun0):\n"},
      {{"--no-pager", "domain"},
       0,
       "Global:\nLink 2 (eth0):\nLink 9 (tun0): ~a.corp.test\n       ~b.corp.test\n       "
       "~c.corp.test\n"},
      {{"--no-pager", "default-route"}, 0, "Link 2 (eth0): yes\n"},
      {{"dns", "tun0", "10.0.0.53"}, 1, "Failed to set DNS configuration: Link 9 not known"},
      {{"dns", "tun0", "10.0.0.53"}, 0, ""},
      {{"default-route", "tun9", "no"}, 1, "Failed to resolve interface \"tun9\": No such device"},
      {{"domain", "eth0", ""}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const CommandResult result = runner.run(resolvectl.path(), c.arguments, 10);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(c.status == 0 ? result.output : result.combinedOutput(), c.output);
  }
  EXPECT_EQ(resolvectl.state()["links"][0]["dns"], JSONValue::array({"10.0.0.53"}));
  EXPECT_EQ(resolvectl.commandLines().back(), "domain eth0 ''");
  EXPECT_EQ(resolvectl.invocations().size(), std::size(cases));

  runner.runWithInput(resolvectl.path(), {"flush-caches"}, "piped\n", 10);
  EXPECT_EQ(resolvectl.invocations().back(),
            (FakeSystemTool::Invocation{{"flush-caches"}, "piped\n"}));
}

TEST(FakeSystemTool, ScriptedAnswersComeFirstAndRunOut) {
  PELORIN_REQUIRE_TOOL("python3");
  FakeSystemTool nmcli("nmcli");
  nmcli.setState({{"devices", {{"eth0", {{"IP4.DNS", {"192.0.2.1", "192.0.2.2"}}}}}}});
  nmcli.answer({"device", "reapply"}, 10, "", "Error: Device 'eth0' not found.", 1);
  PosixCommandRunner runner;
  EXPECT_EQ(runner.run(nmcli.path(), {"device", "reapply", "eth0"}, 10).status, 10);
  EXPECT_EQ(runner.run(nmcli.path(), {"device", "reapply", "eth0"}, 10).status, 0);
  EXPECT_EQ(runner.run(nmcli.path(), {"-g", "IP4.DNS", "device", "show", "eth0"}, 10).output,
            "192.0.2.1 | 192.0.2.2\n");
  EXPECT_EQ(runner.run(nmcli.path(), {"-g", "IP4.DNS", "device", "show", "eth7"}, 10).status, 10);
  nmcli.answer({}, 0, "", "", -1, 3);
  EXPECT_EQ(runner.run(nmcli.path(), {"device", "status"}, 0.5).status, -2)
      << "a hang runs into the time limit";
}

}  // namespace
}  // namespace pelorin::testlab::fake_system_tool_test
