/*
 * Drives a DomainResolution through lookups and merged answers at invented instants, and checks
 * when the next lookup falls due, how long each address stays valid and what is remembered of the
 * last outcome. recordRefresh takes a whole lookup result, mergeAnswer only addresses with a TTL,
 * and the tests pin down where the two differ. The time is passed in with every call, so nothing
 * waits on a real clock. The last test covers the retry delays of Backoff.
 */
#include "core/engine/domain_resolution.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text/language_scope.h"

namespace pelorin::domain_resolution_test {
namespace {

// Expected times are whole-second offsets from this instant, so they can be compared exactly.
const TimePoint kStart = fromSecondsSince1970(1735689600.0);
TimePoint at(double seconds) {
  return kStart + Seconds(seconds);
}
// Both address ranges used here are reserved for documentation, so no real host is named.
IPv4Address address(std::uint8_t last) {
  return IPv4Address::fromOctets(192, 0, 2, last);
}

// A failed lookup needs only its status; a left-out TTL means that the answer carried none.
DNSLookup lookup(DNSLookup::Status status, std::vector<IPv4Address> addresses = {},
                 std::optional<std::uint32_t> ttl = std::nullopt) {
  DNSLookup result;
  result.name = "corp.example";
  result.server = IPv4Address::fromOctets(198, 51, 100, 53);
  result.status = status;
  result.addresses = std::move(addresses);
  result.ttl = ttl;
  return result;
}

TEST(DomainResolution, ANewResolutionIsDueAtOnce) {
  DomainResolution resolution;
  EXPECT_TRUE(resolution.isDue(kStart));
  EXPECT_TRUE(resolution.entries.empty());
  EXPECT_FALSE(resolution.lastStatus || resolution.lastDetail || resolution.lastSuccess ||
               resolution.silentSince);
}

TEST(DomainResolution, RefreshAndLifetimeFollowTheTTL) {
  struct Case {
    std::optional<std::uint32_t> ttl;
    double refresh;
    double lifetime;
  };
  // The figures fit half the TTL held between 30 and 300 s for the refresh, and twice the TTL but
  // at least 600 s for the lifetime. A TTL of 20 gives 10, raised to 30, and 40, raised to 600;
  // 900 gives 450, cut to 300, and 1800. Without a TTL the values are 300 and 600.
  for (const Case& c : std::vector<Case>{{20, 30, 600},
                                         {300, 150, 600},
                                         {900, 300, 1800},
                                         {std::nullopt, 300, 600},
                                         {60, 30, 600},
                                         {62, 31, 600}}) {
    DomainResolution resolution;
    resolution.recordRefresh(lookup(DNSLookup::Status::ok, {address(1)}, c.ttl), kStart);
    EXPECT_EQ(resolution.nextRefresh, at(c.refresh)) << c.ttl.value_or(0);
    EXPECT_EQ(resolution.entries.at(address(1)), at(c.lifetime)) << c.ttl.value_or(0);
    EXPECT_EQ(resolution.lastSuccess, kStart);
    EXPECT_EQ(resolution.lastStatus, DNSLookup::Status::ok);
  }
}

// A lookup replaces the stored expiry even with an earlier one (1800 becomes 10 + 600 = 610),
// while a merged answer keeps the later of the two.
TEST(DomainResolution, ALookupOverwritesTheAddressTimeButAnAnswerNeverShortensIt) {
  DomainResolution resolution;
  resolution.recordRefresh(lookup(DNSLookup::Status::ok, {address(1)}, 900),
                           kStart);  // valid until +1800
  resolution.recordRefresh(lookup(DNSLookup::Status::ok, {address(1)}, 20), at(10));  // now +610
  EXPECT_EQ(resolution.entries.at(address(1)), at(610));

  resolution.mergeAnswer({address(1)}, 900, at(20));  // +1820, later: taken
  EXPECT_EQ(resolution.entries.at(address(1)), at(1820));
  resolution.mergeAnswer({address(1)}, 20, at(30));  // +630, earlier: kept
  EXPECT_EQ(resolution.entries.at(address(1)), at(1820));
}

TEST(DomainResolution, ASilentServerKeepsEveryAddress) {
  // lastDetail holds finished text, so the language must be fixed before a failure is recorded.
  LanguageScope russian(AppLanguage::ru);
  DomainResolution resolution;
  resolution.recordRefresh(lookup(DNSLookup::Status::ok, {address(1)}),
                           kStart);  // valid until +600
  // All three timeouts come after the address ran out at 600. The silence keeps the time of the
  // first one, and the next lookup follows 30 s after the last: 760 + 30 = 790.
  for (double when : {700.0, 730.0, 760.0}) {
    resolution.recordRefresh(lookup(DNSLookup::Status::timeout), at(when));
  }
  EXPECT_EQ(resolution.silentSince, at(700));
  EXPECT_EQ(resolution.lastDetail, "DNS не ответил");
  EXPECT_TRUE(resolution.entries.contains(address(1)))
      << "kept past its time while the server is silent";
  EXPECT_EQ(resolution.nextRefresh, at(790));

  // A definite answer ends the silence; expired addresses go.
  resolution.recordRefresh(lookup(DNSLookup::Status::nxdomain), at(800));
  EXPECT_FALSE(resolution.silentSince);
  // A definite negative answer is followed up after 60 s, not the 30 s of a timeout.
  EXPECT_EQ(resolution.nextRefresh, at(860));
  EXPECT_TRUE(resolution.entries.empty());
  EXPECT_EQ(resolution.lastDetail, "имя не найдено");
  EXPECT_EQ(resolution.lastStatus, DNSLookup::Status::nxdomain);
}

TEST(DomainResolution, ANegativeAnswerKeepsAddressesUntilTheyExpire) {
  DomainResolution resolution;
  resolution.recordRefresh(lookup(DNSLookup::Status::ok, {address(1)}), kStart);
  resolution.recordRefresh(lookup(DNSLookup::Status::noAddresses), at(100));
  EXPECT_TRUE(resolution.entries.contains(address(1)));
  EXPECT_EQ(resolution.nextRefresh, at(160));
  EXPECT_EQ(resolution.lastSuccess, kStart);
  // The address expires at exactly 600, so this pins the boundary: an expiry equal to the current
  // time already counts as past.
  resolution.recordRefresh(lookup(DNSLookup::Status::ok, {}), at(600));
  EXPECT_TRUE(resolution.entries.empty()) << "pruned once its time came";
  EXPECT_FALSE(resolution.lastDetail);
}

TEST(DomainResolution, AMergedAnswerNeverBringsTheNextLookupForward) {
  DomainResolution resolution;
  resolution.nextRefresh = at(200);
  resolution.silentSince = kStart;
  // The derived time of 30 s is earlier than the 200 already set, so 200 stays. The addresses go
  // in as 2, 1 and must come out in ascending order.
  resolution.mergeAnswer({address(2), address(1)}, 20, kStart);  // derived delay 30 s
  EXPECT_EQ(resolution.nextRefresh, at(200));
  EXPECT_FALSE(resolution.silentSince);
  EXPECT_EQ(resolution.lastStatus, DNSLookup::Status::ok);
  EXPECT_EQ(resolution.addresses(), (std::vector<IPv4Address>{address(1), address(2)}));

  DomainResolution fresh;
  fresh.mergeAnswer({address(1)}, std::nullopt, kStart);  // no TTL: 300 s, valid 600 s
  // A new resolution is due at once, so here the merged answer does move the next lookup, to a
  // later time.
  EXPECT_EQ(fresh.nextRefresh, at(300));
  EXPECT_EQ(fresh.entries.at(address(1)), at(600));
}

TEST(Backoff, DelaysByAttempts) {
  // Negative counts behave like 0, and from 4 attempts on the delay stays at 60.
  const std::vector<std::pair<std::int64_t, double>> cases{{-3, 2}, {0, 2},  {1, 5}, {2, 15},
                                                           {3, 30}, {4, 60}, {9, 60}};
  for (const auto& [attempts, delay] : cases)
    EXPECT_EQ(Backoff::delay(attempts), delay) << attempts;
}

}  // namespace
}  // namespace pelorin::domain_resolution_test
