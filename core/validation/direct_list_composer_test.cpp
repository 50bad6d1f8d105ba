/*
 * Builds small configurations in memory and compares the composed direct list with the expected
 * texts, order included. The first tests each pin one rule: what passes through untouched, what is
 * dropped, who wins over whom and in which order entries appear. The last one feeds random
 * networks both to the composer and to a slow pairwise reference, which guards the sorted sweep
 * and the merged claim ranges.
 */
#include "core/validation/direct_list_composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/validation/direct_entry_check.h"

namespace pelorin::direct_list_composer_test {
namespace {

using Texts = std::vector<std::string>;

// Every entry gets the comment "note", though the composed list holds only values. A random id
// keeps several sets in one configuration distinct.
OwnDirectSet ownSet(Texts values, bool enabled = true) {
  OwnDirectSet set{UUID::random(), "Set", enabled, {}};
  for (std::string& value : values) set.entries.push_back(DirectEntry{std::move(value), "note"});
  return set;
}

// Makes an internal connection whose addresses and domains count as claimed, so that set items
// meeting them are dropped. The host lies outside the networks that the claim tests use.
InternalProfile claiming(Texts addresses, Texts domains = {}) {
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Corp";
  profile.host = "198.51.100.1";
  profile.addresses = std::move(addresses);
  profile.domains = std::move(domains);
  return profile;
}

TEST(DirectListComposer, WithoutSetItemsTheFlatListComesBackUnchanged) {
  PelorinConfiguration configuration;
  configuration.directList = DirectList{{" 10.0.0.0/8 ", "x", "10.0.0.0/8"}, {"Corp.LAN", "??"}};
  // A disabled set and an empty one both yield no items, which is what triggers the early return.
  // The blanks, the repeat and the unreadable entries of the flat list survive only because of
  // that return.
  configuration.direct.ownSets = {ownSet({"192.0.2.0/24"}, false), ownSet({})};
  // No catalogue is cached here, so an enabled id has nothing to match.
  configuration.direct.enabledCatalogSets = {"missing"};
  EXPECT_EQ(DirectListComposer::compose(configuration), configuration.directList);
}

TEST(DirectListComposer, FlatNetworksComeFirstAndWiderSetNetworksCoverThem) {
  PelorinConfiguration configuration;
  configuration.directList.addresses = {"10.1.0.0/16", "10.1.0.0/16", "x", "192.0.2.7/32"};
  configuration.direct.ownSets = {ownSet({"10.0.0.0/8"})};
  EXPECT_EQ(DirectListComposer::compose(configuration).addresses,
            (Texts{"192.0.2.7", "10.0.0.0/8"}));
}

TEST(DirectListComposer, SetItemsThatMustNotGoDirectAreDropped) {
  PelorinConfiguration configuration;
  configuration.direct.ownSets = {
      ownSet({"10.0.0.0/7", "127.0.0.1", "224.1.1.1", "0.0.0.0/8", "169.254.0.0/16",
              "100.64.0.0/10", "192.0.2.7/32", " 198.51.100.0/24 ", "not valid!"})};
  EXPECT_EQ(DirectListComposer::compose(configuration).addresses,
            (Texts{"100.64.0.0/10", "192.0.2.7", "198.51.100.0/24"}));
}

TEST(DirectListComposer, ClaimsOfInternalConnectionsWin) {
  // The claims are wider than the set network, a single address inside it, and everything. Any
  // overlap drops the whole set network; it is not split around the claim.
  for (const char* claim : {"192.168.0.0/16", "192.168.10.5", "0.0.0.0/0"}) {
    PelorinConfiguration configuration;
    configuration.profiles = {claiming({claim})};
    configuration.direct.ownSets = {ownSet({"192.168.10.0/24"})};
    EXPECT_EQ(DirectListComposer::compose(configuration).addresses, Texts{}) << claim;
  }
  PelorinConfiguration configuration;
  configuration.profiles = {claiming({"192.168.11.0/24"}, {"corp.lan"})};
  configuration.direct.ownSets = {ownSet({"192.168.10.0/24", "corp.lan", "mail.corp.lan"})};
  const DirectList composed = DirectListComposer::compose(configuration);
  EXPECT_EQ(composed.addresses, Texts{"192.168.10.0/24"});
  EXPECT_EQ(composed.domains, Texts{"mail.corp.lan"});
}

TEST(DirectListComposer, SetDomainsAreNormalisedAndAddedOnce) {
  PelorinConfiguration configuration;
  configuration.direct.ownSets = {ownSet({"Corp.LAN", "*.corp.lan", "other.lan"}),
                                  ownSet({"other.lan", "Corp.Lan"})};
  EXPECT_EQ(DirectListComposer::compose(configuration).domains, (Texts{"corp.lan", "other.lan"}));
  configuration.directList.domains = {"CORP.LAN", "??"};
  EXPECT_EQ(DirectListComposer::compose(configuration).domains,
            (Texts{"CORP.LAN", "??", "other.lan"}));
}

TEST(DirectListComposer, EnabledCatalogueSetsFollowOwnSets) {
  PelorinConfiguration configuration;
  CachedCatalog catalog;
  catalog.country = "RU";
  catalog.sets = {
      CatalogSet{"a", 1, {}, "A", "A", "", "", {{"203.0.113.0/24", ""}}},
      CatalogSet{"b", 1, {}, "B", "B", "", "", {{"198.51.100.0/24", ""}, {"site.test", ""}}}};
  configuration.direct.catalog = catalog;
  configuration.direct.enabledCatalogSets = {"b"};
  configuration.direct.ownSets = {ownSet({"192.0.2.0/24"})};
  const DirectList composed = DirectListComposer::compose(configuration);
  EXPECT_EQ(composed.addresses, (Texts{"192.0.2.0/24", "198.51.100.0/24"}));
  EXPECT_EQ(composed.domains, Texts{"site.test"});
  EXPECT_EQ(DirectListComposer::enabledCatalogSets(configuration).size(), 1u);
}

TEST(DirectListComposer, ResolveFoldsTheSettingsIntoTheFlatList) {
  PelorinConfiguration plain;
  plain.directList.addresses = {" kept as typed "};
  EXPECT_EQ(DirectListComposer::resolve(plain), plain);

  PelorinConfiguration withSets = plain;
  withSets.direct.ownSets = {ownSet({"192.0.2.0/24"})};
  withSets.direct.comments = {{"192.0.2.0/24", "note"}};
  const PelorinConfiguration resolved = DirectListComposer::resolve(withSets);
  // The flat entry that came back untouched above is not a network, so it disappears once a set
  // item makes the composer parse the list.
  EXPECT_EQ(resolved.directList.addresses, Texts{"192.0.2.0/24"});
  EXPECT_TRUE(resolved.direct.empty());
  EXPECT_EQ(resolved.profiles, withSets.profiles);
}

// The network steps of the composition written out literally, comparing
// every pair: the reference for the sorted sweep.
Texts referenceNetworks(const Texts& flat, const Texts& items,
                        const std::vector<IPv4Network>& claimed) {
  std::vector<IPv4Network> result;
  const auto add = [&](IPv4Network network) {
    // Keeps the first occurrence, so the order of the result is flat entries first, then set
    // items.
    if (std::find(result.begin(), result.end(), network) == result.end()) result.push_back(network);
  };
  for (const std::string& text : flat) {
    if (auto network = IPv4Network::parse(text)) add(*network);
  }
  for (const std::string& text : items) {
    auto network = IPv4Network::parse(text);
    if (!network || !DirectEntryCheck::isAllowedNetwork(*network)) continue;
    // Networks either nest or do not meet, so they overlap exactly when one contains the first
    // address of the other.
    const bool isClaimed = std::any_of(claimed.begin(), claimed.end(), [&](IPv4Network claim) {
      return claim.contains(network->address()) || network->contains(claim.address());
    });
    if (!isClaimed) add(*network);
  }
  Texts kept;
  for (const IPv4Network& network : result) {
    // Repeats are already gone, so the inequality excludes only the network itself. A network at
    // least as wide that contains the first address contains all of it.
    const bool covered = std::any_of(result.begin(), result.end(), [&](IPv4Network other) {
      return other != network && other.prefixLength() <= network.prefixLength() &&
             other.contains(network.address());
    });
    if (!covered) kept.push_back(network.description());
  }
  return kept;
}

TEST(DirectListComposer, NetworksAgreeWithTheLiteralAlgorithm) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 random(42);
  const auto randomNetwork = [&] {
    // Starting at 6 includes /6 and /7, which are refused as set items but kept from the flat
    // list.
    const int prefix = std::uniform_int_distribution<int>(6, 32)(random);
    const std::uint32_t address = 0x0A000000u | (random() & 0x000FFFFFu);
    // Masking clears the host bits first, so the checked network can be dereferenced.
    return IPv4Network::checked(IPv4Address{address & ipv4PrefixMask(prefix)}, prefix)
        ->description();
  };
  for (int round = 0; round < 50; ++round) {
    Texts flat, items, claims;
    for (int i = 0; i < 20; ++i) flat.push_back(randomNetwork());
    for (int i = 0; i < 60; ++i) items.push_back(randomNetwork());
    for (int i = 0; i < 3; ++i) claims.push_back(randomNetwork());
    PelorinConfiguration configuration;
    configuration.directList.addresses = flat;
    configuration.direct.ownSets = {ownSet(items)};
    configuration.profiles = {claiming(claims)};
    EXPECT_EQ(DirectListComposer::compose(configuration).addresses,
              referenceNetworks(flat, items, validSubnets(claims)));
  }
}

}  // namespace
}  // namespace pelorin::direct_list_composer_test
