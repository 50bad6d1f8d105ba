/*
 * Runs the controller against a fake command runner that returns prepared output and records each
 * call. A test queues an answer, calls the controller, then compares both the parsed value and the
 * exact command line with what it expects. Answers are used up in the order they were queued, so
 * they must be queued before the call that reads them. Some outputs are inline text, others come
 * from files under testdata.
 */
#include "core/routing/network_setup_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlab/process/fake_command_runner.h"
#include "testlab/test_files.h"

namespace pelorin::network_setup_controller_test {
namespace {

using Call = testlab::FakeCommandRunner::Call;

std::string recorded(const std::string& name) {
  return testlab::readWholeFile("testdata/" + name);
}

// A fresh controller with its runner. The runner is declared first because the controller's
// initializer uses it, and both hold the same runner object.
struct Controller {
  std::shared_ptr<testlab::FakeCommandRunner> runner =
      std::make_shared<testlab::FakeCommandRunner>();
  std::shared_ptr<NetworkSetupController> controller =
      std::make_shared<NetworkSetupController>(runner);

  // Queues one result for a coming command; with no status given the command counts as successful.
  void answer(std::string output, int status = 0) {
    runner->answer(CommandResult{status, std::move(output), ""});
  }
  // Needs at least one recorded call, since back() on an empty list is undefined.
  Call last() const { return runner->calls().back(); }
};

// The path and the limit are written out here and not taken from the controller's constants, so a
// change to either constant fails the tests.
Call networksetup(std::vector<std::string> arguments) {
  return Call{"/usr/sbin/networksetup", std::move(arguments), 15};
}

// The rows cover both sides of the device rule: en0 and en12 are physical, while bridge0, a bare
// en, enp1 and a service without a device are not.
TEST(NetworkSetupController, ListsServicesWithPhysicalDevicesMarked) {
  Controller c;
  c.answer(recorded("networksetup_listnetworkserviceorder.txt"));
  std::vector<NetworkServiceInfo> expected = {
      {"Wi-Fi", "en0", true, true},
      {"USB 10/100/1000 LAN", "en12", true, true},
      {"Thunderbolt Bridge", "bridge0", true, false},
      {"Odd Port", "en", true, false},
      {"Printer Port", "enp1", true, false},
      {"Old VPN", "", false, false},
  };
  EXPECT_EQ(c.controller->services(), expected);
  EXPECT_EQ(c.last(), networksetup({"-listnetworkserviceorder"}));
}

// Each row goes through ipv6Setting, so the parser and the -getinfo command are checked together.
TEST(NetworkSetupController, ReadsIPv6Settings) {
  struct Row {
    const char* label;
    std::string output;
    IPv6Setting expected;
  };
  // The rows walk the fallbacks: a missing address or an unknown state gives automatic, and an
  // unreadable prefix gives 64 while the address and router are kept.
  const std::vector<Row> rows = {
      {"recorded manual", recorded("networksetup_getinfo_manual.txt"),
       IPv6Setting::manual("fd00::5", 48, std::nullopt)},
      {"manual without an address", "IPv6: Manual\nIPv6 Router: fd00::1\n",
       IPv6Setting::automatic()},
      {"manual with a bad prefix",
       "IPv6: Manual\nIPv6 IP address: fd00::5\nIPv6 Prefix Length: wide\nIPv6 Router: fd00::1\n",
       IPv6Setting::manual("fd00::5", 64, "fd00::1")},
      {"manual with a signed prefix",
       "IPv6: Manual\nIPv6 IP address: fd00::5\nIPv6 Prefix Length: +56\n",
       IPv6Setting::manual("fd00::5", 56, std::nullopt)},
      {"automatic", "IPv6: Automatic\nIPv6 IP address: none\n", IPv6Setting::automatic()},
      {"off", "IPv6: Off\n", IPv6Setting::off()},
      {"link-local", "  IPv6:   Link-local only  \n", IPv6Setting::linkLocal()},
      {"the last line counts", "IPv6: Off\nIPv6: Automatic\n", IPv6Setting::automatic()},
      {"no IPv6 line", "IP address: 192.168.1.2\n", IPv6Setting::automatic()},
      {"nothing (the tool failed)", "", IPv6Setting::automatic()},
  };
  for (const Row& row : rows) {
    // A new controller for each row keeps answers and calls from one row out of the next.
    Controller c;
    c.answer(row.output);
    EXPECT_EQ(c.controller->ipv6Setting("Wi-Fi"), row.expected) << row.label;
    EXPECT_EQ(c.last(), networksetup({"-getinfo", "Wi-Fi"})) << row.label;
  }
}

TEST(NetworkSetupController, ReadsDNSServersBypassDomainsAndProxies) {
  Controller c;
  c.answer(recorded("networksetup_getdnsservers_mixed.txt"));
  EXPECT_EQ(c.controller->dnsServers("USB 10/100/1000 LAN"),
            (std::vector<std::string>{"192.0.2.53", "2001:db8::53"}));
  EXPECT_EQ(c.last(), networksetup({"-getdnsservers", "USB 10/100/1000 LAN"}));
  // The tool reports an empty list as a sentence, which must not be taken for a server.
  c.answer("There aren't any DNS Servers set on Wi-Fi.\n");
  EXPECT_TRUE(c.controller->dnsServers("Wi-Fi").empty());

  c.answer("There aren't any bypass domains set on Wi-Fi.\n");
  EXPECT_TRUE(c.controller->bypassDomains("Wi-Fi").empty());
  // Windows line ends and the blank last line must not leave traces in the entries.
  c.answer("*.local\r\n169.254/16\n\n");
  EXPECT_EQ(c.controller->bypassDomains("Wi-Fi"),
            (std::vector<std::string>{"*.local", "169.254/16"}));
  EXPECT_EQ(c.last(), networksetup({"-getproxybypassdomains", "Wi-Fi"}));

  // Four answers for the four runs of one proxyStatus call: web, secure web, SOCKS and automatic
  // configuration.
  c.answer("Enabled: No\nServer: \n");
  c.answer("Enabled: yes\nServer: proxy.example\n");
  // There is no Enabled line here, so SOCKS must read as off.
  c.answer("Server: proxy.example\n");
  c.answer("URL: http://wpad.example/p.pac\nEnabled: YES\n");
  ProxyStatus status = c.controller->proxyStatus("Wi-Fi");
  // The second and fourth answers say yes and YES, so the case of the word must not matter.
  EXPECT_EQ(status, (ProxyStatus{false, true, false, true}));
  auto calls = c.runner->calls();
  // Stops the test here if there are fewer calls, because end() - 4 would then point before the
  // first one.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<Call>(calls.end() - 4, calls.end()),
            (std::vector<Call>{networksetup({"-getwebproxy", "Wi-Fi"}),
                               networksetup({"-getsecurewebproxy", "Wi-Fi"}),
                               networksetup({"-getsocksfirewallproxy", "Wi-Fi"}),
                               networksetup({"-getautoproxyurl", "Wi-Fi"})}));

  // A PAC file alone does not count as a system proxy, a SOCKS proxy does.
  struct Row {
    const char* file;
    bool expected;
  };
  for (const Row& row :
       {Row{"scutil_proxy_pac_only.txt", false}, Row{"scutil_proxy_socks.txt", true}}) {
    c.answer(recorded(row.file));
    EXPECT_EQ(c.controller->systemProxy(), row.expected) << row.file;
    EXPECT_EQ(c.last(), (Call{"/usr/sbin/scutil", {"--proxy"}, 5}));
  }
  EXPECT_TRUE(NetworkSetupController::parseSystemProxy("HTTPSEnable : 0\nHTTPSEnable : 1\n"))
      << "the last line counts";
}

// Each setter is checked for its argument list and for turning the exit status into true or false.
TEST(NetworkSetupController, SetCommandsPassEachValueAsOneArgument) {
  struct Row {
    const char* label;
    // The setter under test, kept as a function so that setters with different parameters fit in
    // one table.
    std::function<bool(NetworkSetupController&)> set;
    std::vector<std::string> arguments;
  };
  const std::vector<Row> rows = {
      {"DNS servers",
       [](auto& c) {
         // The blanks and the semicolon belong to the service name, which must arrive whole as a
         // single argument.
         return c.setDNSServers("My LAN; rm -rf /", {"192.0.2.1", "192.0.2.2"});
       },
       {"-setdnsservers", "My LAN; rm -rf /", "192.0.2.1", "192.0.2.2"}},
      {"no DNS servers",
       [](auto& c) { return c.setDNSServers("Wi-Fi", {}); },
       {"-setdnsservers", "Wi-Fi", "Empty"}},
      {"bypass domains",
       [](auto& c) {
         return c.setBypassDomains("Wi-Fi", {"corp.example", "*.corp.example"});
       },
       {"-setproxybypassdomains", "Wi-Fi", "corp.example", "*.corp.example"}},
      {"no bypass domains",
       [](auto& c) { return c.setBypassDomains("Wi-Fi", {}); },
       {"-setproxybypassdomains", "Wi-Fi", "Empty"}},
      {"IPv6 automatic",
       [](auto& c) { return c.setIPv6("Wi-Fi", IPv6Setting::automatic()); },
       {"-setv6automatic", "Wi-Fi"}},
      {"IPv6 off",
       [](auto& c) { return c.setIPv6("Wi-Fi", IPv6Setting::off()); },
       {"-setv6off", "Wi-Fi"}},
      {"IPv6 link-local",
       [](auto& c) { return c.setIPv6("Wi-Fi", IPv6Setting::linkLocal()); },
       {"-setv6LinkLocal", "Wi-Fi"}},
      {"IPv6 manual without router",
       [](auto& c) { return c.setIPv6("Wi-Fi", IPv6Setting::manual("fd00::5", 48, std::nullopt)); },
       {"-setv6manual", "Wi-Fi", "fd00::5", "48", ""}},
      {"IPv6 manual",
       [](auto& c) { return c.setIPv6("Wi-Fi", IPv6Setting::manual("fd00::5", 64, "fd00::1")); },
       {"-setv6manual", "Wi-Fi", "fd00::5", "64", "fd00::1"}},
  };
  for (const Row& row : rows) {
    // Status 0 must give true and 4 must give false; the command line is the same for both.
    for (int status : {0, 4}) {
      Controller c;
      c.answer("", status);
      EXPECT_EQ(row.set(*c.controller), status == 0) << row.label;
      EXPECT_EQ(c.last(), networksetup(row.arguments)) << row.label;
    }
  }
}

// These answers come from constants, the arguments or the object itself, so no command may run;
// the last check proves it.
TEST(NetworkSetupController, ThePlatformsFixedAnswers) {
  Controller c;
  EXPECT_FALSE(c.controller->isLinux());
  EXPECT_FALSE(c.controller->matchingDNSIsAutomatic());
  // Compared as the base type, because with several base classes that part of the object can have
  // another address than the whole.
  EXPECT_EQ(c.controller->proxyBypass().get(),
            static_cast<ProxyBypassManaging*>(c.controller.get()));
  PhysicalNetwork network;
  network.serviceName = "Wi-Fi";
  network.interface = "en0";
  EXPECT_EQ(c.controller->serviceName(network), "Wi-Fi");
  // The value returned by the work has to come back to the caller.
  EXPECT_EQ(c.controller->perform([] { return 7; }), 7);
  EXPECT_TRUE(c.runner->calls().empty());
}

}  // namespace
}  // namespace pelorin::network_setup_controller_test
