/*
 * Runs the edits on settings built in memory and compares the outcome with whole expected values.
 * The first test takes one settings object through refusals and then three accepted saves, each
 * building on the one before, so their order matters. The second covers switching and deleting,
 * with repeated and unknown ids.
 */
#include "core/site/own_direct_sets.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"
#include "core/validation/direct_entry_check.h"

namespace pelorin::own_direct_sets_test {
namespace {

const UUID kFirstSet = *UUID::parse("11111111-1111-4111-8111-111111111111");
const UUID kSecondSet = *UUID::parse("22222222-2222-4222-8222-222222222222");

OwnDirectSet ownSet(const UUID& id, const std::string& name, std::vector<DirectEntry> entries) {
  return {id, name, true, std::move(entries)};
}

TEST(OwnDirectSets, SaveChecksNameAndEntries) {
  // The expected problems are written out in Russian, so the language is fixed for the whole test.
  LanguageScope russian(AppLanguage::ru);
  DirectSettings direct;
  direct.ownSets = {ownSet(kFirstSet, "Банки", {})};
  // The expected text comes from the check itself, which ties the case to the message being passed
  // through unchanged and not to its wording.
  const std::string badEntry = DirectEntryCheck::check("300.1.1.1/8").problem()->message;
  struct Case {
    std::string what;
    OwnDirectSet set;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases{
      {"name of spaces", ownSet(kSecondSet, " \t ", {}), "Укажите название набора"},
      {"name taken, other case and spaces", ownSet(kSecondSet, "  бАНКИ ", {}),
       "Набор с таким названием уже есть"},
      {"second entry refused", ownSet(kSecondSet, "Офис", {{"192.0.2.1", ""}, {"300.1.1.1/8", ""}}),
       badEntry},
  };
  for (const Case& c : cases) {
    // Each case edits its own copy, so the comparison with the untouched original also shows that
    // a valid first entry is not kept when the second is refused.
    DirectSettings copy = direct;
    EXPECT_EQ(OwnDirectSets::saveOwnSet(copy, c.set), c.problem) << c.what;
    EXPECT_EQ(copy, direct) << c.what << ": nothing stored";
  }

  // The trimmed name equals the stored one, and the save passes because the holder of that name
  // has the same id.
  EXPECT_EQ(OwnDirectSets::saveOwnSet(direct, ownSet(kFirstSet, "  Банки  ", {})), std::nullopt)
      << "its own name again";
  EXPECT_EQ(OwnDirectSets::saveOwnSet(direct, ownSet(kSecondSet, " Офис\t",
                                                     {{"Corp.Example.COM", " главный \n"},
                                                      {"corp.example.com", "повтор"},
                                                      {"198.51.100.7/32", ""}})),
            std::nullopt);
  ASSERT_EQ(direct.ownSets.size(), 2u);
  EXPECT_EQ(direct.ownSets[1].name, "Офис");
  EXPECT_EQ(direct.ownSets[1].entries,
            (std::vector<DirectEntry>{{"corp.example.com", "главный"}, {"198.51.100.7", ""}}));

  EXPECT_EQ(OwnDirectSets::saveOwnSet(direct, ownSet(kFirstSet, "Банки и кассы", {})),
            std::nullopt);
  EXPECT_EQ(direct.ownSets[0].name, "Банки и кассы") << "replaced in place";
  EXPECT_TRUE(direct.ownSets[0].entries.empty());
}

TEST(OwnDirectSets, SwitchesAndDeletes) {
  DirectSettings direct;
  // With "a" listed twice, switching it on has to remove both and add one, which leaves "b", "a".
  direct.enabledCatalogSets = {"a", "b", "a"};
  OwnDirectSets::setCatalogSetEnabled(direct, "a", true);
  EXPECT_EQ(direct.enabledCatalogSets, (std::vector<std::string>{"b", "a"}));
  OwnDirectSets::setCatalogSetEnabled(direct, "b", false);
  OwnDirectSets::setCatalogSetEnabled(direct, "unknown", true);
  EXPECT_EQ(direct.enabledCatalogSets, (std::vector<std::string>{"a", "unknown"}));

  // Two sets share an id here to show the difference between the edits: switching stops at the
  // first match, deleting takes both and leaves only "B".
  direct.ownSets = {ownSet(kFirstSet, "A", {}), ownSet(kSecondSet, "B", {}),
                    ownSet(kFirstSet, "A again", {})};
  OwnDirectSets::setOwnSetEnabled(direct, kFirstSet, false);
  EXPECT_FALSE(direct.ownSets[0].enabled);
  EXPECT_TRUE(direct.ownSets[2].enabled) << "the first set with the id only";
  const DirectSettings before = direct;
  OwnDirectSets::setOwnSetEnabled(direct, UUID::random(), false);
  OwnDirectSets::deleteOwnSet(direct, UUID::random());
  EXPECT_EQ(direct, before);
  OwnDirectSets::deleteOwnSet(direct, kFirstSet);
  ASSERT_EQ(direct.ownSets.size(), 1u);
  EXPECT_EQ(direct.ownSets[0].name, "B");
}

}  // namespace
}  // namespace pelorin::own_direct_sets_test
