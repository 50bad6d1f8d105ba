#include "core/engine/engine_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "core/engine/services/clock_wake_detector.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/process/command_process_inspector.h"
#include "testlab/engine/engine_lab.h"

namespace pelorin {
namespace {

TEST(EngineEnvironment, KeepsEveryServiceGiven) {
  testlab::EngineLab lab;
  EngineEnvironment::Members members = lab.members();
  members.processInspector = std::make_shared<CommandProcessInspector>(lab.commands);
  members.connectionReset = std::make_shared<NoConnectionReset>();
  const auto inspector = members.processInspector;
  const auto reset = members.connectionReset;
  EngineEnvironment environment = EngineEnvironment::make(members);
  EXPECT_EQ(environment.routes, lab.routes);
  EXPECT_EQ(environment.network, lab.network);
  EXPECT_EQ(environment.processes, lab.processes);
  EXPECT_EQ(environment.files, lab.files);
  EXPECT_EQ(environment.commands, lab.commands);
  EXPECT_EQ(environment.sockets, lab.sockets);
  EXPECT_EQ(environment.settings, lab.settings);
  EXPECT_EQ(environment.dns, lab.dns);
  EXPECT_EQ(environment.paths, lab.paths);
  EXPECT_EQ(environment.processInspector, inspector);
  EXPECT_EQ(environment.power, lab.power);
  EXPECT_EQ(environment.forti, lab.forti);
  EXPECT_EQ(environment.splitDNS, lab.splitDNS);
  EXPECT_EQ(environment.wireGuard, lab.wireGuard);
  EXPECT_EQ(environment.exitSharingNAT, lab.exitSharingNAT);
  EXPECT_EQ(environment.connectionReset, reset);
  EXPECT_EQ(environment.texts, PlatformTexts::current());

  // A copy shares the same objects.
  EngineEnvironment copy = environment;
  EXPECT_EQ(copy.routes, environment.routes);
}

TEST(EngineEnvironment, FillsTheCoreBackEndsLeftOut) {
  testlab::EngineLab lab;
  EngineEnvironment::Members members = lab.members();
  members.power = nullptr;
  members.forti = nullptr;
  EngineEnvironment environment = EngineEnvironment::make(members);
  EXPECT_TRUE(std::dynamic_pointer_cast<CommandProcessInspector>(environment.processInspector));
  EXPECT_TRUE(std::dynamic_pointer_cast<ClockWakeDetector>(environment.power));
  EXPECT_TRUE(std::dynamic_pointer_cast<NoConnectionReset>(environment.connectionReset));
  ASSERT_TRUE(std::dynamic_pointer_cast<OpenFortiVPNBackend>(environment.forti));
  const LaunchRequest request = environment.forti->launchRequest(
      [] {
        InternalProfile profile = InternalProfile::makeNew();
        profile.host = "gw.corp.test";
        profile.username = "u";
        return profile;
      }(),
      "p", IPv4Address::fromOctets(198, 51, 100, 7));
  EXPECT_EQ(request.executable, lab.paths.openfortivpnExecutable());
  EXPECT_EQ(request.arguments[3], "--ca-file=/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(
      std::count(request.arguments.begin(), request.arguments.end(), "--pppd-accept-remote=1") +
          std::count(request.arguments.begin(), request.arguments.end(), "--pppd-accept-remote=0"),
      0);
  // Without pppd explanations the pppd status line comes back as it is.
  EXPECT_EQ(environment.forti->explainExit("read: Input/output error"), "read: Input/output error");
}

TEST(EngineEnvironment, AMissingRequiredServiceIsAProgrammingError) {
  testlab::EngineLab lab;
  using Clear = void (*)(EngineEnvironment::Members&);
  const std::vector<std::pair<const char*, Clear>> cases{
      {"routes", [](EngineEnvironment::Members& m) { m.routes = nullptr; }},
      {"dns", [](EngineEnvironment::Members& m) { m.dns = nullptr; }},
      {"clock", [](EngineEnvironment::Members& m) { m.clock = nullptr; }},
      {"splitDNS", [](EngineEnvironment::Members& m) { m.splitDNS = nullptr; }},
      {"wireGuard", [](EngineEnvironment::Members& m) { m.wireGuard = nullptr; }},
      {"exitSharingNAT", [](EngineEnvironment::Members& m) { m.exitSharingNAT = nullptr; }},
  };
  for (const auto& [name, clear] : cases) {
    EngineEnvironment::Members members = lab.members();
    clear(members);
    try {
      EngineEnvironment::make(members);
      ADD_FAILURE() << name;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace pelorin
