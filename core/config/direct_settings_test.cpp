/*
 * Checks how direct-set settings pass through JSON text, how catalogue sets and own-set names are
 * matched, and how a configuration's flat list moves into an own set. The JSON tests share a
 * reader and a writer fixed to one date form, so what one writes the other can read back. The move
 * tests start from one shared configuration builder, and those that expect the Russian default
 * name fix the language first.
 */
#include "core/config/direct_settings.h"

#include <gtest/gtest.h>

#include "core/config/pelorin_configuration.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"
#include "testlab/json_text.h"

namespace pelorin::direct_settings_test {
namespace {

template <typename T>
T read(std::string_view text) {
  return testlab::decodeJSONText<T>(text, JSONDates::secondsSince2001);
}

template <typename T>
std::string write(const T& value) {
  return writeCompactJSON(value.toJSON(JSONDates::secondsSince2001));
}

TEST(DirectSettings, EmptyObjectReadsAsTheEmptyValue) {
  auto settings = read<DirectSettings>("{}");
  EXPECT_TRUE(settings.empty());
  EXPECT_EQ(settings, DirectSettings());
  // Absent keys come back as empty containers, while an absent catalogue stays out of the text.
  // The whole string is compared, so the order of the keys counts too.
  EXPECT_EQ(write(settings), R"({"comments":{},"enabledCatalogSets":[],"ownSets":[]})");
}

TEST(DirectSettings, OptionalKeysAreWrittenOnlyWhenPresent) {
  EXPECT_EQ(write(read<DirectEntry>(R"({"value": "corp.lan"})")),
            R"({"comment":"","value":"corp.lan"})");
  auto catalog = read<CachedCatalog>(R"({"country": "RU", "fetchedAt": 1.5, "sets": []})");
  EXPECT_FALSE(catalog.etag);
  EXPECT_EQ(write(catalog), R"({"country":"RU","fetchedAt":1.5,"sets":[]})");
  // The quotes belong to the etag itself, so this round trip also covers escaping inside a JSON
  // string.
  catalog.etag = "\"abc\"";
  EXPECT_EQ(read<CachedCatalog>(write(catalog)), catalog);
}

TEST(DirectSettings, CatalogueSetsKeepTheirTimeExactly) {
  CatalogSet set{"ru-gov",
                 7,
                 fromSecondsSince2001(731234567.123456),
                 "Госуслуги",
                 "Public services",
                 "",
                 "",
                 {{"gosuslugi.ru", "портал"}}};
  auto back = read<CatalogSet>(write(set));
  EXPECT_EQ(back, set);
  // An exact comparison of doubles: the time must survive the trip through text without any
  // rounding.
  EXPECT_EQ(secondsSince2001(back.updatedAt), 731234567.123456);
  EXPECT_EQ(set.localizedName(true), "Public services");
  EXPECT_EQ(set.localizedDescription(true), "");
  set.nameEn.clear();
  EXPECT_EQ(set.localizedName(true), "Госуслуги");
}

TEST(DirectSettings, MissingRequiredKeysFailTheWhole) {
  // The texts break, in turn: an id that is no UUID, an own set without "enabled", an entry
  // without "value", a catalogue without "fetchedAt", a comment that is a number, a catalogue set
  // with nothing but its id. The outermost read must throw rather than drop the bad part.
  for (
      const char* text :
      {R"({"ownSets": [{"id": "nope", "name": "a", "enabled": true, "entries": []}]})",
       R"({"ownSets": [{"id": "6D6F6972-2D7A-4170-8973-6B6900000001", "name": "a", "entries": []}]})",
       R"({"ownSets": [{"id": "6D6F6972-2D7A-4170-8973-6B6900000001", "name": "a", "enabled": true,
                         "entries": [{"comment": "x"}]}]})",
       R"({"catalog": {"country": "RU", "sets": []}})", R"({"comments": {"a": 1}})",
       R"({"catalog": {"country": "RU", "fetchedAt": 0, "sets": [{"id": "x"}]}})"}) {
    EXPECT_THROW(read<DirectSettings>(text), JSONDecodeError) << text;
  }
}

TEST(DirectSettings, EnabledCatalogueSetsFollowTheCatalogue) {
  DirectSettings settings;
  // Against the catalogue a, b, c this list gives a, b: catalogue order wins over list order, the
  // second "a" adds nothing, "z" is unknown and "c" is not switched on.
  settings.enabledCatalogSets = {"b", "a", "a", "z"};
  EXPECT_TRUE(settings.enabledSetsOfCatalog().empty());
  settings.catalog = CachedCatalog{"RU", std::nullopt, TimePoint(), {}};
  for (const char* id : {"a", "b", "c"})
    settings.catalog->sets.push_back(CatalogSet{id, 1, TimePoint(), id, "", "", "", {}});
  auto sets = settings.enabledSetsOfCatalog();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].id, "a");
  EXPECT_EQ(sets[1].id, "b");
}

TEST(DirectSettings, OwnSetNamesCompareTrimmedAndCaseless) {
  DirectSettings settings;
  UUID id = UUID::random();
  settings.ownSets.push_back(OwnDirectSet{id, " мои ЗАПИСИ ", true, {}});
  EXPECT_TRUE(settings.hasOwnSet("Мои записи"));
  // Skipping the set's own id lets it keep its name without clashing with itself.
  EXPECT_FALSE(settings.hasOwnSet("Мои записи", id));
  EXPECT_FALSE(settings.hasOwnSet("Другие"));
}

PelorinConfiguration withFlatList(std::vector<std::string> addresses,
                                  std::vector<std::string> domains) {
  PelorinConfiguration configuration;
  configuration.directList = DirectList{std::move(addresses), std::move(domains)};
  configuration.direct.comments = {{"10.0.0.0/8", "офис"}};
  return configuration;
}

TEST(MoveDirectList, ANewDefaultSetTakesEveryItemWithItsComment) {
  LanguageScope russian(AppLanguage::ru);
  auto configuration = withFlatList({"10.0.0.0/8", "10.0.0.0/8"}, {"corp.lan"});
  ASSERT_TRUE(configuration.moveDirectListToOwnSet());
  ASSERT_EQ(configuration.direct.ownSets.size(), 1u);
  const OwnDirectSet& set = configuration.direct.ownSets[0];
  EXPECT_EQ(set.id.text(), "6D6F6972-2D7A-4170-8973-6B6900000001");
  EXPECT_EQ(set.name, "Мои записи");
  EXPECT_TRUE(set.enabled);
  EXPECT_EQ(set.entries, (std::vector<DirectEntry>{
                             {"10.0.0.0/8", "офис"}, {"10.0.0.0/8", "офис"}, {"corp.lan", ""}}));
  EXPECT_TRUE(configuration.directList.empty());
  EXPECT_TRUE(configuration.direct.comments.empty());
  // The first move emptied the flat list, so a repeat finds nothing to do, and both entry points
  // report that.
  EXPECT_FALSE(configuration.moveDirectListToOwnSet());
  EXPECT_FALSE(migrateDirectList(configuration));
}

// Entries are matched by value here: corp.lan is already in the set and keeps its comment, and of
// the two equal networks one is added, while a fresh set takes both. The set's name and its
// switched-off state stay as they were.
TEST(MoveDirectList, AnExistingDefaultSetReceivesOnlyWhatItLacks) {
  auto configuration = withFlatList({"10.0.0.0/8", "10.0.0.0/8"}, {"corp.lan"});
  configuration.direct.ownSets.push_back(
      OwnDirectSet{DirectSettings::defaultOwnSetID, "Renamed", false, {{"corp.lan", "kept"}}});
  auto moved = migrateDirectList(configuration);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->direct.ownSets[0].entries,
            (std::vector<DirectEntry>{{"corp.lan", "kept"}, {"10.0.0.0/8", "офис"}}));
  EXPECT_EQ(moved->direct.ownSets[0].name, "Renamed");
  EXPECT_FALSE(moved->direct.ownSets[0].enabled);
}

TEST(MoveDirectList, ATakenNameGetsTheFirstFreeNumber) {
  LanguageScope russian(AppLanguage::ru);
  auto configuration = withFlatList({"10.0.0.0/8"}, {});
  configuration.direct.ownSets.push_back(OwnDirectSet{UUID::random(), "мои записи ", true, {}});
  // The migration hands back a changed copy; the configuration passed in keeps its flat list,
  // which is why it can be migrated again below.
  auto once = migrateDirectList(configuration);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->direct.ownSets.back().name, "Мои записи (1)");
  configuration.direct.ownSets.push_back(OwnDirectSet{UUID::random(), "Мои записи (1)", true, {}});
  EXPECT_EQ(migrateDirectList(configuration)->direct.ownSets.back().name, "Мои записи (2)");
}

}  // namespace
}  // namespace pelorin::direct_settings_test
