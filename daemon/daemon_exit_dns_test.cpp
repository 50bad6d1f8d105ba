// The exit's DNS scope through the service as assembled, in the routed lab
// with an exit to a wireguard-go server and the fake resolvectl standing
// for systemd-resolved: what the service writes to resolved while the exit
// runs, and what it gives back when the exit goes off.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testlab/daemon/connected_lab.h"
#include "testlab/daemon/lab_profiles.h"
#include "testlab/daemon/service_process.h"
#include "testlab/requirements.h"
#include "testlab/wait_until.h"

namespace pelorin::daemon_exit_dns_test {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Linux takes ")" and "(" in an interface name. With a link named "x)y"
// (another program's, its flag off) between the physical link and the
// tunnel, the service still reads the physical link's own flag, takes it
// off while the exit runs and gives it back after.
TEST(DaemonExitDNS, ALinkNamedWithAParenthesisLeavesThePhysicalLinksFlagItsOwn) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("wireguard-go");
  PELORIN_REQUIRE_TOOL("wg");
  PELORIN_REQUIRE_TOOL("python3");
  testlab::ConnectedLab lab({PELORIN_DAEMON_PROGRAM, PELORIN_CTL_PROGRAM, PELORIN_LAB_LAUNCH,
                             PELORIN_LAB_PROFILES, PELORIN_FAKE_OPENFORTIVPN,
                             std::string(PELORIN_SOURCE_DIR) + "/testlab/exit_server.sh"});
  lab.addResolvedLink(JSONValue::parse(R"({"index": 5, "name": "x)y", "dns": ["203.0.113.53"],
                                           "domains": ["~x(y).test"], "defaultRoute": false})"));
  const std::string before = lab.dnsRecords();
  ASSERT_TRUE(contains(before, R"("client0" ["192.0.2.1"] [] yes)")) << before;

  testlab::NotifyListener notify(lab.file("notify.sock"));
  testlab::ProgramRun daemon(lab.service(), lab.file("daemon.log"),
                             {"NOTIFY_SOCKET=" + notify.path()});
  ASSERT_EQ(notify.next(), "READY=1\nSTATUS=работает") << daemon.output();
  const testlab::ProgramResult configured = lab.configure();
  ASSERT_TRUE(configured.ok()) << configured.output;
  ASSERT_TRUE(lab.ctl({"enable", testlab::kLabExitID}).ok());
  ASSERT_TRUE(testlab::waitUntil([&] { return lab.connected(testlab::kLabExitID, "выход"); }, 40s))
      << lab.status() << "\n"
      << daemon.output();

  const auto scoped = [&] {
    const std::string records = lab.dnsRecords();
    return contains(records, R"("client0" ["192.0.2.1"] [] no)") &&
           contains(records, R"(["~."] yes)");
  };
  EXPECT_TRUE(testlab::waitUntil(scoped, 10s)) << lab.dnsRecords();
  EXPECT_TRUE(contains(lab.dnsRecords(), R"("x)y" ["203.0.113.53"] ["~x(y).test"] no)"))
      << "another program's link is left alone";

  ASSERT_TRUE(lab.ctl({"disable", testlab::kLabExitID}).ok());
  EXPECT_TRUE(testlab::waitUntil([&] { return lab.dnsRecords() == before; }, 20s))
      << lab.dnsRecords() << "\n"
      << daemon.output();
}

}  // namespace
}  // namespace pelorin::daemon_exit_dns_test
