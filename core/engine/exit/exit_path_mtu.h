#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/physical_network.h"

namespace pelorin {

// One measurement of the path from the physical network to the exit server:
// the network it was made on (`ExitMTU::networkKey`), the largest whole IPv4
// packet that passed to the server, and the tunnel MTU derived from it and
// verified. Both sizes are unset when the server answered nothing. Lives
// only in memory, in the exit session.
struct PathMTU {
  std::string network;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> tunnelMTU;

  friend bool operator==(const PathMTU&, const PathMTU&) = default;
};

// The rules by which the exit's tunnel MTU follows its path: as large as the
// path carries, never above the profile's MTU, never below 576. The
// measurements are blocking sequences of echo requests with fragmentation
// forbidden; they run on a worker, never on the engine's queue.
namespace ExitMTU {

inline constexpr std::int64_t kLargestProbe = 1500;
inline constexpr std::int64_t kFloor = 576;
inline constexpr std::int64_t kResolution = 8;
inline constexpr std::int64_t kOverhead = 60;      // IPv4 20 + UDP 8 + WireGuard data 32
inline constexpr std::int64_t kMaskOverhead = 77;  // nonce 12 + length 2 + padding up to 63
inline constexpr std::int64_t kGranularity = 16;
inline constexpr int kVerifications = 16;
inline constexpr std::int64_t kSteppingFloor = 592;
inline constexpr int kReachabilityProbe = 84;
inline constexpr int kInsideRequests = 3;
inline constexpr std::int64_t kMaskedInsideMargin = 32;
inline constexpr double kProbeLimitSeconds = 1.0;
inline constexpr double kRemeasureSeconds = 600;

// One echo request of `size` bytes (the whole IPv4 packet) to the address,
// answered or not.
using Echo = std::function<bool(IPv4Address address, int size)>;

// "interface address router", the router "-" when there is none.
std::string networkKey(const PhysicalNetwork& network);

// The bytes WireGuard adds to each packet, masking included when on.
std::int64_t overhead(bool masked);

// The path to the server measured with `echo` through the physical network.
// A size passes when one of two requests is answered. The tunnel MTU is the
// largest verified multiple of 16 that fits the path after the overhead,
// within the profile's MTU. A path that passes 1500 bytes is no exception:
// its tunnel MTU leaves room for the overhead like any other limit.
PathMTU measureServerPath(const Echo& echo, IPv4Address server, const std::string& network,
                          std::int64_t profileMTU, bool masked);

// The in-tunnel measurement's result: the first target that answered (none
// when none did) and the largest size that passed three times of three.
struct InsideResult {
  std::optional<IPv4Address> target;
  std::optional<std::int64_t> passed;

  friend bool operator==(const InsideResult&, const InsideResult&) = default;
};

InsideResult measureInsideTunnel(const Echo& echo, const std::vector<IPv4Address>& targets,
                                 std::int64_t testedMTU);

// The targets inside the tunnel: the tunnel address with its last octet 1
// (unless that is the tunnel address itself), then the exit's DNS servers,
// each once.
std::vector<IPv4Address> tunnelProbeTargets(const std::optional<IPv4Address>& tunnelAddress,
                                            const std::vector<IPv4Address>& dnsServers);

// The MTU an in-tunnel result gives: the passed size less the masking margin
// when masked, cut to a multiple of 16, at least 576.
std::int64_t insideValue(std::int64_t passed, bool masked);

}  // namespace ExitMTU

}  // namespace pelorin
