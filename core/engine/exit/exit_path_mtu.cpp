/*
 * Finds by bisection the largest packet that gets through, to the exit server or through the
 * tunnel, and turns that size into a tunnel MTU. Sending is left to the caller's echo function,
 * and no state is kept between calls. The server path is measured with whole outer packets, so the
 * overhead is subtracted and the result verified with it added back. The in-tunnel measurement
 * works with inner sizes directly, and insideValue then rounds its result.
 */
#include "core/engine/exit/exit_path_mtu.h"

#include <algorithm>

namespace pelorin::ExitMTU {

namespace {

std::int64_t cutToGranularity(std::int64_t value) {
  // The second modulo keeps the remainder non-negative, so negative values are also cut downwards:
  // 1411 gives 1408 and -5 gives -16.
  return value - (((value % kGranularity) + kGranularity) % kGranularity);
}

// Passes when one of two requests is answered (the second only when the
// first is not).
bool serverPasses(const Echo& echo, IPv4Address server, std::int64_t size) {
  return echo(server, static_cast<int>(size)) || echo(server, static_cast<int>(size));
}

// Passes only when all three requests are answered.
bool insidePasses(const Echo& echo, IPv4Address target, std::int64_t size) {
  for (int i = 0; i < kInsideRequests; ++i) {
    if (!echo(target, static_cast<int>(size))) return false;
  }
  return true;
}

}  // namespace

std::string networkKey(const PhysicalNetwork& network) {
  return network.interface + " " + network.address.description() + " " +
         (network.router ? network.router->description() : std::string("-"));
}

std::int64_t overhead(bool masked) {
  return kOverhead + (masked ? kMaskOverhead : 0);
}

PathMTU measureServerPath(const Echo& echo, IPv4Address server, const std::string& network,
                          std::int64_t profileMTU, bool masked) {
  PathMTU result{network, std::nullopt, std::nullopt};
  std::int64_t limit = kLargestProbe;
  if (!serverPasses(echo, server, kLargestProbe)) {
    if (!serverPasses(echo, server, kFloor)) return result;
    std::int64_t low = kFloor;
    std::int64_t high = kLargestProbe;
    // Here low has passed and high has failed. The loop stops at a gap of 8 or less, so the limit
    // may be up to 7 bytes short: a 1400-byte path gives 1398.
    while (high - low > kResolution) {
      std::int64_t mid = (low + high) / 2;
      (serverPasses(echo, server, mid) ? low : high) = mid;
    }
    limit = low;
  }
  result.limit = limit;
  const std::int64_t added = overhead(masked);
  const std::int64_t candidate = cutToGranularity(limit - added);
  if (candidate <= kFloor - 1) {
    result.tunnelMTU = std::min(profileMTU, kFloor);
    return result;
  }
  std::int64_t value = std::min(profileMTU, candidate);
  // Verification is skipped here because a failed one ends at 576, which would lift a profile MTU
  // of 560 above itself.
  if (value <= kFloor) {
    result.tunnelMTU = value;
    return result;
  }
  for (;;) {
    bool verified = true;
    for (int i = 0; i < kVerifications; ++i) {
      // Unlike in the search there is no second request, so a single loss among the 16 rejects the
      // value.
      if (!echo(server, static_cast<int>(value + added))) {
        verified = false;
        break;
      }
    }
    if (verified) {
      result.tunnelMTU = value;
      return result;
    }
    // An uneven value loses its remainder as well as 16: 1420 goes to 1392, then 1376. At a cut of
    // 592 or less the next step is 576, taken unverified.
    std::int64_t cut = cutToGranularity(value);
    if (cut <= kSteppingFloor) {
      result.tunnelMTU = kFloor;
      return result;
    }
    value = cut - kGranularity;
  }
}

InsideResult measureInsideTunnel(const Echo& echo, const std::vector<IPv4Address>& targets,
                                 std::int64_t testedMTU) {
  InsideResult result;
  for (IPv4Address candidate : targets) {
    if (echo(candidate, kReachabilityProbe) || echo(candidate, kReachabilityProbe)) {
      result.target = candidate;
      break;
    }
  }
  if (!result.target) return result;
  const IPv4Address target = *result.target;
  if (insidePasses(echo, target, testedMTU)) {
    result.passed = testedMTU;
    return result;
  }
  // At 576 or less there is no smaller size to try, so passed stays unset.
  if (testedMTU < kFloor + 1) return result;
  if (!insidePasses(echo, target, kFloor)) return result;
  if (testedMTU < kFloor + 9) {
    result.passed = kFloor;
    return result;
  }
  std::int64_t low = kFloor;
  std::int64_t high = testedMTU;
  while (high - low > kResolution) {
    std::int64_t mid = (low + high) / 2;
    (insidePasses(echo, target, mid) ? low : high) = mid;
  }
  result.passed = low;
  return result;
}

std::vector<IPv4Address> tunnelProbeTargets(const std::optional<IPv4Address>& tunnelAddress,
                                            const std::vector<IPv4Address>& dnsServers) {
  std::vector<IPv4Address> targets;
  auto add = [&](IPv4Address address) {
    if (std::find(targets.begin(), targets.end(), address) == targets.end())
      targets.push_back(address);
  };
  if (tunnelAddress) {
    IPv4Address first{(tunnelAddress->value & 0xFFFFFF00u) | 1u};
    if (first != *tunnelAddress) add(first);
  }
  for (IPv4Address server : dnsServers) add(server);
  return targets;
}

std::int64_t insideValue(std::int64_t passed, bool masked) {
  // With masking, 1399 becomes 1367 and is cut to 1360.
  return std::max(kFloor, cutToGranularity(passed - (masked ? kMaskedInsideMargin : 0)));
}

}  // namespace pelorin::ExitMTU
