// "Проверить маршрут" on a working internal connection, as the interface
// asks it of the service: the whole engine in the routed lab with the fake
// openfortivpn, the real `ip` and the session that runs.
#include <gtest/gtest.h>

#include <string>

#include "testlab/engine/internal_engine_lab.h"
#include "testlab/requirements.h"

namespace pelorin::route_probe_lab_test {
namespace {

using Verdict = RouteProbeReport::Verdict;

struct ExpectedLine {
  std::string label;
  std::string address;
  std::string note;
};

// Connects the profile, probes it through the engine's entry and compares
// every line with what a working connection gives.
void probeConnected(InternalProfile profile, const std::vector<ExpectedLine>& expected,
                    const std::vector<std::string>& routesFirst = {}) {
  testlab::InternalEngineLab lab;
  PelorinConfiguration configuration;
  configuration.profiles = {profile};
  configuration.watchdog.periodSeconds = 300;
  lab.install(configuration, {profile.id});
  auto row = [&] { return lab.row(profile.id); };
  ASSERT_TRUE(lab.drive([&] { return row().status == ConnectionStatus::connected; }))
      << nameOf(row().status) << " " << row().detail.value_or("") << "\n"
      << lab.story(profile.id);
  // The domains' addresses come in through the tunnel's DNS, and their
  // routes with them.
  for (const std::string& route : routesFirst) {
    ASSERT_TRUE(lab.drive([&] {
      return lab.lab.client()
                 .execOrThrow({"ip", "-4", "route", "show", "table", "5200"})
                 .find(route) != std::string::npos;
    })) << lab.routeDump();
  }

  const std::optional<HelperResponse> answer =
      lab.submit(HelperRequest{HelperRequest::Probe{profile.id}});
  ASSERT_TRUE(answer);
  const auto* probe = answer->as<HelperResponse::Probe>();
  ASSERT_TRUE(probe) << answer->toJSON(JSONDates::secondsSince1970).dump();
  const RouteProbeReport& report = probe->report;
  ASSERT_EQ(report.lines.size(), expected.size())
      << report.toJSON(JSONDates::secondsSince1970).dump(2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const RouteProbeReport::Line& line = report.lines[i];
    SCOPED_TRACE(line.label);
    EXPECT_EQ(line.label, expected[i].label);
    EXPECT_EQ(line.address ? line.address->description() : "", expected[i].address);
    EXPECT_EQ(line.verdict, Verdict::ok) << line.note;
    EXPECT_EQ(line.note, expected[i].note);
  }
  EXPECT_EQ(report.summary, "Всё идёт туда, куда нужно.");
  const std::vector<WatchdogRecord> records = lab.records("Проверить маршрут");
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().ok);
}

TEST(RouteProbeLab, AConnectedProfileReadsOkOnEveryLine) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("ip");
  InternalProfile profile = testlab::InternalEngineLab::profile("ok");
  profile.domains = {"corp.test"};
  probeConnected(profile, {{"Шлюз FortiGate", "198.51.100.2", "через физический интерфейс client0"},
                           {"Адрес профиля", "10.0.0.1", "в туннель ppp0"},
                           // The DNS server the gateway sent.
                           {"DNS профиля", "10.0.0.53", "в туннель ppp0"}});
}

TEST(RouteProbeLab, ADomainOnlyProfileProbesTheDomainsAddress) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("ip");
  InternalProfile profile = testlab::InternalEngineLab::profile("ok");
  profile.addresses = {};
  profile.domains = {"intranet.corp.test"};
  probeConnected(profile,
                 {{"Шлюз FortiGate", "198.51.100.2", "через физический интерфейс client0"},
                  {"Адрес домена", "10.0.0.80", "в туннель ppp0"},
                  {"DNS профиля", "10.0.0.53", "в туннель ppp0"}},
                 {"10.0.0.80 dev ppp0"});
}

}  // namespace
}  // namespace pelorin::route_probe_lab_test
