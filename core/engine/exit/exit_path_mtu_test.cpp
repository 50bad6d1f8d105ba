// The exit's path MTU: the server path and in-tunnel measurements against
// paths of known size, and the engine setting the chosen MTU.
#include "core/engine/exit/exit_path_mtu.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelorin::exit_path_mtu_test {
namespace {

const IPv4Address kServer = IPv4Address::fromOctets(198, 51, 100, 2);

// A path that carries packets up to `limit` bytes; `failAt` sizes (whole
// packets) are dropped during verification once `failures` times each.
struct Path {
  std::int64_t limit;
  std::vector<int> asked;
  std::vector<std::int64_t> dropOnce;

  ExitMTU::Echo echo() {
    return [this](IPv4Address, int size) {
      asked.push_back(size);
      for (auto it = dropOnce.begin(); it != dropOnce.end(); ++it) {
        if (*it == size) {
          dropOnce.erase(it);
          return false;
        }
      }
      return size <= limit;
    };
  }
};

TEST(ExitPathMTU, ServerPathTable) {
  struct Case {
    std::int64_t limit;
    std::int64_t profileMTU;
    bool masked;
    std::optional<std::int64_t> expectedLimit;
    std::optional<std::int64_t> expectedMTU;
  };
  const std::vector<Case> cases{
      // A path of 1500 bytes still leaves room for the overhead.
      {1500, 1420, false, 1500, 1420},
      {1500, 1500, false, 1500, 1440},
      {1500, 1420, true, 1500, 1360},
      // 1471: 1471 - 60 = 1411, cut to 1408; masked 1334, cut to 1328.
      {1471, 1420, false, 1471, 1408},
      {1471, 1420, true, 1471, 1328},
      // The router link of 1400 bytes bisects to 1398.
      {1400, 1420, false, 1398, 1328},
      {1400, 1420, true, 1398, 1248},
      // A candidate below 576 gives 576, or a lower profile MTU.
      {600, 1420, false, 597, 576},
      {600, 560, false, 597, 560},
      // Nothing answers.
      {0, 1420, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Path path{c.limit, {}, {}};
    PathMTU result = ExitMTU::measureServerPath(path.echo(), kServer, "eth0 192.0.2.2 192.0.2.1",
                                                c.profileMTU, c.masked);
    EXPECT_EQ(result.network, "eth0 192.0.2.2 192.0.2.1");
    EXPECT_EQ(result.limit, c.expectedLimit) << c.limit << " " << c.masked;
    EXPECT_EQ(result.tunnelMTU, c.expectedMTU) << c.limit << " " << c.masked;
  }
}

TEST(ExitPathMTU, VerificationUsesTheWholePacketAndStepsDown) {
  Path path{1471, {}, {}};
  ExitMTU::measureServerPath(path.echo(), kServer, "k", 1420, false);
  EXPECT_EQ(std::count(path.asked.begin(), path.asked.end(), 1468), ExitMTU::kVerifications);
  Path masked{1471, {}, {}};
  ExitMTU::measureServerPath(masked.echo(), kServer, "k", 1420, true);
  EXPECT_EQ(std::count(masked.asked.begin(), masked.asked.end(), 1465), ExitMTU::kVerifications);

  // 1420 fails once in verification: 1420 cut is 1408, less 16 is 1392.
  Path flaky{1500, {}, {1480}};
  EXPECT_EQ(ExitMTU::measureServerPath(flaky.echo(), kServer, "k", 1420, false).tunnelMTU, 1392);
  // Every verification fails: down to 576 unverified.
  Path broken{1500, {}, {}};
  ExitMTU::Echo onlyProbes = [&](IPv4Address, int size) {
    broken.asked.push_back(size);
    return size == 1500;
  };
  EXPECT_EQ(ExitMTU::measureServerPath(onlyProbes, kServer, "k", 1420, false).tunnelMTU, 576);
}

TEST(ExitPathMTU, InsideTheTunnel) {
  const std::vector<IPv4Address> targets{IPv4Address::fromOctets(10, 66, 66, 1),
                                         IPv4Address::fromOctets(10, 66, 66, 53)};
  Path path{1400, {}, {}};
  ExitMTU::InsideResult result = ExitMTU::measureInsideTunnel(path.echo(), targets, 1420);
  EXPECT_EQ(result.target, targets[0]);
  EXPECT_EQ(result.passed, 1399);
  EXPECT_EQ(ExitMTU::insideValue(1400, true), 1360);
  EXPECT_EQ(ExitMTU::insideValue(1400, false), 1392);
  EXPECT_EQ(ExitMTU::insideValue(500, false), 576);

  Path silent{0, {}, {}};
  EXPECT_EQ(ExitMTU::measureInsideTunnel(silent.echo(), targets, 1420), ExitMTU::InsideResult{});
  Path narrow{300, {}, {}};
  EXPECT_EQ(ExitMTU::measureInsideTunnel(narrow.echo(), targets, 1420),
            (ExitMTU::InsideResult{targets[0], std::nullopt}));
}

TEST(ExitPathMTU, TargetsAndNetworkKey) {
  const IPv4Address tunnel = IPv4Address::fromOctets(10, 66, 66, 2);
  const IPv4Address dns = IPv4Address::fromOctets(10, 66, 66, 1);
  EXPECT_EQ(ExitMTU::tunnelProbeTargets(tunnel, {dns, IPv4Address::fromOctets(1, 1, 1, 1)}),
            (std::vector<IPv4Address>{dns, IPv4Address::fromOctets(1, 1, 1, 1)}));
  EXPECT_EQ(ExitMTU::tunnelProbeTargets(dns, {}), std::vector<IPv4Address>{});
  EXPECT_EQ(ExitMTU::tunnelProbeTargets(std::nullopt, {dns}), std::vector<IPv4Address>{dns});
  PhysicalNetwork network;
  network.interface = "enp3s0";
  network.address = IPv4Address::fromOctets(192, 168, 1, 20);
  EXPECT_EQ(ExitMTU::networkKey(network), "enp3s0 192.168.1.20 -");
  network.router = IPv4Address::fromOctets(192, 168, 1, 1);
  EXPECT_EQ(ExitMTU::networkKey(network), "enp3s0 192.168.1.20 192.168.1.1");
}

}  // namespace
}  // namespace pelorin::exit_path_mtu_test
