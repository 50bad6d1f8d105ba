/*
 * Works out when a domain name is asked again and how long its addresses count as valid, from the
 * TTL or fixed bounds. Active look-ups enter through recordRefresh and relayed answers through
 * mergeAnswer; both update the same address map, status and next look-up time. The caller supplies
 * the clock. Expired addresses are dropped by those two calls, not by addresses(), which may
 * therefore still return them.
 */
#include "core/engine/domain_resolution.h"

#include <algorithm>
#include <array>

namespace pelorin {

namespace {

TimePoint after(TimePoint time, double seconds) {
  return time + Seconds(seconds);
}

// The status in the user's words, as the look-up itself words it.
std::string statusText(DNSLookup::Status status) {
  DNSLookup lookup;
  lookup.status = status;
  return lookup.summary();
}

}  // namespace

// A TTL of 40 gives 20, raised to 30; 120 gives 60; 3600 gives 1800, cut to 300.
double DNSRefreshPolicy::refreshDelay(std::optional<std::uint32_t> ttl) {
  if (!ttl) return kLongestRefresh;
  const double half = static_cast<double>(*ttl) / 2;
  return half <= kShortestRefresh ? kShortestRefresh : std::min(half, kLongestRefresh);
}

double DNSRefreshPolicy::addressLifetime(std::optional<std::uint32_t> ttl) {
  if (!ttl) return kShortestLifetime;
  return std::max(kShortestLifetime, 2.0 * static_cast<double>(*ttl));
}

double Backoff::delay(std::int64_t attempts) {
  static constexpr std::array<double, 5> kDelays{2, 5, 15, 30, 60};
  // Seven attempts clamp to index 4, so 60 s; a negative count reads the first delay.
  const std::int64_t index =
      std::clamp<std::int64_t>(attempts, 0, static_cast<std::int64_t>(kDelays.size()) - 1);
  return kDelays[static_cast<std::size_t>(index)];
}

void DomainResolution::recordRefresh(const DNSLookup& lookup, TimePoint now) {
  lastStatus = lookup.status;
  switch (lookup.status) {
    case DNSLookup::Status::ok: {
      lastDetail.reset();
      const TimePoint validUntil = after(now, DNSRefreshPolicy::addressLifetime(lookup.ttl));
      for (const IPv4Address& address : lookup.addresses) entries[address] = validUntil;
      lastSuccess = now;
      silentSince.reset();
      nextRefresh = after(now, DNSRefreshPolicy::refreshDelay(lookup.ttl));
      prune(now);
      return;
    }
    case DNSLookup::Status::nxdomain:
    case DNSLookup::Status::noAddresses:
      lastDetail = statusText(lookup.status);
      silentSince.reset();
      nextRefresh = after(now, DNSRefreshPolicy::kNegativeRefresh);
      prune(now);
      return;
    case DNSLookup::Status::serverFailure:
    case DNSLookup::Status::timeout:
    case DNSLookup::Status::networkError:
      lastDetail = statusText(lookup.status);
      // Only the first failure in a row sets the time, so it marks when the silence began. No
      // prune follows, which keeps expired addresses.
      if (!silentSince) silentSince = now;
      nextRefresh = after(now, DNSRefreshPolicy::kSilentRefresh);
      return;
  }
}

void DomainResolution::mergeAnswer(const std::vector<IPv4Address>& addresses,
                                   std::optional<std::uint32_t> ttl, TimePoint now) {
  const TimePoint validUntil = after(now, DNSRefreshPolicy::addressLifetime(ttl));
  for (const IPv4Address& address : addresses) {
    // emplace leaves a known address alone, so the later end can win: 900 s left against a new 600
    // s stays 900.
    auto [entry, inserted] = entries.emplace(address, validUntil);
    if (!inserted) entry->second = std::max(entry->second, validUntil);
  }
  lastStatus = DNSLookup::Status::ok;
  lastDetail.reset();
  lastSuccess = now;
  silentSince.reset();
  nextRefresh = std::max(nextRefresh, after(now, DNSRefreshPolicy::refreshDelay(ttl)));
  prune(now);
}

std::vector<IPv4Address> DomainResolution::addresses() const {
  std::vector<IPv4Address> result;
  result.reserve(entries.size());
  for (const auto& [address, validUntil] : entries) result.push_back(address);
  return result;
}

void DomainResolution::prune(TimePoint now) {
  std::erase_if(entries, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace pelorin
