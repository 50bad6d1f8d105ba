/*
 * Checks names, flags and the sorted list in both languages. A table of codes runs through one
 * parameterised test, and whole-table tests then compare the two languages and the order of the
 * list. The language is set with a LanguageScope before each lookup of names, since names follow
 * the language in force at the call.
 */
#include "core/text/country_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/text/language_scope.h"

namespace pelorin::country_info_test {
namespace {

// Expected results for one code; nullopt means that there must be none. The flag is separate from
// the names because it can exist without them, as for "XX".
struct NameCase {
  const char* code;
  std::optional<std::string> russian;
  std::optional<std::string> english;
  std::optional<std::string> flag;
};

class CountryInfoCodes : public testing::TestWithParam<NameCase> {};

TEST_P(CountryInfoCodes, NameAndFlag) {
  const NameCase& c = GetParam();
  {
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(CountryInfo::name(c.code), c.russian);
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(CountryInfo::name(c.code), c.english);
  // Checked under one language, as the flag is built from the letters and does not use the
  // language.
  EXPECT_EQ(CountryInfo::flag(c.code), c.flag);
}

// Blanks are removed at the ends but not inside, so "D E" keeps three characters and has no flag.
// "ÄE" is three bytes long and fails on its size.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountryInfoCodes,
    testing::Values(
        NameCase{"DE", "Германия", "Germany", "🇩🇪"}, NameCase{" de\t", "Германия", "Germany", "🇩🇪"},
        NameCase{"us", "США", "United States", "🇺🇸"},
        NameCase{"AE", "ОАЭ", "United Arab Emirates", "🇦🇪"},
        NameCase{"LT", "Литва", "Lithuania", "🇱🇹"}, NameCase{"PL", "Польша", "Poland", "🇵🇱"},
        NameCase{"SE", "Швеция", "Sweden", "🇸🇪"}, NameCase{"UA", "Украина", "Ukraine", "🇺🇦"},
        NameCase{"KR", "Южная Корея", "South Korea", "🇰🇷"},
        // Any two Latin letters make a flag; only known codes have names.
        NameCase{"XX", std::nullopt, std::nullopt, "🇽🇽"},
        NameCase{"az", std::nullopt, std::nullopt, "🇦🇿"},
        NameCase{"D", std::nullopt, std::nullopt, std::nullopt},
        NameCase{"DEU", std::nullopt, std::nullopt, std::nullopt},
        NameCase{"D1", std::nullopt, std::nullopt, std::nullopt},
        NameCase{"", std::nullopt, std::nullopt, std::nullopt},
        NameCase{"D E", std::nullopt, std::nullopt, std::nullopt},
        NameCase{"DE\n", std::nullopt, std::nullopt, std::nullopt},  // a line break is no blank
        NameCase{"ÄE", std::nullopt, std::nullopt, std::nullopt}));

TEST(CountryInfo, NamesFollowTheLanguage) {
  LanguageScope russian(AppLanguage::ru);
  // Holds the Russian names as a copy, which stays Russian after the language changes below and
  // serves as the other side of the comparison.
  const auto names = CountryInfo::names();
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(names.at("NL"), "Нидерланды");
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(CountryInfo::names().at("NL"), "Netherlands");
  // Every name has its English twin.
  for (const auto& [code, name] : CountryInfo::names()) {
    // Fails for a name that reads the same in both languages. `at` also throws if a code is
    // missing from the Russian map.
    EXPECT_NE(name, names.at(code)) << code;
  }
}

// Keeps the order of the list, so the result can be checked for sorting.
std::vector<std::string> namesOf(const std::vector<std::pair<std::string, std::string>>& list) {
  std::vector<std::string> result;
  for (const auto& [code, name] : list) result.push_back(name);
  return result;
}

TEST(CountryInfo, SortedListInRussian) {
  LanguageScope russian(AppLanguage::ru);
  const auto list = CountryInfo::sortedList();
  ASSERT_EQ(list.size(), 50u);
  const auto names = namesOf(list);
  // "Австралия" and "Австрия" part at the sixth letter, where "а" comes before "и"; "Армения"
  // follows because "р" comes after "в".
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"Австралия", "Австрия", "Армения"}));
  EXPECT_EQ(list.front(), (std::pair<std::string, std::string>{"AU", "Австралия"}));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Index of a name in the sorted list; a name that is not there gives the size of the list.
  const auto position = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Capitals sort before small letters: "США" between "Румыния" and "Сербия",
  // "ОАЭ" between "Норвегия" and "Польша".
  EXPECT_LT(position("Румыния"), position("США"));
  // The second letters decide: "Ш" is U+0428 and "е" is U+0435, so the capital comes first. A
  // dictionary order would ignore case and put them the other way round.
  EXPECT_LT(position("США"), position("Сербия"));
  EXPECT_LT(position("Норвегия"), position("ОАЭ"));
  EXPECT_LT(position("ОАЭ"), position("Польша"));
}

TEST(CountryInfo, SortedListInEnglish) {
  LanguageScope english(AppLanguage::en);
  const auto list = CountryInfo::sortedList();
  const auto names = namesOf(list);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"Armenia", "Australia", "Austria"}));
  // Third-from-last letters do not matter here: "Uz" sorts after "Uk" and "Un", so Uzbekistan
  // closes the list.
  EXPECT_EQ(list.back(), (std::pair<std::string, std::string>{"UZ", "Uzbekistan"}));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // A set drops repeats, so 50 codes in it mean that no code occurs twice.
  std::set<std::string> codes;
  for (const auto& [code, name] : list) codes.insert(code);
  EXPECT_EQ(codes.size(), 50u);
}

}  // namespace
}  // namespace pelorin::country_info_test
