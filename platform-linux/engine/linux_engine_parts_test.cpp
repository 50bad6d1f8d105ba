#include "platform-linux/engine/linux_engine_parts.h"

#include <gtest/gtest.h>

#include "testlab/fake_system_tool.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin {
namespace {

LinuxEngineInputs inputsUnder(const testlab::TempDirectory& root,
                              const testlab::FakeSystemTool& resolvectl) {
  LinuxEngineInputs inputs;
  inputs.tools.resolvectl = resolvectl.path();
  inputs.sysfsRoot = root.file("sys-class-net");
  inputs.assumePhysical = {"client0"};
  inputs.paths.supportDirectory = root.path().string();
  inputs.log = [](const std::string&) {};
  return inputs;
}

TEST(LinuxEngineParts, HoldsOneOfEachExistingPartAndNothingElse) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  const LinuxEngineParts parts = makeEngineParts(inputsUnder(root, resolvectl));
  const EngineEnvironment::Members& environment = parts.environment;
  EXPECT_EQ(environment.network, parts.network);
  EXPECT_EQ(environment.settings, parts.settings);
  EXPECT_EQ(environment.power, parts.power);
  EXPECT_EQ(environment.splitDNS, parts.resolved.splitDNS);
  EXPECT_EQ(parts.settings->exitDNS(), parts.resolved.exitDNS)
      << "the settings hand out the one exit DNS scoping";
  EXPECT_TRUE(environment.files && environment.commands && environment.sockets &&
              environment.processes);
  EXPECT_EQ(environment.paths.supportDirectory, root.path().string());
  // What other parts of the daemon build is left empty, never faked.
  EXPECT_FALSE(environment.routes);
  EXPECT_FALSE(environment.forti);
  EXPECT_FALSE(environment.wireGuard);
  EXPECT_FALSE(environment.dns);
  EXPECT_FALSE(environment.exitSharingNAT);
  EXPECT_THROW(EngineEnvironment::make(environment), std::invalid_argument);
  // The probe and the settings read the one classifier: the assumed name.
  EXPECT_TRUE(parts.network->isPhysicalInterface("client0"));
  EXPECT_FALSE(parts.network->isPhysicalInterface("eth9"));
}

TEST(LinuxEngineParts, ExitDNSIsRecordedInTheEnginesStateFile) {
  PELORIN_REQUIRE_TOOL("python3");
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  resolvectl.setState(JSONValue::parse(R"({"links": [
      {"index": 2, "name": "client0", "dns": ["192.0.2.1"], "domains": [], "defaultRoute": true},
      {"index": 7, "name": "wg0", "dns": [], "domains": [], "defaultRoute": false}]})"));
  const std::vector<IPv4Address> servers = {IPv4Address::fromOctets(198, 51, 100, 53)};
  LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
  {
    // Applications that ask other servers bypass resolved: nothing changes.
    testlab::writeWholeFile(root.file("resolv.conf"), "nameserver 192.0.2.1\n");
    inputs.resolvConf = root.file("resolv.conf");
    const LinuxEngineParts bypassed = makeEngineParts(inputs);
    EXPECT_TRUE(bypassed.resolved.exitDNS->unavailableReason().has_value());
    EXPECT_TRUE(bypassed.resolved.exitDNS->apply(servers, "wg0").empty());
    EXPECT_FALSE(testlab::fileExists(inputs.paths.dnsStateFile()));
  }
  testlab::writeWholeFile(root.file("resolv.conf"), "nameserver 127.0.0.53\noptions edns0\n");
  const LinuxEngineParts parts = makeEngineParts(inputs);
  EXPECT_EQ(parts.resolved.exitDNS->unavailableReason(), std::nullopt);
  EXPECT_FALSE(parts.resolved.exitDNS->apply(servers, "wg0").empty());
  EXPECT_EQ(testlab::fileMode(inputs.paths.dnsStateFile()), 0600u);
  EXPECT_TRUE(parts.resolved.exitDNS->isApplied());
  EXPECT_FALSE(parts.resolved.exitDNS->restore().empty());
  EXPECT_FALSE(testlab::fileExists(inputs.paths.dnsStateFile()));
}

TEST(PPPDVersion, RemoteAddressSettingFrom250On) {
  EXPECT_EQ(pppdAcceptsRemote(PPPDVersion{2, 4, 9}), false);
  EXPECT_EQ(pppdAcceptsRemote(PPPDVersion{2, 5, 0}), true);
  EXPECT_EQ(pppdAcceptsRemote(PPPDVersion{3, 0, 0}), true);
  EXPECT_EQ(pppdAcceptsRemote(PPPDVersion{2, 4, 99}), false);
  EXPECT_EQ(pppdAcceptsRemote(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace pelorin

namespace pelorin {
namespace {

TEST(LinuxEnginePartsLab, TheAssumedPhysicalVethIsTheClientsNetwork) {
  PELORIN_REQUIRE_TOOL("python3");
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  testlab::RoutedLab lab;
  testlab::TempDirectory root;
  testlab::FakeSystemTool resolvectl("resolvectl");
  testlab::FakeSystemTool nmcli("nmcli");
  nmcli.setState({{"devices", {{"client0", {{"IP4.DNS", {"192.0.2.1"}}}}}}});
  LinuxEngineInputs inputs = inputsUnder(root, resolvectl);
  inputs.tools.busctl = "/bin/false";  // no systemd-resolved here: DNS from NetworkManager
  inputs.tools.nmcli = nmcli.path();
  inputs.sysfsRoot = "/sys/class/net";
  const LinuxEngineParts parts = makeEngineParts(inputs);
  std::optional<PhysicalNetwork> network;
  lab.client().run([&] { network = parts.environment.network->physicalNetwork(); });
  ASSERT_TRUE(network);
  EXPECT_EQ(network->interface, "client0");
  EXPECT_EQ(network->address, testlab::RoutedLab::clientAddress);
  EXPECT_EQ(network->router, testlab::RoutedLab::routerClientAddress);
  EXPECT_EQ(network->dnsServers, std::vector<IPv4Address>{testlab::RoutedLab::routerClientAddress});
}

}  // namespace
}  // namespace pelorin
