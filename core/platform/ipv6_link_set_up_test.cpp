/*
 * Checks how two notes of one link merge, how each outcome is worded in Russian and English, and
 * how addresses and routes describe themselves. The two helpers build entries with just the
 * members that matter for identity, and the tests set anything else by hand. JSON reading and
 * writing are not exercised here.
 */
#include "core/platform/ipv6_link_set_up.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin::ipv6_link_set_up_test {
namespace {

// Leaves deadlines and flags unset. The text is stored as given, without being made canonical, so
// callers must pass it in canonical form.
IPv6KeptAddress address(const char* text, std::int64_t prefix) {
  IPv6KeptAddress kept;
  kept.address = text;
  kept.prefixLength = prefix;
  return kept;
}

// The defaults repeat those of IPv6KeptRoute, so a call naming only destination and gateway gives
// a route of table 254 with metric 1024.
IPv6KeptRoute route(const char* destination, std::optional<std::string> gateway,
                    std::int64_t table = 254, std::int64_t metric = 1024) {
  IPv6KeptRoute kept;
  kept.destination = destination;
  kept.gateway = std::move(gateway);
  kept.table = table;
  kept.metric = metric;
  return kept;
}

// A later note of one link adds only what the first does not hold: an
// address by its address and prefix, a route by its table, destination,
// gateway and metric; what was noted first stays as it was.
TEST(IPv6LinkSetUp, ALaterNoteAddsOnlyWhatTheFirstDoesNotHold) {
  IPv6LinkSetUp first;
  IPv6KeptAddress lease = address("2001:db8:9::5", 128);
  // The deadline is what tells the first note of this address from the renewed one below: 1000
  // must survive the merge, 5000 must not.
  lease.validUntil = fromSecondsSince1970(1000);
  first.addresses = {address("2001:db8:1::2", 64), lease};
  first.routes = {route("default", "2001:db8:1::1")};
  first.fromRouterAdvertisements = {address("2001:db8:a::5", 64)};

  IPv6LinkSetUp later;
  IPv6KeptAddress renewed = lease;
  renewed.validUntil = fromSecondsSince1970(5000);
  // The renewed lease matches the one held and is dropped. The second address repeats a held text
  // but with prefix 48 instead of 64, so it counts as new, as does the third.
  later.addresses = {renewed, address("2001:db8:1::2", 48), address("2001:db8:3::3", 64)};
  // The first route repeats the held one. Each of the others changes a single part of the
  // identity: the metric to 100, the table to 100, the gateway to 2001:db8:1::9.
  later.routes = {route("default", "2001:db8:1::1"), route("default", "2001:db8:1::1", 254, 100),
                  route("default", "2001:db8:1::1", 100), route("default", "2001:db8:1::9")};
  later.fromRouterAdvertisements = {address("2001:db8:a::5", 64)};

  IPv6LinkSetUp merged = first;
  merged.merge(later);
  // Order matters in this comparison: the held entries come first, then the new ones in the order
  // of the later note. Comparing `lease` in full, deadline included, proves that the renewal did
  // not overwrite it.
  EXPECT_EQ(merged.addresses, (std::vector<IPv6KeptAddress>{address("2001:db8:1::2", 64), lease,
                                                            address("2001:db8:1::2", 48),
                                                            address("2001:db8:3::3", 64)}));
  EXPECT_EQ(merged.routes, (std::vector<IPv6KeptRoute>{
                               route("default", "2001:db8:1::1"),
                               route("default", "2001:db8:1::1", 254, 100),
                               route("default", "2001:db8:1::1", 100),
                               route("default", "2001:db8:1::9"),
                           }));
  // The same advertised address stands in both notes and must be held once.
  EXPECT_EQ(merged.fromRouterAdvertisements.size(), 1u);
  // Merging a note with an equal one changes nothing, so noting the same state repeatedly does not
  // make the lists grow.
  IPv6LinkSetUp again = merged;
  again.merge(merged);
  EXPECT_EQ(again, merged);
}

TEST(IPv6LinkSetUp, EachOutcomeHasItsLineInBothLanguages) {
  using Outcome = IPv6PutBack::Outcome;
  using Item = IPv6PutBack::Item;
  // One result with the exact line expected in each language.
  struct Row {
    IPv6PutBack result;
    const char* russian;
    const char* english;
  };
  // Each outcome appears for an address and for a route, except `awaited`, which is worded for
  // addresses only. The reason is empty but for the failures, where the tool's English words must
  // stand untranslated in both languages.
  const std::vector<Row> rows = {
      {{Outcome::putBack, Item::address, "2001:db8:1::2/64", {}},
       "IPv6 службы «eth0»: адрес 2001:db8:1::2/64 возвращён",
       "IPv6 of service “eth0”: address 2001:db8:1::2/64 put back"},
      {{Outcome::putBack, Item::route, "default via 2001:db8:1::1", {}},
       "IPv6 службы «eth0»: маршрут default via 2001:db8:1::1 возвращён",
       "IPv6 of service “eth0”: route default via 2001:db8:1::1 put back"},
      {{Outcome::cameBack, Item::address, "2001:db8:1::2/64", {}},
       "IPv6 службы «eth0»: адрес 2001:db8:1::2/64 вернулся сам",
       "IPv6 of service “eth0”: address 2001:db8:1::2/64 came back by itself"},
      {{Outcome::cameBack, Item::route, "default via 2001:db8:1::1", {}},
       "IPv6 службы «eth0»: маршрут default via 2001:db8:1::1 вернулся сам",
       "IPv6 of service “eth0”: route default via 2001:db8:1::1 came back by itself"},
      {{Outcome::expired, Item::address, "2001:db8:9::5/128", {}},
       "IPv6 службы «eth0»: адрес 2001:db8:9::5/128 не возвращён: его срок истёк, пока IPv6 был "
       "выключен",
       "IPv6 of service “eth0”: address 2001:db8:9::5/128 not put back: its lifetime ended while "
       "IPv6 was off"},
      {{Outcome::expired, Item::route, "2001:db8:80::/48 via 2001:db8:1::1", {}},
       "IPv6 службы «eth0»: маршрут 2001:db8:80::/48 via 2001:db8:1::1 не возвращён: его срок "
       "истёк, пока IPv6 был выключен",
       "IPv6 of service “eth0”: route 2001:db8:80::/48 via 2001:db8:1::1 not put back: its "
       "lifetime ended while IPv6 was off"},
      {{Outcome::failed, Item::address, "2001:db8:1::2/64", "RTNETLINK answers: No buffer"},
       "IPv6 службы «eth0»: не удалось вернуть адрес 2001:db8:1::2/64: RTNETLINK answers: No "
       "buffer",
       "IPv6 of service “eth0”: could not put back address 2001:db8:1::2/64: RTNETLINK answers: "
       "No buffer"},
      {{Outcome::failed, Item::route, "2001:db8:60::/48 via 2001:db8:1::1 table 100",
        "Error: Nexthop has invalid gateway."},
       "IPv6 службы «eth0»: не удалось вернуть маршрут 2001:db8:60::/48 via 2001:db8:1::1 table "
       "100: Error: Nexthop has invalid gateway.",
       "IPv6 of service “eth0”: could not put back route 2001:db8:60::/48 via 2001:db8:1::1 table "
       "100: Error: Nexthop has invalid gateway."},
      {{Outcome::awaited, Item::address, "2001:db8:a::5/64", {}},
       "IPv6 службы «eth0»: адрес 2001:db8:a::5/64 вернётся со следующим объявлением роутера",
       "IPv6 of service “eth0”: address 2001:db8:a::5/64 returns with the next router "
       "advertisement"},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message, as all rows share the same two checks.
    SCOPED_TRACE(row.russian);
    {
      // The inner block ends the Russian scope before the English one starts, so the two never
      // nest.
      LanguageScope russian(AppLanguage::ru);
      EXPECT_EQ(row.result.line("eth0"), row.russian);
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(row.result.line("eth0"), row.english);
  }
}

TEST(IPv6LinkSetUp, DescriptionsNameTheTableOnlyOutsideMain) {
  EXPECT_EQ(address("2001:db8:1::2", 64).description(), "2001:db8:1::2/64");
  EXPECT_EQ(route("default", "2001:db8:1::1").description(), "default via 2001:db8:1::1");
  // With no gateway the "via" part is left out, and table 100 is named because it is not 254.
  EXPECT_EQ(route("2001:db8:2::/64", std::nullopt, 100).description(), "2001:db8:2::/64 table 100");
}

}  // namespace
}  // namespace pelorin::ipv6_link_set_up_test
