#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/net/ipv4_address.h"
#include "core/platform/dns_lookup.h"

namespace pelorin {

// When the engine asks a name again and how long its addresses stay valid,
// in seconds.
namespace DNSRefreshPolicy {
inline constexpr double kShortestRefresh = 30;    // after a success, lower bound
inline constexpr double kLongestRefresh = 300;    // after a success, upper bound and without a TTL
inline constexpr double kNegativeRefresh = 60;    // after nxdomain or no addresses
inline constexpr double kSilentRefresh = 30;      // while the server does not answer
inline constexpr double kShortestLifetime = 600;  // an address lives at least this long

// Half the TTL, kept within 30...300 s; 300 s without a TTL.
double refreshDelay(std::optional<std::uint32_t> ttl);
// The larger of 600 s and twice the TTL; 600 s without a TTL.
double addressLifetime(std::optional<std::uint32_t> ttl);
}  // namespace DNSRefreshPolicy

// The retry delays of the sessions: 2, 5, 15, 30 and 60 s, by the attempts
// made so far (below 0 counts as 0, above 4 as 4).
namespace Backoff {
double delay(std::int64_t attempts);
}  // namespace Backoff

// What the engine knows of one domain name: the addresses it stands for,
// each with the time until which it stays valid, when to ask again, and how
// the last look-up went. Lives only in memory.
struct DomainResolution {
  std::map<IPv4Address, TimePoint> entries;
  TimePoint nextRefresh = distantPast();  // a new resolution is due at once
  std::optional<DNSLookup::Status> lastStatus;
  std::optional<std::string> lastDetail;  // the status in words after a failure
  std::optional<TimePoint> lastSuccess;
  std::optional<TimePoint> silentSince;  // the server has not answered since then

  static TimePoint distantPast() { return fromSecondsSince1970(-62135596800.0); }

  // Whether a look-up is due at `now`.
  bool isDue(TimePoint now) const { return nextRefresh <= now; }

  // Records an active look-up. A success renews its addresses (even to an
  // earlier end) and schedules by the TTL; a negative answer keeps the known
  // addresses until they expire and asks again in 60 s; a silent server
  // keeps every known address, even expired ones, and asks again in 30 s.
  void recordRefresh(const DNSLookup& lookup, TimePoint now);

  // Merges an answer seen passing through the local DNS relay: it never
  // shortens an address's life and never brings the next look-up forward.
  void mergeAnswer(const std::vector<IPv4Address>& addresses, std::optional<std::uint32_t> ttl,
                   TimePoint now);

  // The addresses in address order.
  std::vector<IPv4Address> addresses() const;

  void hashInto(Hasher& hasher) const {
    hasher.add(entries)
        .add(nextRefresh)
        .add(lastStatus)
        .add(lastDetail)
        .add(lastSuccess)
        .add(silentSince);
  }
  friend bool operator==(const DomainResolution&, const DomainResolution&) = default;

 private:
  void prune(TimePoint now);
};

}  // namespace pelorin
