/*
 * Runs ProxyBypass::apply through the real NetworkSetupController on top of a fake networksetup
 * that holds a list of services. Commands change the fake's services, so a test can call apply
 * several times and follow the exception lists, the ledger and the log from run to run. The log
 * lines are compared in full and in service order, so a change of wording or order shows up here.
 */
#include "core/routing/proxy_bypass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/routing/network_setup_controller.h"
#include "testlab/engine/fake_engine_services.h"
#include "testlab/routing/fake_networksetup.h"

namespace pelorin::proxy_bypass_test {
namespace {

using Service = testlab::FakeNetworkSetup::Service;
using Strings = std::vector<std::string>;

// A domain and its wildcard, in the form domainEntries returns.
const Strings kDomains = {"corp.example", "*.corp.example"};

// The fake tools, the controller that runs them and a ledger that lasts over several apply calls.
// The tools must be declared before the controller, whose initializer uses them.
struct ProxyPlatform {
  std::shared_ptr<testlab::FakeNetworkSetup> tools = std::make_shared<testlab::FakeNetworkSetup>();
  std::shared_ptr<NetworkSetupController> settings =
      std::make_shared<NetworkSetupController>(tools);
  Ledger ledger;

  // One service for each case: Wi-Fi has a web proxy and a list of its own, USB LAN has no proxy,
  // Corp VPN has SOCKS and a PAC file with an empty list, Thunderbolt Bridge has only a PAC file,
  // and Old Ethernet has a proxy but is disabled.
  ProxyPlatform() {
    Service wifi = Service::make("Wi-Fi", "en0", true, {}, IPv6Setting::automatic());
    wifi.web = true;
    wifi.bypass = {"*.local", "169.254/16"};
    Service lan = Service::make("USB LAN", "en7", true, {}, IPv6Setting::automatic());
    Service vpn = Service::make("Corp VPN", "", true, {}, IPv6Setting::automatic());
    vpn.socks = true;
    vpn.autoConfig = true;
    Service pacOnly =
        Service::make("Thunderbolt Bridge", "bridge0", true, {}, IPv6Setting::automatic());
    pacOnly.autoConfig = true;
    Service disabled = Service::make("Old Ethernet", "en3", false, {}, IPv6Setting::automatic());
    disabled.web = true;
    tools->services = {wifi, lan, vpn, pacOnly, disabled};
  }

  // Passes no save function, so new entries are recorded in memory only and the services are
  // changed right away.
  ProxyBypass::Outcome apply(const Strings& domains) {
    return ProxyBypass::apply(domains, *settings, ledger);
  }
};

// The repeated b.example gives one pair, and each wildcard follows its own domain instead of being
// sorted among the others.
TEST(ProxyBypass, DomainEntriesAreSortedWithTheirWildcards) {
  EXPECT_EQ(ProxyBypass::domainEntries({"b.example", "a.example", "b.example"}),
            (Strings{"a.example", "*.a.example", "b.example", "*.b.example"}));
  EXPECT_TRUE(ProxyBypass::domainEntries({}).empty());
}

// Follows one ledger through four runs: add, repeat, shrink and restore. Each step depends on the
// state the previous one left.
TEST(ProxyBypass, AddsToEveryEnabledServiceWithAProxyAndPutsBackTheRecordedLists) {
  ProxyPlatform platform;
  auto outcome = platform.apply(kDomains);
  EXPECT_EQ(outcome.log,
            (Strings{
                "исключения прокси службы «Wi-Fi»: добавлены corp.example, *.corp.example",
                "исключения прокси службы «Corp VPN»: добавлены corp.example, *.corp.example",
                "у службы «Corp VPN» включён PAC-файл: исключения на него не действуют",
            }));
  EXPECT_EQ(outcome.warning, std::nullopt);
  EXPECT_EQ(platform.tools->service("Wi-Fi").bypass,
            (Strings{"*.local", "169.254/16", "corp.example", "*.corp.example"}));
  EXPECT_EQ(platform.tools->service("Corp VPN").bypass, kDomains);
  EXPECT_TRUE(platform.tools->service("Thunderbolt Bridge").bypass.empty()) << "a PAC file alone";
  EXPECT_TRUE(platform.tools->service("Old Ethernet").bypass.empty()) << "disabled";
  // Corp VPN had no exceptions, but its empty list still counts as an entry; without it nothing
  // would be restored later.
  EXPECT_EQ(
      platform.ledger.proxyBypassBackup,
      (std::map<std::string, Strings>{{"Wi-Fi", {"*.local", "169.254/16"}}, {"Corp VPN", {}}}));

  // The same domains again: no set, only the PAC line.
  std::size_t sets = platform.tools->sets().size();
  EXPECT_EQ(platform.apply(kDomains).log,
            Strings{"у службы «Corp VPN» включён PAC-файл: исключения на него не действуют"});
  // The wanted list equals the current one, so no set command may run.
  EXPECT_EQ(platform.tools->sets().size(), sets);

  // A domain that leaves the list leaves the exceptions.
  platform.apply({"corp.example"});
  // The recorded two entries plus the one remaining domain; the wildcard from the first run is
  // gone.
  EXPECT_EQ(platform.tools->service("Wi-Fi").bypass,
            (Strings{"*.local", "169.254/16", "corp.example"}));

  // An empty list puts everything back and never warns.
  outcome = platform.apply({});
  EXPECT_EQ(outcome.log, (Strings{"исключения прокси службы «Wi-Fi» возвращены",
                                  "исключения прокси службы «Corp VPN» возвращены"}));
  EXPECT_EQ(outcome.warning, std::nullopt);
  EXPECT_EQ(platform.tools->service("Wi-Fi").bypass, (Strings{"*.local", "169.254/16"}));
  EXPECT_TRUE(platform.tools->service("Corp VPN").bypass.empty());
  EXPECT_TRUE(platform.ledger.proxyBypassBackup.empty());
}

// The domains are still wanted, but without a proxy the service has no use for them, so its list
// goes back and its entry is removed.
TEST(ProxyBypass, AProxySwitchedOffGetsItsListBack) {
  ProxyPlatform platform;
  platform.apply(kDomains);
  platform.tools->service("Wi-Fi").web = false;
  auto outcome = platform.apply(kDomains);
  EXPECT_EQ(outcome.log.front(), "исключения прокси службы «Wi-Fi» возвращены");
  EXPECT_EQ(platform.tools->service("Wi-Fi").bypass, (Strings{"*.local", "169.254/16"}));
  EXPECT_FALSE(platform.ledger.proxyBypassBackup.contains("Wi-Fi"));
}

TEST(ProxyBypass, AListThatCannotBePutBackKeepsItsEntryUntilItIs) {
  ProxyPlatform platform;
  platform.apply(kDomains);
  // From here on the set commands for Wi-Fi fail.
  platform.tools->failingSets.insert("Wi-Fi");
  auto outcome = platform.apply({});
  // The failure on Wi-Fi does not stop the loop: Corp VPN is restored in the same run.
  EXPECT_EQ(outcome.log,
            (Strings{"не удалось вернуть исключения прокси службы «Wi-Fi»: повтор позже",
                     "исключения прокси службы «Corp VPN» возвращены"}));
  EXPECT_EQ(platform.ledger.proxyBypassBackup,
            (std::map<std::string, Strings>{{"Wi-Fi", {"*.local", "169.254/16"}}}));
  platform.tools->failingSets.clear();
  // The second run finds only the Wi-Fi entry left, so there is a single log line.
  EXPECT_EQ(platform.apply({}).log, Strings{"исключения прокси службы «Wi-Fi» возвращены"});
  EXPECT_EQ(platform.tools->service("Wi-Fi").bypass, (Strings{"*.local", "169.254/16"}));
  EXPECT_TRUE(platform.ledger.proxyBypassBackup.empty());
}

// The entry is recorded before the set is tried, so it is there even though the service did not
// change.
TEST(ProxyBypass, AFailedAddKeepsTheEntryAndRetriesFromIt) {
  ProxyPlatform platform;
  platform.tools->failingSets.insert("Wi-Fi");
  EXPECT_EQ(platform.apply(kDomains).log.front(),
            "не удалось изменить исключения прокси службы «Wi-Fi»");
  EXPECT_EQ(platform.ledger.proxyBypassBackup.at("Wi-Fi"), (Strings{"*.local", "169.254/16"}));
  platform.tools->failingSets.clear();
  platform.apply(kDomains);
  // The retry builds on the recorded list, so the domains come after the original entries and
  // appear once.
  EXPECT_EQ(platform.tools->service("Wi-Fi").bypass,
            (Strings{"*.local", "169.254/16", "corp.example", "*.corp.example"}));
}

// The save function reports failure, so both new entries are taken out again and neither service
// is touched.
TEST(ProxyBypass, NothingChangesBeforeTheRecordedListIsOnDisk) {
  ProxyPlatform platform;
  auto outcome =
      ProxyBypass::apply(kDomains, *platform.settings, platform.ledger, [] { return false; });
  // The PAC line still appears, because it depends on the service's status and not on the result
  // of the change.
  EXPECT_EQ(outcome.log,
            (Strings{"не удалось изменить исключения прокси службы «Wi-Fi»",
                     "не удалось изменить исключения прокси службы «Corp VPN»",
                     "у службы «Corp VPN» включён PAC-файл: исключения на него не действуют"}));
  EXPECT_TRUE(platform.tools->sets().empty());
  EXPECT_TRUE(platform.ledger.proxyBypassBackup.empty());
}

// The warning needs three things at once: domains to add, no enabled service with a proxy, and a
// system proxy reported by scutil.
TEST(ProxyBypass, AProxyOutsideTheServicesIsAWarning) {
  struct Row {
    const char* label;
    // False empties the service list, as if the tool had listed nothing.
    bool servicesListed;
    bool scutilHTTP;
    Strings domains;
    bool warned;
  };
  // The last two rows each take away one condition, the system proxy and then the domains, and
  // must stay silent.
  const std::vector<Row> rows = {
      {"set by another program", true, true, kDomains, true},
      {"no services listed", false, true, kDomains, true},
      {"none anywhere", true, false, kDomains, false},
      {"restoring", true, true, {}, false},
  };
  for (const Row& row : rows) {
    ProxyPlatform platform;
    // Turns off web, secure web and SOCKS for each service. The PAC settings stay on, which shows
    // that they do not count as a proxy.
    for (Service& service : platform.tools->services)
      service.web = service.secureWeb = service.socks = false;
    if (!row.servicesListed) platform.tools->services.clear();
    platform.tools->scutilHTTP = row.scutilHTTP;
    auto outcome = platform.apply(row.domains);
    EXPECT_EQ(outcome.warning.has_value(), row.warned) << row.label;
    if (row.warned) {
      EXPECT_NE(outcome.warning->find("Системный прокси задан не в настройках сети"),
                std::string::npos);
    }
    // The warning is only text; with no proxy on a service, no exception list may be changed.
    EXPECT_TRUE(platform.tools->sets().empty()) << row.label;
  }
}

// Neither adding nor restoring may produce a log line or a warning here.
TEST(ProxyBypass, APlatformWithoutProxySettingsIsLeftAlone) {
  testlab::FakeNetworkSettings linuxSettings;
  Ledger ledger;
  // An entry that a restoring run would otherwise act on; it must survive both calls.
  ledger.proxyBypassBackup["eth0"] = {"kept"};
  EXPECT_EQ(ProxyBypass::apply(kDomains, linuxSettings, ledger), ProxyBypass::Outcome{});
  EXPECT_EQ(ProxyBypass::apply({}, linuxSettings, ledger), ProxyBypass::Outcome{});
  EXPECT_EQ(ledger.proxyBypassBackup.at("eth0"), Strings{"kept"});
}

}  // namespace
}  // namespace pelorin::proxy_bypass_test
