// The kernel's route answers over rtnetlink beside `ip route get` in the
// routed lab's client namespace: routes via a gateway and on the link, a
// table picked by a rule, the three reject kinds and no route at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform-linux/routes/kernel_route_asking.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "platform-linux/routes/routes_test_support.h"
#include "testlab/process/namespace_command_runner.h"
#include "testlab/routed_lab.h"

namespace pelorin::kernel_route_asking_lab_test {
namespace {

using testlab::NamespaceCommandRunner;
using testlab::RoutedLab;

IPv4Address address(std::string_view text) {
  return *IPv4Address::parse(text);
}

class KernelRouteAskingLab : public ClientTunnelLab {};

RouteLookup via(std::string interface, std::optional<std::string> gateway,
                std::optional<std::string> label = std::nullopt) {
  return RouteLookup{std::move(interface), std::move(gateway), false, std::move(label)};
}
RouteLookup rejected(std::string kind) {
  return RouteLookup{std::nullopt, std::nullopt, true, std::move(kind)};
}

std::string describe(const std::optional<RouteLookup>& lookup) {
  if (!lookup) return "no answer";
  return "dev " + lookup->interface.value_or("-") + " via " + lookup->gateway.value_or("-") +
         (lookup->isReject ? " reject " : " ") + lookup->label.value_or("-");
}

TEST_F(KernelRouteAskingLab, TheKernelAnswersAsIPRouteGetDoes) {
  ip({"-4", "route", "add", "203.0.113.64/26", "dev", RoutedLab::clientInterface});
  ip({"-4", "route", "add", "198.51.100.128/25", "via", "10.7.0.1", "dev", "tun7", "table",
      "7100"});
  ip({"-4", "rule", "add", "to", "198.51.100.128/25", "lookup", "7100", "pref", "7100"});
  ip({"-4", "route", "add", "unreachable", "203.0.113.201/32"});
  ip({"-4", "route", "add", "prohibit", "203.0.113.202/32"});
  ip({"-4", "route", "add", "blackhole", "203.0.113.203/32"});
  // Main throws it back and the default table is empty: no route.
  ip({"-4", "route", "add", "throw", "203.0.113.204/32"});

  struct Case {
    const char* destination;
    RouteLookup expected;
  };
  const Case cases[] = {
      {"203.0.113.10", via(RoutedLab::clientInterface, "192.0.2.1")},
      {"203.0.113.70", via(RoutedLab::clientInterface, std::nullopt)},
      {"198.51.100.130", via("tun7", "10.7.0.1", "table 7100")},
      {"203.0.113.201", rejected("unreachable")},
      {"203.0.113.202", rejected("prohibit")},
      {"203.0.113.203", rejected("blackhole")},
      {"203.0.113.204", RouteLookup{}},
  };
  // The command form alone: the manager without a kernel to ask.
  LinuxRouteManager commandForm(std::make_shared<NamespaceCommandRunner>(lab_->client()),
                                LinuxTools{}, nullptr, nullptr, now);
  NetlinkRouteAsking kernel;
  for (const Case& c : cases) {
    const IPv4Address destination = address(c.destination);
    const std::optional<RouteLookup> asked = worker_->call([&] { return kernel.ask(destination); });
    EXPECT_EQ(asked, c.expected) << c.destination << ": " << describe(asked);
    const std::optional<RouteLookup> run = commandForm.lookup(destination);
    EXPECT_EQ(run, c.expected) << c.destination << ": " << describe(run);
  }
}

TEST_F(KernelRouteAskingLab, AManagerWithTheKernelAnswersWithoutStartingIP) {
  ip({"-4", "route", "add", "prohibit", "203.0.113.202/32"});
  // `ip` here is a program that does not exist: any run of it fails.
  LinuxTools tools;
  tools.ip = "/nonexistent/ip";
  LinuxRouteManager manager(std::make_shared<NamespaceCommandRunner>(lab_->client()), tools,
                            nullptr, nullptr, now, LinuxRouteManager::defaultBatchDirectory(),
                            std::make_shared<NetlinkRouteAsking>());
  EXPECT_EQ(worker_->call([&] { return manager.lookup(address("203.0.113.202")); }),
            rejected("prohibit"));
  EXPECT_EQ(worker_->call([&] { return manager.lookup(address("203.0.113.10")); }),
            via(RoutedLab::clientInterface, "192.0.2.1"));
}

}  // namespace
}  // namespace pelorin::kernel_route_asking_lab_test
