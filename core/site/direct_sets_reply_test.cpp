/*
 * Checks the reply built from small configurations, then sends it through JSON and back. One
 * shared configuration covers a cached catalogue with valid, malformed and missing items; the
 * other tests start from an empty one and add only what they need. The interface language is fixed
 * where names of countries or sets are compared, because build reads it from global state.
 */
#include "core/site/direct_sets_reply.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "core/text/language_scope.h"

namespace pelorin::direct_sets_reply_test {
namespace {

// The time carries a fraction of .9 so that rounding up would be noticed. No English name is
// given, which makes the title fall back to the Russian one.
CatalogSet catalogSet(const std::string& id, std::vector<DirectEntry> entries) {
  CatalogSet set;
  set.id = id;
  set.name = "Банки";
  set.description = "Описание";
  set.updatedAt = fromSecondsSince1970(1700000000.9);
  set.entries = std::move(entries);
  return set;
}

PelorinConfiguration withCatalogue() {
  PelorinConfiguration configuration;
  // The four entries of "banks" are a network with spaces around it, a network with host bits set,
  // a single address and a domain. The first and third count as networks, the other two as
  // domains.
  configuration.direct.catalog =
      CachedCatalog{"KZ",
                    "\"e\"",
                    {},
                    {catalogSet("banks", {{" 10.0.0.0/8 ", "сеть"},
                                          {"10.0.0.1/8", ""},
                                          {"192.168.1.1", ""},
                                          {"bank.example.kz", ""}}),
                     catalogSet("gone-dropped-by-site", {{"198.51.100.0/24", ""}})}};
  // The second set ends up as "shops", which is not in the enabled list, so it must show as
  // switched off and add nothing to the totals.
  configuration.direct.catalog->sets[1].id = "shops";
  // "dropped" is in no catalogue set and is listed twice, to show that repeats survive in missing.
  configuration.direct.enabledCatalogSets = {"banks", "dropped", "dropped"};
  return configuration;
}

TEST(DirectSetsReply, DescribesTheCatalogueAndItsStatus) {
  LanguageScope english(AppLanguage::en);
  const PelorinConfiguration configuration = withCatalogue();
  const DirectSetCatalogStatus failed =
      DirectSetCatalogStatus::failed("The site is unavailable: x");
  const DirectSetsReply reply = DirectSetsReply::build(configuration, &failed, "RU");
  EXPECT_TRUE(reply.catalogAvailable);
  EXPECT_EQ(reply.status, "failed");
  EXPECT_EQ(reply.message, "The site is unavailable: x");
  EXPECT_EQ(reply.country, "KZ") << "the cached catalogue wins over the locale";
  EXPECT_EQ(reply.countryName, "Kazakhstan");
  ASSERT_EQ(reply.catalog.size(), 2u);
  const DirectSetsReply::CatalogSetInfo& banks = reply.catalog[0];
  EXPECT_EQ(banks.title, "Банки") << "no English name: the Russian one";
  EXPECT_EQ(banks.networks, 2);
  EXPECT_EQ(banks.domains, 2) << "10.0.0.1/8 has host bits: not a network";
  EXPECT_EQ(banks.updatedAt, 1700000000);
  EXPECT_TRUE(banks.enabled);
  EXPECT_EQ(banks.entries[0], (DirectSetsReply::Entry{" 10.0.0.0/8 ", "сеть"})) << "untrimmed";
  EXPECT_FALSE(reply.catalog[1].enabled);
  EXPECT_EQ(reply.missing, (std::vector<std::string>{"dropped", "dropped"}));
  EXPECT_EQ(reply.effectiveNetworks, 2) << "only the enabled set counts";
  EXPECT_EQ(reply.effectiveDomains, 1);

  const JSONValue json = reply.toJSON();
  // Comparing the whole reply also covers the absent optionals, which must come back empty.
  EXPECT_EQ(DirectSetsReply::fromJSON(JSONReader(json, JSONDates::secondsSince1970)), reply);
  EXPECT_FALSE(json.contains("saved"));
  EXPECT_FALSE(json.contains("problem"));
}

TEST(DirectSetsReply, StatusAndCountryCases) {
  LanguageScope russian(AppLanguage::ru);
  PelorinConfiguration configuration;
  // No catalogue is cached here, so both enabled sets must be reported missing whatever the status
  // is.
  configuration.direct.enabledCatalogSets = {"a", "b"};
  const DirectSetCatalogStatus ok = DirectSetCatalogStatus::ok(TimePoint{});
  const DirectSetCatalogStatus checking{DirectSetCatalogStatus::Kind::checking, {}, {}};
  struct Case {
    std::string what;
    const DirectSetCatalogStatus* status;
    std::string localeCountry;
    bool available;
    std::string statusName;
    std::string country;
    std::string countryName;
  };
  // The rows cover no status at all, an empty locale country, and "ZZ", a code without a name that
  // is shown as it stands.
  const std::vector<Case> cases{
      {"no synchroniser", nullptr, "RU", false, "idle", "RU", "Россия"},
      {"ok", &ok, "", true, "ok", "", ""},
      {"checking", &checking, "ZZ", true, "checking", "ZZ", "ZZ"},
  };
  for (const Case& c : cases) {
    const DirectSetsReply reply = DirectSetsReply::build(configuration, c.status, c.localeCountry);
    EXPECT_EQ(reply.catalogAvailable, c.available) << c.what;
    EXPECT_EQ(reply.status, c.statusName) << c.what;
    EXPECT_EQ(reply.message, std::nullopt) << c.what;
    EXPECT_EQ(reply.country, c.country) << c.what;
    EXPECT_EQ(reply.countryName, c.countryName) << c.what;
    EXPECT_TRUE(reply.catalog.empty());
    EXPECT_EQ(reply.missing, (std::vector<std::string>{"a", "b"})) << c.what;
  }
}

TEST(DirectSetsReply, OwnSetsAsEditableTextAndTheSaveOutcome) {
  PelorinConfiguration configuration;
  // Parsed from lower case, while the reply must give the ID in upper case.
  const UUID id = *UUID::parse("0a1b2c3d-0000-4000-8000-00000000000a");
  configuration.direct.ownSets = {
      {id, "Офис", false, {{"192.0.2.0/24", ""}, {"corp.example", "главный"}}}};
  // Passes a failed save with its problem text, and no status, as when the catalogue is not in
  // use.
  const DirectSetsReply reply = DirectSetsReply::build(configuration, nullptr, "", false, "Плохо");
  ASSERT_EQ(reply.own.size(), 1u);
  EXPECT_EQ(reply.own[0],
            (DirectSetsReply::OwnSetInfo{"0A1B2C3D-0000-4000-8000-00000000000A", "Офис", false, 2,
                                         "192.0.2.0/24\ncorp.example  # главный"}));
  EXPECT_EQ(reply.effectiveNetworks, 0) << "a switched-off set adds nothing";
  const JSONValue json = reply.toJSON();
  // false has to be written out, since leaving the key out would mean that there was no save.
  EXPECT_EQ(json["saved"], false);
  EXPECT_EQ(json["problem"], "Плохо");
  EXPECT_EQ(DirectSetsReply::fromJSON(JSONReader(json, JSONDates::secondsSince1970)), reply);

  // Takes one required key away from valid JSON: reading must throw and not return an empty list
  // of own sets.
  JSONValue partial = json;
  partial.erase("own");
  EXPECT_THROW(DirectSetsReply::fromJSON(JSONReader(partial, JSONDates::secondsSince1970)),
               std::exception);
}

}  // namespace
}  // namespace pelorin::direct_sets_reply_test
