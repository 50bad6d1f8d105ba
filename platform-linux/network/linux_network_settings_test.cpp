#include "platform-linux/network/linux_network_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "core/platform/dns_managing.h"
#include "core/routing/exit_system_settings.h"
#include "core/text/l10n.h"
#include "platform-linux/network/network_test_support.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/fake_system_tool.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/requirements.h"

namespace pelorin::linux_network_settings_test {
namespace {

// The kernel switches as a map from path to value; a path missing from it
// cannot be read or written.
class MapSysctl final : public SysctlAccessing {
 public:
  std::optional<std::string> read(const std::string& path) override {
    const auto found = values.find(path);
    if (found == values.end() || !readable) return std::nullopt;
    return found->second;
  }
  bool write(const std::string& path, const std::string& value) override {
    writes.push_back(path + "=" + value);
    if (!values.count(path) || !writable) return false;
    values[path] = value.substr(0, value.find('\n'));
    return true;
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> writes;
  bool readable = true;
  bool writable = true;
};

struct SettingsRig {
  SettingsRig() {
    addSysfsInterface(sysfs, "eth0", "1\n", true);
    addSysfsInterface(sysfs, "wlan0", "1\n", true, true);
    addSysfsInterface(sysfs, "wg0", "65534\n", false);
    addSysfsInterface(sysfs, "lo", "772\n", false);
    sysctl->values = {{"/conf/eth0/disable_ipv6", "1"}, {"/conf/wlan0/disable_ipv6", "0"}};
  }
  LinuxNetworkSettings make(std::optional<std::string> nmcli = "/usr/bin/nmcli") {
    return LinuxNetworkSettings(LinuxInterfaceClassifier{sysfs.path().string(), {}}, sysctl,
                                "/conf", runner, std::move(nmcli),
                                [this](const std::string& line) { log.push_back(line); });
  }
  testlab::TempDirectory sysfs;
  std::shared_ptr<MapSysctl> sysctl = std::make_shared<MapSysctl>();
  std::shared_ptr<testlab::FakeCommandRunner> runner =
      std::make_shared<testlab::FakeCommandRunner>();
  std::vector<std::string> log;
};

TEST(LinuxNetworkSettings, ServicesArePhysicalInterfacesAndDNSIsNoService) {
  SettingsRig rig;
  auto settings = rig.make();
  EXPECT_EQ(settings.services(), (std::vector<NetworkServiceInfo>{{"eth0", "eth0", true, true},
                                                                  {"wlan0", "wlan0", true, true}}));
  EXPECT_FALSE((std::is_base_of_v<ServiceDNSServers, LinuxNetworkSettings>))
      << "a service has no DNS servers of its own here";
  EXPECT_TRUE(settings.isLinux());
  EXPECT_FALSE(settings.proxyBypass());
  PhysicalNetwork network;
  network.interface = "wlan0";
  EXPECT_EQ(settings.serviceName(network), "wlan0");
  EXPECT_EQ(settings.perform([] { return 7; }), 7);
  EXPECT_TRUE(rig.runner->calls().empty());
}

TEST(LinuxNetworkSettings, ReadsTheSwitchAndNeverTakesAFailedReadForOff) {
  SettingsRig rig;
  auto settings = rig.make();
  EXPECT_EQ(settings.ipv6Setting("wlan0"), IPv6Setting::automatic());
  EXPECT_EQ(settings.ipv6Setting("eth0"), IPv6Setting::off());
  EXPECT_EQ(settings.ipv6Setting("eth1"), std::nullopt) << "no such switch";
  rig.sysctl->readable = false;
  EXPECT_EQ(settings.ipv6Setting("wlan0"), std::nullopt);
  for (const char* name : {"", ".", "..", "a/b", "abcdefghijklmnop"}) {
    EXPECT_EQ(settings.ipv6Setting(name), std::nullopt) << name;
    EXPECT_FALSE(settings.setIPv6(name, IPv6Setting::off())) << name;
  }
  EXPECT_TRUE(rig.sysctl->writes.empty());
}

TEST(LinuxNetworkSettings, SwitchingIPv6BackOnAsksNetworkManagerToReapply) {
  struct Case {
    std::string interface;
    IPv6Setting wanted;
    std::optional<std::string> nmcli;
    std::string written;
    bool reapplied;
  };
  const Case cases[] = {
      {"eth0", IPv6Setting::automatic(), "/usr/bin/nmcli", "0\n", true},
      {"eth0", IPv6Setting::linkLocal(), "/usr/bin/nmcli", "0\n", true},
      {"eth0", IPv6Setting::automatic(), std::nullopt, "0\n", false},
      {"wlan0", IPv6Setting::automatic(), "/usr/bin/nmcli", "0\n", false},
      {"wlan0", IPv6Setting::off(), "/usr/bin/nmcli", "1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interface + " " + c.written);
    SettingsRig rig;
    auto settings = rig.make(c.nmcli);
    EXPECT_TRUE(settings.setIPv6(c.interface, c.wanted));
    EXPECT_EQ(rig.sysctl->writes,
              std::vector<std::string>{"/conf/" + c.interface + "/disable_ipv6=" + c.written});
    if (c.reapplied) {
      ASSERT_EQ(rig.runner->calls().size(), 1u);
      EXPECT_EQ(rig.runner->calls()[0],
                (testlab::FakeCommandRunner::Call{
                    "/usr/bin/nmcli", {"device", "reapply", c.interface}, 5}));
    } else {
      EXPECT_TRUE(rig.runner->calls().empty());
    }
  }
  SettingsRig failing;
  failing.runner->answer({10, "", "Error: Device 'eth0' not found."});
  auto settings = failing.make();
  EXPECT_TRUE(settings.setIPv6("eth0", IPv6Setting::automatic()))
      << "a failed reapply changes no result";
  EXPECT_EQ(failing.log,
            std::vector<std::string>{
                "IPv6 eth0: NetworkManager не переприменил настройки, адрес вернётся со следующим "
                "объявлением роутера: Error: Device 'eth0' not found."});
  failing.sysctl->writable = false;
  EXPECT_FALSE(settings.setIPv6("wlan0", IPv6Setting::off()));
}

// nmcli as it answers (its stand-in, checked against the real program's
// answers): a device NetworkManager manages is reapplied; one it does not
// manage, or a NetworkManager that does not run, has nothing to reapply,
// which is no failure to log; a device it does not know is.
TEST(LinuxNetworkSettings, OnlyAReapplyThatShouldHaveWorkedIsLoggedAsFailed) {
  PELORIN_REQUIRE_TOOL("python3");
  struct Case {
    const char* what;
    const char* world;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"managed", R"({"devices": {"eth0": {"managed": true}}})", {}},
      {"not managed", R"({"devices": {"eth0": {"managed": false, "path": 4}}})", {}},
      {"not running", R"({"running": false, "devices": {"eth0": {}}})", {}},
      {"unknown device",
       R"({"devices": {}})",
       {"IPv6 eth0: NetworkManager не переприменил настройки, адрес вернётся со следующим "
        "объявлением роутера: Error: Device 'eth0' not found."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRig rig;
    testlab::FakeSystemTool nmcli("nmcli");
    nmcli.setState(JSONValue::parse(c.world));
    std::vector<std::string> log;
    LinuxNetworkSettings settings(LinuxInterfaceClassifier{rig.sysfs.path().string(), {}},
                                  rig.sysctl, "/conf", std::make_shared<PosixCommandRunner>(),
                                  nmcli.path(),
                                  [&](const std::string& line) { log.push_back(line); });
    EXPECT_TRUE(settings.setIPv6("eth0", IPv6Setting::automatic()));
    EXPECT_EQ(nmcli.commandLines(), std::vector<std::string>{"device reapply eth0"});
    EXPECT_EQ(log, c.log);
  }
}

TEST(LinuxNetworkSettings, AnExitLeavesAnUnreadableSwitchAloneAndBacksUpNothingFalse) {
  SettingsRig rig;
  rig.sysctl->values.erase("/conf/eth0/disable_ipv6");  // eth0's switch cannot be read
  auto settings = rig.make();
  Ledger ledger;
  const auto lines = ExitSystemSettings::apply({}, settings, nullptr, ledger);
  EXPECT_EQ(ledger.ipv6Backup,
            (std::map<std::string, IPv6Setting>{{"wlan0", IPv6Setting::automatic()}}));
  EXPECT_EQ(rig.sysctl->writes, std::vector<std::string>{"/conf/wlan0/disable_ipv6=1\n"});
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), tr("не удалось выключить IPv6 службы «%@»", "eth0")),
      lines.end());
  rig.sysctl->writes.clear();
  ExitSystemSettings::restore(settings, nullptr, ledger);
  EXPECT_EQ(rig.sysctl->writes, std::vector<std::string>{"/conf/wlan0/disable_ipv6=0\n"})
      << "only what was read and switched is put back";
}

}  // namespace
}  // namespace pelorin::linux_network_settings_test
