/*
 * Drives `serviceMap`, `apply` and `restore` against fake system tools and checks the log lines,
 * the ledger and the resulting service state together. Two fixtures stand for the two kinds of
 * platform: one passes a DNS interface along with the settings, the other passes null and so
 * exercises only IPv6. In both, `exitUp` records and then applies, `exitDown` restores, and the
 * ledger they share carries the backups from one call to the next. Calling `exitUp` twice
 * therefore acts as a re-assertion during a running exit. Expected lines are compared in full, so
 * their wording and order are part of what is checked.
 */
#include "core/routing/exit_system_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/routing/network_setup_controller.h"
#include "testlab/engine/fake_engine_services.h"
#include "testlab/routing/fake_networksetup.h"

namespace pelorin::exit_system_settings_test {
namespace {

using Service = testlab::FakeNetworkSetup::Service;

const std::vector<IPv4Address> kRelay = {*IPv4Address::parse("127.0.0.1")};

// The second platform, its tools played by the fake: two physical services,
// a bridge and a disabled service.
struct SecondPlatform {
  // Shared with the controller below, so a test can alter a service or make its sets fail behind
  // the controller's back and then read what reached the tools.
  std::shared_ptr<testlab::FakeNetworkSetup> tools = std::make_shared<testlab::FakeNetworkSetup>();
  // Must stay declared after `tools`: members are initialised in declaration order and the
  // controller is built from that pointer.
  std::shared_ptr<NetworkSetupController> settings =
      std::make_shared<NetworkSetupController>(tools);
  // Lives across `exitUp` and `exitDown` calls, so a second `exitUp` meets the backups of the
  // first, as a re-assertion would.
  Ledger ledger;

  // The order of the four services matters. Tests cut the list to its first one or two entries,
  // erase USB LAN as the second, and read the bridge and the disabled service at indexes 2 and 3.
  // Wi-Fi starts with an empty server list, which `restore` reports as DHCP; USB LAN starts with
  // fixed servers and a manual IPv6 setting, so both shapes of backup are covered.
  SecondPlatform() {
    tools->services = {
        Service::make("Wi-Fi", "en0", true, {}, IPv6Setting::automatic()),
        Service::make("USB LAN", "en7", true, {"192.0.2.1", "192.0.2.2"},
                      IPv6Setting::manual("fd00::5", 48, std::nullopt)),
        Service::make("Thunderbolt Bridge", "bridge0", true, {"198.51.100.9"},
                      IPv6Setting::automatic()),
        Service::make("Old Ethernet", "en3", false, {"198.51.100.8"}, IPv6Setting::automatic()),
    };
  }

  // Records first, then applies, with the target text built the same way `apply` builds it. No
  // `save` is passed, so `apply` goes on to change the services without waiting for a write. The
  // returned lines come from `apply` alone, as `serviceMap` reports nothing.
  std::vector<std::string> exitUp(std::vector<IPv4Address> dns = kRelay) {
    std::vector<std::string> target;
    for (IPv4Address address : dns) target.push_back(address.description());
    ExitSystemSettings::serviceMap(*settings, settings.get(), ledger, target);
    return settings->perform(
        [&] { return ExitSystemSettings::apply(dns, *settings, settings.get(), ledger); });
  }
  // Returns the restore lines and leaves in `ledger` only the entries that must be tried again, so
  // calling it a second time is the retry.
  std::vector<std::string> exitDown() {
    return settings->perform(
        [&] { return ExitSystemSettings::restore(*settings, settings.get(), ledger); });
  }
};

TEST(ExitSystemSettings, AnExitChangesThePhysicalServicesAndPutsBackExactlyWhatItRecorded) {
  SecondPlatform platform;
  // A copy by value, because the exit changes the fake's own entries; the final loop compares
  // against it index by index.
  const std::vector<Service> before = platform.tools->services;

  EXPECT_EQ(platform.exitUp(), (std::vector<std::string>{
                                   "DNS службы «Wi-Fi»: 127.0.0.1",
                                   "IPv6 службы «Wi-Fi» выключен на время выхода",
                                   "DNS службы «USB LAN»: 127.0.0.1",
                                   "IPv6 службы «USB LAN» выключен на время выхода",
                               }));
  // The empty list for Wi-Fi is a real backup, meaning no fixed servers, and differs from having
  // no entry. The bridge and the disabled service must not appear at all.
  Ledger expected;
  expected.dnsBackup = {{"Wi-Fi", {}}, {"USB LAN", {"192.0.2.1", "192.0.2.2"}}};
  expected.ipv6Backup = {{"Wi-Fi", IPv6Setting::automatic()},
                         {"USB LAN", IPv6Setting::manual("fd00::5", 48, std::nullopt)}};
  EXPECT_EQ(platform.ledger, expected);
  EXPECT_EQ(platform.tools->service("Wi-Fi").dns, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(platform.tools->service("USB LAN").ipv6, IPv6Setting::off());
  EXPECT_EQ(platform.tools->service("Thunderbolt Bridge").dns, before[2].dns) << "not physical";
  EXPECT_EQ(platform.tools->service("Old Ethernet").dns, before[3].dns) << "disabled";

  // Re-asserting an unchanged system sets nothing.
  std::size_t sets = platform.tools->sets().size();
  EXPECT_TRUE(platform.exitUp().empty());
  EXPECT_EQ(platform.tools->sets().size(), sets);

  // `restore` walks the ledger's backups and not the service list, which is why USB LAN comes
  // before Wi-Fi here but after it in the lines of `exitUp`.
  EXPECT_EQ(platform.exitDown(), (std::vector<std::string>{
                                     "DNS службы «USB LAN» возвращён: 192.0.2.1, 192.0.2.2",
                                     "DNS службы «Wi-Fi» возвращён: от DHCP",
                                     "IPv6 службы «USB LAN» возвращён",
                                     "IPv6 службы «Wi-Fi» возвращён",
                                 }));
  EXPECT_TRUE(platform.ledger.isEmpty());
  for (std::size_t index = 0; index < before.size(); ++index) {
    EXPECT_EQ(platform.tools->services[index].dns, before[index].dns) << before[index].name;
    EXPECT_EQ(platform.tools->services[index].ipv6, before[index].ipv6) << before[index].name;
  }
}

// Calls `apply` without `serviceMap`, so the backups are made by `apply` itself. USB LAN already
// matches the target and has IPv6 off, which keeps it silent and leaves only Wi-Fi's lines to
// compare.
TEST(ExitSystemSettings, ApplyCases) {
  struct Row {
    const char* label;
    std::function<void(SecondPlatform&)> arrange;
    std::vector<IPv4Address> dns;
    std::vector<std::string>
        lines;  // of apply, for Wi-Fi only (USB LAN is made equal to the target)
    std::vector<std::string> wifiDNS;
  };
  const std::vector<Row> rows = {
      {"servers in another order are set again",
       [](SecondPlatform& p) {
         // Same two servers as the target, reversed. The lists are compared element by element, so
         // {54, 53} differs from {53, 54} and is set again: the order of servers counts.
         p.tools->service("Wi-Fi").dns = {"192.0.2.54", "192.0.2.53"};
       },
       {*IPv4Address::parse("192.0.2.53"), *IPv4Address::parse("192.0.2.54")},
       {"DNS службы «Wi-Fi»: 192.0.2.53, 192.0.2.54",
        "IPv6 службы «Wi-Fi» выключен на время выхода"},
       {"192.0.2.53", "192.0.2.54"}},
      {"no target: back to DHCP",
       [](SecondPlatform& p) { p.tools->service("Wi-Fi").dns = {"192.0.2.53"}; },
       {},
       {"DNS службы «Wi-Fi»: ", "IPv6 службы «Wi-Fi» выключен на время выхода"},
       {}},
      {"IPv6 already off: no line",
       [](SecondPlatform& p) { p.tools->service("Wi-Fi").ipv6 = IPv6Setting::off(); },
       kRelay,
       {"DNS службы «Wi-Fi»: 127.0.0.1"},
       {"127.0.0.1"}},
      {"a failing service",
       [](SecondPlatform& p) { p.tools->failingSets.insert("Wi-Fi"); },
       kRelay,
       {"не удалось поставить DNS службе «Wi-Fi»", "не удалось выключить IPv6 службы «Wi-Fi»"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    SecondPlatform platform;
    // Keeps only Wi-Fi and USB LAN, the two services `apply` would touch.
    platform.tools->services.resize(2);
    std::vector<std::string> target;
    for (IPv4Address address : row.dns) target.push_back(address.description());
    platform.tools->service("USB LAN").dns = target;
    platform.tools->service("USB LAN").ipv6 = IPv6Setting::off();
    row.arrange(platform);
    EXPECT_EQ(platform.settings->perform([&] {
      return ExitSystemSettings::apply(row.dns, *platform.settings, platform.settings.get(),
                                       platform.ledger);
    }),
              row.lines);
    EXPECT_EQ(platform.tools->service("Wi-Fi").dns, row.wifiDNS);
  }
}

// Covers the one case where `apply` overwrites an existing backup: the ledger says off while the
// service reads as on. Any other recorded value is kept.
TEST(ExitSystemSettings, AnOffRecordedBeforeIPv6CameBackOnIsReplaced) {
  SecondPlatform platform;
  platform.tools->services.resize(1);
  platform.tools->service("Wi-Fi").ipv6 = IPv6Setting::off();
  EXPECT_EQ(platform.exitUp(), std::vector<std::string>{"DNS службы «Wi-Fi»: 127.0.0.1"});
  EXPECT_EQ(platform.ledger.ipv6Backup.at("Wi-Fi"), IPv6Setting::off());

  // Something turns IPv6 back on while the exit runs; the next re-assertion
  // records that, so the exit's end leaves it on.
  platform.tools->service("Wi-Fi").ipv6 = IPv6Setting::automatic();
  // Only an IPv6 line is expected, as DNS still equals the target. `serviceMap` leaves the
  // recorded off alone because the name is present; `apply` then sees off against automatic,
  // stores automatic and switches IPv6 off.
  EXPECT_EQ(platform.exitUp(),
            std::vector<std::string>{"IPv6 службы «Wi-Fi» выключен на время выхода"});
  EXPECT_EQ(platform.ledger.ipv6Backup.at("Wi-Fi"), IPv6Setting::automatic());
  platform.exitDown();
  EXPECT_EQ(platform.tools->service("Wi-Fi").ipv6, IPv6Setting::automatic());

  // A service that stays off loses its record without a call or a line.
  platform.tools->service("Wi-Fi").ipv6 = IPv6Setting::off();
  platform.exitUp();
  std::size_t sets = platform.tools->sets().size();
  EXPECT_EQ(platform.exitDown(), std::vector<std::string>{"DNS службы «Wi-Fi» возвращён: от DHCP"});
  // The single extra set is the DNS one. A backup of off is erased without calling `setIPv6`.
  EXPECT_EQ(platform.tools->sets().size(), sets + 1);
  EXPECT_TRUE(platform.ledger.isEmpty());
}

// A failed set has two outcomes, decided by whether the service is still listed: a vanished one
// loses its backup, since a retry could never succeed, while one that is still there keeps it for
// the next call.
TEST(ExitSystemSettings, RestoreKeepsWhatItCouldNotPutBackAndDropsVanishedServices) {
  SecondPlatform platform;
  platform.exitUp();
  // Makes both the DNS and the IPv6 set of Wi-Fi fail while the service stays listed, which is
  // what separates it from the unplugged USB LAN.
  platform.tools->failingSets.insert("Wi-Fi");
  platform.tools->services.erase(platform.tools->services.begin() + 1);  // USB LAN unplugged
  EXPECT_EQ(platform.exitDown(), (std::vector<std::string>{
                                     "службы «USB LAN» больше нет: её DNS возвращать некуда",
                                     "не удалось вернуть DNS службе «Wi-Fi»: повтор позже",
                                     "службы «USB LAN» больше нет: её IPv6 возвращать некуда",
                                     "не удалось вернуть IPv6 службе «Wi-Fi»: повтор позже",
                                 }));
  // What remains in each map is Wi-Fi's entry; USB LAN's went with its "no longer there" line.
  EXPECT_EQ(platform.ledger.dnsBackup.size(), 1u);
  EXPECT_EQ(platform.ledger.ipv6Backup.size(), 1u);
  // The retry, once the service takes settings again.
  platform.tools->failingSets.clear();
  EXPECT_EQ(platform.exitDown(), (std::vector<std::string>{"DNS службы «Wi-Fi» возвращён: от DHCP",
                                                           "IPv6 службы «Wi-Fi» возвращён"}));
  EXPECT_TRUE(platform.ledger.isEmpty());
  EXPECT_TRUE(platform.tools->service("Wi-Fi").dns.empty());
}

// A platform without the services' own DNS (Linux) has nothing to set a
// recorded DNS backup through: the backup goes as put back, nothing is run.
TEST(ExitSystemSettings, WithoutTheServicesDNSARecordedDNSBackupGoesAsPutBack) {
  SecondPlatform platform;
  platform.ledger.dnsBackup = {{"Wi-Fi", {"192.0.2.1"}}};
  // With null for `dns` the set is skipped and counted as done, so the usual success line appears
  // and the entry is erased. Keeping it would leave a ledger that could never become empty.
  EXPECT_EQ(ExitSystemSettings::restore(*platform.settings, nullptr, platform.ledger),
            std::vector<std::string>{"DNS службы «Wi-Fi» возвращён: 192.0.2.1"});
  EXPECT_TRUE(platform.ledger.isEmpty());
  EXPECT_TRUE(platform.tools->sets().empty());
}

// With no backups neither restore loop has a turn. The service list is not asked for either, since
// it is fetched only when a set has failed.
TEST(ExitSystemSettings, RestoringAnEmptyLedgerAsksNothing) {
  SecondPlatform platform;
  auto tools = std::make_shared<testlab::FakeNetworkSetup>();
  auto settings = std::make_shared<NetworkSetupController>(tools);
  Ledger empty;
  EXPECT_TRUE(ExitSystemSettings::restore(*settings, settings.get(), empty).empty());
  EXPECT_TRUE(tools->sets().empty());
}

// Checks the order of backup, save, change, and that a refused save undoes the ledger entry for
// that service and moves on to the next one.
TEST(ExitSystemSettings, NothingChangesBeforeItsBackupIsOnDisk) {
  SecondPlatform platform;
  platform.tools->services.resize(2);
  int saves = 0;
  bool saving = false;
  // Counts calls and answers with `saving`, so the same callback first plays a disk that refuses
  // and later one that accepts.
  auto save = [&] {
    ++saves;
    return saving;
  };
  auto lines = ExitSystemSettings::apply(kRelay, *platform.settings, platform.settings.get(),
                                         platform.ledger, save);
  EXPECT_EQ(lines, (std::vector<std::string>{"не удалось поставить DNS службе «Wi-Fi»",
                                             "не удалось выключить IPv6 службы «Wi-Fi»",
                                             "не удалось поставить DNS службе «USB LAN»",
                                             "не удалось выключить IPv6 службы «USB LAN»"}));
  EXPECT_TRUE(platform.tools->sets().empty());
  EXPECT_TRUE(platform.ledger.isEmpty()) << "no backup of a change that did not happen";
  // One save per service, not per setting: DNS and IPv6 backups of a service are written together.
  // The refusal for Wi-Fi does not stop USB LAN from being tried.
  EXPECT_EQ(saves, 2);

  saving = true;
  lines = ExitSystemSettings::apply(kRelay, *platform.settings, platform.settings.get(),
                                    platform.ledger, save);
  EXPECT_EQ(lines.size(), 4u);
  // Two more saves, because the refused backups were taken back and had to be recorded anew.
  EXPECT_EQ(saves, 4);
  EXPECT_EQ(platform.tools->sets().size(), 4u);
  // Backups already on disk need no further save.
  platform.tools->service("Wi-Fi").ipv6 = IPv6Setting::automatic();
  ExitSystemSettings::apply(kRelay, *platform.settings, platform.settings.get(), platform.ledger,
                            save);
  // Wi-Fi's IPv6 is switched off again here, yet its backup already says automatic. The ledger
  // equals its copy from before the service, so `save` is not called.
  EXPECT_EQ(saves, 4);
}

TEST(ExitSystemSettings, ServiceMapRecordsWithoutChanging) {
  SecondPlatform platform;
  // Null for `dns` leaves the DNS part out, while IPv6 is still recorded for the two enabled
  // physical services.
  ExitSystemSettings::serviceMap(*platform.settings, nullptr, platform.ledger, {});
  EXPECT_TRUE(platform.ledger.dnsBackup.empty()) << "no DNS where the platform scopes it";
  EXPECT_EQ(platform.ledger.ipv6Backup.size(), 2u);
  ExitSystemSettings::serviceMap(*platform.settings, platform.settings.get(), platform.ledger,
                                 {"192.0.2.1", "192.0.2.2"});
  // USB LAN's servers equal the target passed in. Where `matchingDNSIsAutomatic()` holds, such a
  // match would be stored as an empty list and restored as DHCP.
  EXPECT_EQ(platform.ledger.dnsBackup.at("USB LAN"),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}))
      << "recorded as read: this platform does not take matching servers for automatic";
  EXPECT_TRUE(platform.tools->sets().empty());
}

// Linux: a link's IPv6 set-up goes with its switch, so what nothing else
// brings back is noted just before the switch goes off and put back once it
// is on again.
struct LinuxLinks {
  std::shared_ptr<testlab::FakeNetworkSettings> settings =
      std::make_shared<testlab::FakeNetworkSettings>();
  Ledger ledger;
  IPv6LinkSetUp fixed;  // eth0's static address and default route

  // Only eth0 holds a set-up. wlan0 holds none, so tests can see that an empty set-up adds no
  // note.
  LinuxLinks() {
    settings->addService("eth0");
    settings->addService("wlan0");
    fixed.addresses = {{"2001:db8:1::2", 64, std::nullopt, std::nullopt, {}}};
    IPv6KeptRoute gateway;
    gateway.destination = "default";
    gateway.gateway = "2001:db8:1::1";
    fixed.routes = {gateway};
    settings->holdSetUp("eth0", fixed);
  }
  // DNS is null in both calls, so the relay addresses have no effect and only IPv6 lines can come
  // back.
  std::vector<std::string> exitUp(const LedgerSaving& save = {}) {
    ExitSystemSettings::serviceMap(*settings, nullptr, ledger, {});
    return ExitSystemSettings::apply(kRelay, *settings, nullptr, ledger, save);
  }
  std::vector<std::string> exitDown() {
    return ExitSystemSettings::restore(*settings, nullptr, ledger);
  }
};

TEST(ExitSystemSettings, ALinksStaticIPv6SetUpIsNotedBeforeItGoesAndPutBackAfter) {
  LinuxLinks links;
  std::optional<Ledger> onDisk;
  // Copies the ledger at the moment of saving, so the callback below can compare what was saved
  // with what is about to be lost. `serviceMap` has already recorded the IPv6 backups, so eth0's
  // note is the change that makes `apply` save.
  const auto save = [&] {
    onDisk = links.ledger;
    return true;
  };
  links.settings->onIPv6Change([&](const std::string& service) {
    if (service == "eth0" && links.settings->ipv6(service) != IPv6Setting::off()) {
      ASSERT_TRUE(onDisk);
      EXPECT_EQ(onDisk->ipv6SetUp.at("eth0"), links.fixed) << "on disk before the switch goes";
    }
  });
  EXPECT_EQ(links.exitUp(save), (std::vector<std::string>{
                                    "IPv6 службы «eth0» выключен на время выхода",
                                    "IPv6 службы «wlan0» выключен на время выхода",
                                }));
  EXPECT_EQ(links.ledger.ipv6SetUp, (std::map<std::string, IPv6LinkSetUp>{{"eth0", links.fixed}}))
      << "a link that holds nothing is not noted";
  EXPECT_TRUE(links.settings->heldSetUp("eth0").isEmpty()) << "gone with the switch";

  // The switch line comes first, then one line for each noted item: addresses and routes are put
  // back only after IPv6 is on again.
  EXPECT_EQ(links.exitDown(), (std::vector<std::string>{
                                  "IPv6 службы «eth0» возвращён",
                                  "IPv6 службы «eth0»: адрес 2001:db8:1::2/64 возвращён",
                                  "IPv6 службы «eth0»: маршрут default via 2001:db8:1::1 возвращён",
                                  "IPv6 службы «wlan0» возвращён",
                              }));
  EXPECT_EQ(links.settings->heldSetUp("eth0"), links.fixed);
  EXPECT_TRUE(links.ledger.isEmpty());
}

TEST(ExitSystemSettings, WhatCameBackByItselfIsLeftAndSaidSo) {
  LinuxLinks links;
  IPv6LinkSetUp managed;  // NetworkManager's: the address, not the route
  managed.addresses = links.fixed.addresses;
  // When eth0's IPv6 is switched on again the fake restores the address on its own, leaving only
  // the route missing.
  links.settings->comesBackByItself("eth0", managed);
  links.exitUp();
  EXPECT_EQ(links.exitDown(), (std::vector<std::string>{
                                  "IPv6 службы «eth0» возвращён",
                                  "IPv6 службы «eth0»: адрес 2001:db8:1::2/64 вернулся сам",
                                  "IPv6 службы «eth0»: маршрут default via 2001:db8:1::1 возвращён",
                                  "IPv6 службы «wlan0» возвращён",
                              }));
  // The address gets a line but no action; only the route was really put back.
  EXPECT_EQ(links.settings->putBacks(), std::vector<std::string>{"eth0 default via 2001:db8:1::1"});
}

// The re-assertion that turns a link off again (something turned it on
// while the exit ran) notes only what it does not hold yet.
TEST(ExitSystemSettings, TurningALinkOffAgainNotesOnlyWhatIsNew) {
  LinuxLinks links;
  links.exitUp();
  IPv6LinkSetUp meanwhile;  // set again by hand, and one address more
  // The first address is already noted, here with a time in a field the note has empty; the second
  // is new. No route is given, though the note has one.
  meanwhile.addresses = {{"2001:db8:1::2", 64, fromSecondsSince1970(99), std::nullopt, {}},
                         {"2001:db8:3::3", 64, std::nullopt, std::nullopt, {}}};
  links.settings->setIPv6("eth0", IPv6Setting::automatic());
  links.settings->holdSetUp("eth0", meanwhile);
  EXPECT_EQ(links.exitUp(),
            std::vector<std::string>{"IPv6 службы «eth0» выключен на время выхода"});
  // The merge keeps the earlier entry for 2001:db8:1::2 unchanged, keeps the noted route, and adds
  // just 2001:db8:3::3.
  IPv6LinkSetUp expected = links.fixed;
  expected.addresses.push_back(meanwhile.addresses[1]);
  EXPECT_EQ(links.ledger.ipv6SetUp.at("eth0"), expected);
  // An unchanged pass reads nothing and notes nothing.
  const Ledger before = links.ledger;
  EXPECT_TRUE(links.exitUp().empty());
  EXPECT_EQ(links.ledger, before);
  links.exitDown();
  EXPECT_EQ(links.settings->heldSetUp("eth0").addresses, expected.addresses);
}

TEST(ExitSystemSettings, ASetUpThatCannotBeReadIsSaidAndIPv6StillGoesOff) {
  LinuxLinks links;
  links.settings->setSetUpUnreadable(true);
  const std::vector<std::string> lines = links.exitUp();
  // Two lines for each of the two links: the warning, then the switch-off. An unreadable set-up is
  // reported but does not hold back the switch, unlike an unreadable IPv6 setting, which leaves
  // the service alone.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "не удалось прочитать адреса и маршруты IPv6 службы «eth0»: если они не вернутся "
            "сами после выхода, их придётся задать заново");
  EXPECT_EQ(lines[1], "IPv6 службы «eth0» выключен на время выхода");
  EXPECT_EQ(links.settings->ipv6("eth0"), IPv6Setting::off()) << "no IPv6 leaves past the exit";
  EXPECT_TRUE(links.ledger.ipv6SetUp.empty());
}

// A note lives no longer than its backup: a link that is gone takes both,
// and a note without a backup is dropped.
TEST(ExitSystemSettings, ANoteLivesAsLongAsItsBackup) {
  LinuxLinks links;
  links.exitUp();
  // Three cases meet in one restore: eth0 has backup and note, wlan0 only a note, and usb0 both
  // but no such service.
  links.ledger.ipv6SetUp["wlan0"] = links.fixed;  // a note of a link that went meanwhile
  links.ledger.ipv6Backup.erase("wlan0");
  links.ledger.ipv6Backup["usb0"] = IPv6Setting::automatic();
  links.ledger.ipv6SetUp["usb0"] = links.fixed;
  links.settings->onIPv6Change([](const std::string&) {});
  // wlan0 gets no line, since the loop goes over backups and not notes. The notes of wlan0 and
  // usb0 are removed by the final sweep, which drops each note whose backup is no longer in the
  // ledger.
  EXPECT_EQ(links.exitDown(), (std::vector<std::string>{
                                  "IPv6 службы «eth0» возвращён",
                                  "IPv6 службы «eth0»: адрес 2001:db8:1::2/64 возвращён",
                                  "IPv6 службы «eth0»: маршрут default via 2001:db8:1::1 возвращён",
                                  "службы «usb0» больше нет: её IPv6 возвращать некуда",
                              }));
  EXPECT_TRUE(links.ledger.isEmpty()) << "no note outlives its backup";
}

}  // namespace
}  // namespace pelorin::exit_system_settings_test
