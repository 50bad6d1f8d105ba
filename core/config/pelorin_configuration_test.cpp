/*
 * Exercises the configuration as a whole: what is read and written, which record a lookup picks
 * when ids repeat, and how edits treat position and copies. Most JSON cases decode a text or write
 * a value and decode it again, with dates in seconds since 2001 both ways. The lookup and edit
 * cases build lists that share ids on purpose, because the first match and the
 * internal-before-exit order only show when ids collide.
 */
#include "core/config/pelorin_configuration.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/json_text.h"

namespace pelorin::pelorin_configuration_test {
namespace {

PelorinConfiguration read(std::string_view text) {
  return testlab::decodeJSONText<PelorinConfiguration>(text, JSONDates::secondsSince2001);
}

JSONValue written(const PelorinConfiguration& configuration) {
  return configuration.toJSON(JSONDates::secondsSince2001);
}

TEST(PelorinConfiguration, EmptyObjectIsTheEmptyConfiguration) {
  PelorinConfiguration empty = read("{}");
  EXPECT_EQ(empty, PelorinConfiguration());
  EXPECT_EQ(empty.watchdog.periodSeconds, 15);
  EXPECT_EQ(empty.watchdog.pingPeriodSeconds, 5);
  EXPECT_EQ(empty.iCloud, ICloudSyncBook());
  JSONValue json = written(empty);
  std::vector<std::string> keys;
  // Collecting the keys pins both the set and its alphabetical order; "direct" is absent because
  // it is empty.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"directList", "exits", "iCloud", "profiles",
                                            "tearDownOnQuit", "watchdog"}));
  EXPECT_EQ(read(writeCompactJSON(json)), empty);
}

TEST(PelorinConfiguration, DirectIsWrittenOnlyWhileItHoldsSomething) {
  PelorinConfiguration configuration;
  // A set without entries is enough for "direct" to count as holding something.
  configuration.direct.ownSets.push_back(OwnDirectSet{UUID::random(), "a", true, {}});
  EXPECT_TRUE(written(configuration).contains("direct"));
  EXPECT_EQ(read(writeCompactJSON(written(configuration))), configuration);
  configuration.direct.ownSets.clear();
  EXPECT_FALSE(written(configuration).contains("direct"));
}

TEST(PelorinConfiguration, NullReadsAsAbsentAndWrongTypesFailTheWhole) {
  EXPECT_FALSE(read(R"({"tearDownOnQuit": null})").tearDownOnQuit);
  // An unknown key is skipped, whatever its value.
  EXPECT_TRUE(read(R"({"tearDownOnQuit": true, "unknown": [1, 2]})").tearDownOnQuit);
  EXPECT_TRUE(read(R"({"directList": {"addresses": null}})").directList.empty());
  // The profile "{}" fails for lack of an id, and the last two texts fail because the top level is
  // no object.
  for (const char* text :
       {R"({"tearDownOnQuit": "yes"})", R"({"profiles": {}})", R"({"profiles": [{}]})",
        R"({"exits": [{"id": 1}]})", R"({"directList": []})", "[]", "7"}) {
    EXPECT_THROW(read(text), JSONDecodeError) << text;
  }
}

TEST(PelorinConfiguration, ListFilters) {
  auto networks = validSubnets({"10.0.0.0/8", "10.0.0.1/8", "192.168.1.1", "x", "10.0.0.0/8"});
  ASSERT_EQ(networks.size(), 3u);
  EXPECT_EQ(networks[0].text(), "10.0.0.0/8");
  EXPECT_EQ(networks[1].text(), "192.168.1.1");
  // The entry with a leading space is refused, not trimmed. The two spellings that differ only in
  // case both stay, as equal texts.
  EXPECT_EQ(lowercasedValidDomains({"CORP.Example", " corp.example", "corp.example", "-bad"}),
            (std::vector<std::string>{"corp.example", "corp.example"}));
}

TEST(PelorinConfiguration, LookupsFindTheFirstWithTheIDInternalFirst) {
  // Fallback titles are translated text, so the language is fixed before they are compared.
  LanguageScope russian(AppLanguage::ru);
  UUID shared = UUID::random();
  UUID exitOnly = UUID::random();
  PelorinConfiguration configuration;
  InternalProfile first;
  first.id = shared;
  first.name = "   ";
  first.host = "vpn.example.com";
  InternalProfile second = first;
  second.name = "second";
  configuration.profiles = {first, second};
  ExitProfile exit;
  exit.id = exitOnly;
  // The second exit takes the id of both internal profiles, so the shared id stands in three
  // records across two lists.
  configuration.exits = {exit, ExitProfile{}};
  configuration.exits[1].id = shared;

  EXPECT_EQ(configuration.profile(shared)->name, "   ");
  EXPECT_EQ(configuration.kindOf(shared), ProfileKind::internal);
  EXPECT_EQ(configuration.kindOf(exitOnly), ProfileKind::exit);
  EXPECT_FALSE(configuration.kindOf(UUID()));
  // The name of the first profile is all blanks, so its host is shown; the usable name of the
  // second copy is not consulted.
  EXPECT_EQ(configuration.displayName(shared), "vpn.example.com");
  EXPECT_EQ(configuration.displayName(exitOnly), "Выход");
  EXPECT_FALSE(configuration.displayName(UUID()));
  configuration.profiles[0].host.clear();
  EXPECT_EQ(configuration.displayName(shared), "Без названия");

  PelorinConfiguration changed = configuration;
  EXPECT_FALSE(PelorinConfiguration::changedKind(configuration, changed, shared));
  // The internal profiles are still equal here, so the comparison goes on to the exits.
  changed.exits[1].mtu = 1280;
  EXPECT_EQ(PelorinConfiguration::changedKind(configuration, changed, shared), ProfileKind::exit);
  // Without the first copy the lookup finds the one named "second", which differs from the
  // original first. The exit differs too, but internal is reported ahead of it.
  changed.profiles.erase(changed.profiles.begin());
  EXPECT_EQ(PelorinConfiguration::changedKind(configuration, changed, shared),
            ProfileKind::internal);
}

TEST(PelorinConfiguration, UpsertKeepsPositionAndRemoveTakesEveryCopy) {
  auto internalNamed = [](const UUID& id, const std::string& name) {
    InternalProfile profile;
    profile.id = id;
    profile.name = name;
    return profile;
  };
  UUID a = UUID::random(), b = UUID::random(), c = UUID::random();
  PelorinConfiguration configuration;
  configuration.profiles = {internalNamed(a, "a"), internalNamed(b, "b")};

  // The first call replaces "a" at index 0; the second finds no match and appends at index 2.
  configuration.upsertInternalProfile(internalNamed(a, "a2"));
  configuration.upsertInternalProfile(internalNamed(c, "c"));
  ASSERT_EQ(configuration.profiles.size(), 3u);
  EXPECT_EQ(configuration.profiles[0].name, "a2");
  EXPECT_EQ(configuration.profiles[2].name, "c");

  ExitProfile exit;
  exit.id = a;
  configuration.upsertExitProfile(exit);
  // The second call finds the exit just added and replaces it, so the count stays at one.
  configuration.upsertExitProfile(exit);
  EXPECT_EQ(configuration.exits.size(), 1u);

  // Pushed straight into the list, since an upsert would replace the first match and never leave
  // two records with one id.
  configuration.profiles.push_back(internalNamed(a, "duplicate"));
  configuration.removeProfile(a);
  ASSERT_EQ(configuration.profiles.size(), 2u);
  EXPECT_EQ(configuration.profiles[0].name, "b");
  EXPECT_EQ(configuration.profiles[1].name, "c");
  EXPECT_TRUE(configuration.exits.empty());
}

TEST(PelorinConfiguration, EqualityAndHashIncludeTheSyncBook) {
  PelorinConfiguration a;
  PelorinConfiguration b;
  EXPECT_EQ(std::hash<PelorinConfiguration>{}(a), std::hash<PelorinConfiguration>{}(b));
  // One flag deep in the sync book must reach both the comparison and the hash of the whole
  // configuration.
  b.iCloud.serverAgreed = true;
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<PelorinConfiguration>{}(a), std::hash<PelorinConfiguration>{}(b));
}

}  // namespace
}  // namespace pelorin::pelorin_configuration_test
