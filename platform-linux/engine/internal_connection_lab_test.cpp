// An internal connection through the whole engine in the routed lab: the
// user's requests turn it on and off, the fake openfortivpn runs in the
// client namespace through the preflight launcher, the Linux route manager
// and network probe work with the real `ip`, split DNS goes to the fake
// resolvectl, and the engine's own timers notice an address change and a
// wake (a jump of the wall clock).
#include <gtest/gtest.h>

#include <algorithm>

#include "testlab/engine/internal_engine_lab.h"
#include "testlab/requirements.h"

namespace pelorin::internal_connection_lab_test {
namespace {

TEST(InternalConnectionLab, ConnectsFollowsAnAddressChangeOnceSurvivesAWakeAndLeavesNothing) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("ip");
  testlab::InternalEngineLab lab;
  const std::string before = lab.routeDump();
  const JSONValue linksBefore = lab.resolvectl.state()["links"];

  // The new address comes first and stays when the old one goes.
  lab.lab.client().execOrThrow({"sysctl", "-qw", "net.ipv4.conf.client0.promote_secondaries=1"});
  auto moveAddress = [&](const char* from, const char* to) {
    lab.lab.client().execOrThrow({"ip", "addr", "add", std::string(to) + "/24", "dev", "client0"});
    lab.lab.client().execOrThrow(
        {"ip", "addr", "del", std::string(from) + "/24", "dev", "client0"});
    lab.lab.client().execOrThrow({"ip", "route", "replace", "default", "via", "192.0.2.1"});
  };

  InternalProfile profile = testlab::InternalEngineLab::profile("ok");  // the tunnel comes up
  profile.domains = {"corp.test"};
  auto row = [&] { return lab.row(profile.id); };
  PelorinConfiguration configuration;
  configuration.profiles = {profile};
  configuration.watchdog.periodSeconds = 300;
  lab.install(configuration, {profile.id});

  // On: connected on ppp0 with its network in table 5200 and its domain on
  // the tunnel's link.
  ASSERT_TRUE(lab.drive([&] { return row().status == ConnectionStatus::connected; }))
      << nameOf(row().status) << " " << row().detail.value_or("") << "\n"
      << lab.story(profile.id);
  EXPECT_EQ(row().interface, std::optional<std::string>("ppp0"));
  const std::string overlay =
      lab.lab.client().execOrThrow({"ip", "-4", "route", "show", "table", "5200"});
  EXPECT_NE(overlay.find("10.0.0.0/24 dev ppp0"), std::string::npos) << overlay;
  const std::vector<std::string> lines = lab.resolvectl.commandLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "domain ppp0 ~corp.test"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(lab.lab.client().exec({"ping", "-n", "-c", "1", "-W", "2", "10.0.0.53"}).ok());
  ASSERT_EQ(lab.launches(), 1);

  // The computer's address changes: the session opened from the old one
  // restarts, once.
  moveAddress("192.0.2.2", "192.0.2.3");
  ASSERT_TRUE(lab.drive([&] { return lab.launches() == 2; }));
  ASSERT_TRUE(lab.drive([&] { return row().status == ConnectionStatus::connected; }))
      << nameOf(row().status) << " " << row().detail.value_or("") << "\n"
      << lab.story(profile.id);
  std::vector<WatchdogRecord> network = lab.records("Сеть");
  ASSERT_EQ(network.size(), 2u);
  EXPECT_EQ(network[0].action, "обходные маршруты на новую сеть");
  EXPECT_NE(network[1].result.find("192.0.2.2"), std::string::npos) << network[1].result;
  EXPECT_EQ(network[1].action, "жёсткий перезапуск");
  lab.drive([] { return false; }, 200);  // 10 s more
  EXPECT_EQ(lab.launches(), 2);
  EXPECT_EQ(lab.records("Сеть").size(), 2u);

  // A wake: the wall clock jumps a minute past the uptime.
  lab.slept = 60;
  ASSERT_TRUE(lab.drive([&] { return !lab.records("Сон").empty(); }));
  EXPECT_EQ(lab.records("Сон")[0].result, "компьютер проснулся");
  lab.drive([] { return false; }, 60);  // the pass that follows a second later
  EXPECT_EQ(row().status, ConnectionStatus::connected);
  EXPECT_EQ(lab.launches(), 2) << "a wake on the same network restarts nothing";

  // Back on the first address, then off: the tables and the tunnel link's
  // DNS are as they were.
  moveAddress("192.0.2.3", "192.0.2.2");
  ASSERT_TRUE(lab.drive(
      [&] { return lab.launches() == 3 && row().status == ConnectionStatus::connected; }));
  ASSERT_EQ(lab.submit(HelperRequest{HelperRequest::SetEnabled{profile.id, false}}),
            HelperResponse::ok());
  EXPECT_EQ(row().status, ConnectionStatus::disconnected);
  const JSONValue links = lab.resolvectl.state()["links"];
  EXPECT_EQ(links[0], linksBefore[0]);
  EXPECT_EQ(links[1]["dns"], linksBefore[1]["dns"]);
  EXPECT_EQ(links[1]["domains"], linksBefore[1]["domains"]);
  EXPECT_TRUE(lab.drive([&] { return lab.routeDump() == before; })) << lab.routeDump() << "\n---\n"
                                                                    << before;
}

}  // namespace
}  // namespace pelorin::internal_connection_lab_test
