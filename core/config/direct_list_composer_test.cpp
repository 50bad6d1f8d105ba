/*
 * Exercises how the flat direct list, the enabled own sets and the enabled catalogue sets merge
 * into one list, and how resolve folds the settings into it. Each test builds its configuration in
 * memory, with helpers for own sets and for internal connections that claim networks or domains.
 * compose only reads the configuration, so a test can change one field and compose again.
 */
#include "core/config/direct_list_composer.h"

#include <gtest/gtest.h>

namespace pelorin {
namespace {

using Texts = std::vector<std::string>;

// Each set gets a random id, so several sets in one configuration stay distinct.
OwnDirectSet ownSet(Texts values, bool enabled = true) {
  OwnDirectSet set{UUID::random(), "Set", enabled, {}};
  for (std::string& value : values) set.entries.push_back(DirectEntry{std::move(value), "note"});
  return set;
}

InternalProfile claiming(Texts addresses, Texts domains = {}) {
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Corp";
  profile.host = "198.51.100.1";
  profile.addresses = std::move(addresses);
  profile.domains = std::move(domains);
  return profile;
}

// One set is disabled, the other has no entries and there is no catalogue, so compose finds no
// items and returns early. Blanks, repeats and invalid texts therefore survive.
TEST(DirectListComposer, WithoutSetItemsTheFlatListComesBackUnchanged) {
  PelorinConfiguration configuration;
  configuration.directList = DirectList{{" 10.0.0.0/8 ", "x", "10.0.0.0/8"}, {"Corp.LAN", "??"}};
  configuration.direct.ownSets = {ownSet({"192.0.2.0/24"}, false), ownSet({})};
  configuration.direct.enabledCatalogSets = {"missing"};
  EXPECT_EQ(DirectListComposer::compose(configuration), configuration.directList);
}

TEST(DirectListComposer, FlatNetworksComeFirstAndWiderSetNetworksCoverThem) {
  PelorinConfiguration configuration;
  configuration.directList.addresses = {"10.1.0.0/16", "10.1.0.0/16", "x", "192.0.2.7/32"};
  configuration.direct.ownSets = {ownSet({"10.0.0.0/8"})};
  EXPECT_EQ(DirectListComposer::compose(configuration).addresses, (Texts{"192.0.2.7", "10.0.0.0/8"}));
}

TEST(DirectListComposer, SetItemsThatMustNotGoDirectAreDropped) {
  PelorinConfiguration configuration;
  configuration.direct.ownSets = {ownSet({"10.0.0.0/7", "127.0.0.1", "224.1.1.1", "0.0.0.0/8", "169.254.0.0/16",
                                          "100.64.0.0/10", "192.0.2.7/32", " 198.51.100.0/24 ", "not valid!"})};
  EXPECT_EQ(DirectListComposer::compose(configuration).addresses,
            (Texts{"100.64.0.0/10", "192.0.2.7", "198.51.100.0/24"}));
}

TEST(DirectListComposer, ClaimsOfInternalConnectionsWin) {
  // Any overlap with a claim drops the set network: a wider claim, a single address inside it, or
  // the whole IPv4 space.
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
  // Corp.LAN, *.corp.lan and Corp.Lan all normalise to corp.lan, so it is added once across both
  // sets.
  configuration.direct.ownSets = {ownSet({"Corp.LAN", "*.corp.lan", "other.lan"}), ownSet({"other.lan", "Corp.Lan"})};
  EXPECT_EQ(DirectListComposer::compose(configuration).domains, (Texts{"corp.lan", "other.lan"}));
  configuration.directList.domains = {"CORP.LAN", "??"};
  EXPECT_EQ(DirectListComposer::compose(configuration).domains, (Texts{"CORP.LAN", "??", "other.lan"}));
}

TEST(DirectListComposer, EnabledCatalogueSetsFollowOwnSets) {
  PelorinConfiguration configuration;
  CachedCatalog catalog;
  catalog.country = "RU";
  catalog.sets = {CatalogSet{"a", 1, {}, "A", "A", "", "", {{"203.0.113.0/24", ""}}},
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
  // With empty direct settings resolve skips compose, so even a text that is no network is kept.
  EXPECT_EQ(DirectListComposer::resolve(plain), plain);

  PelorinConfiguration withSets = plain;
  withSets.direct.ownSets = {ownSet({"192.0.2.0/24"})};
  withSets.direct.comments = {{"192.0.2.0/24", "note"}};
  // Now compose runs and rebuilds the addresses, so the unparsable flat text disappears. The
  // comments go too, because direct is reset as a whole.
  const PelorinConfiguration resolved = DirectListComposer::resolve(withSets);
  EXPECT_EQ(resolved.directList.addresses, Texts{"192.0.2.0/24"});
  EXPECT_TRUE(resolved.direct.empty());
  EXPECT_EQ(resolved.profiles, withSets.profiles);
}

}  // namespace
}  // namespace pelorin
