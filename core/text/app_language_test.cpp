/*
 * Checks the three ways to a language: the exact code, a list of preferred codes and the process
 * environment. The last two run as parameterised tables, where one test body compares the result
 * for a row with the language the row expects. Environments are passed in as maps, so those rows
 * do not depend on the variables of the machine; the last test alone touches the real environment.
 */
#include "core/text/app_language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pelorin::app_language_test {
namespace {

TEST(AppLanguage, CodesAreExact) {
  EXPECT_EQ(app_language::code(AppLanguage::ru), "ru");
  EXPECT_EQ(app_language::code(AppLanguage::en), "en");
  EXPECT_EQ(app_language::fromCode("ru"), AppLanguage::ru);
  EXPECT_EQ(app_language::fromCode("en"), AppLanguage::en);
  // Case, blanks and regions are refused here, though initFromPreferredCodes accepts "RU" and
  // "ru_RU". The streamed value names the failing code.
  for (const char* other : {"RU", " ru", "ru_RU", "", "EN", "de"}) {
    EXPECT_EQ(app_language::fromCode(other), std::nullopt) << other;
  }
}

// A list of codes in order of preference and the language it must give.
struct PreferredCase {
  std::vector<std::string> codes;
  AppLanguage expected;
};

class AppLanguagePreferredCodes : public testing::TestWithParam<PreferredCase> {};

TEST_P(AppLanguagePreferredCodes, FirstRussianOrEnglishCodeDecides) {
  EXPECT_EQ(app_language::initFromPreferredCodes(GetParam().codes), GetParam().expected);
}

// Empty pieces, as from "" or "__", are passed over and the search goes on. In "de", "en", "ru"
// the unknown "de" is skipped and "en" wins by coming first. The last row is a Cyrillic letter
// followed by a Latin "U": it looks like "RU", but its bytes do not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppLanguagePreferredCodes,
    testing::Values(
        PreferredCase{{}, AppLanguage::en}, PreferredCase{{"ru-RU"}, AppLanguage::ru},
        PreferredCase{{"RU"}, AppLanguage::ru}, PreferredCase{{"ru_RU"}, AppLanguage::ru},
        PreferredCase{{"_ru"}, AppLanguage::ru}, PreferredCase{{"en-GB"}, AppLanguage::en},
        PreferredCase{{"EN"}, AppLanguage::en}, PreferredCase{{"fr-FR", "ru-RU"}, AppLanguage::ru},
        PreferredCase{{"fr"}, AppLanguage::en}, PreferredCase{{"", "ru"}, AppLanguage::ru},
        PreferredCase{{"-", "__", "ru"}, AppLanguage::ru},
        PreferredCase{{"r", "ru"}, AppLanguage::ru},
        PreferredCase{{"english", "ru"}, AppLanguage::ru},
        PreferredCase{{"de", "en", "ru"}, AppLanguage::en},
        PreferredCase{{"ru.UTF-8"}, AppLanguage::en},  // the first piece is "ru.utf"
        PreferredCase{{"\xD0\xA0U"}, AppLanguage::en}));

// Variables by name and the language they must give together.
struct EnvironmentCase {
  std::map<std::string, std::string> environment;
  AppLanguage expected;
};

class AppLanguageEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(AppLanguageEnvironment, FirstSetVariableDecides) {
  EXPECT_EQ(app_language::fromEnvironment(GetParam().environment), GetParam().expected);
}

// Two rows look alike but differ: ".UTF-8" is empty after the cut and counts as neutral, so
// Russian; "-" survives the cut but has no language piece, so it falls to English. In "LC_ALL"
// before "LANG" the earlier variable wins whatever the order in the map, since the names are
// looked up in a fixed sequence.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppLanguageEnvironment,
    testing::Values(
        EnvironmentCase{{}, AppLanguage::ru}, EnvironmentCase{{{"HOME", "/root"}}, AppLanguage::ru},
        EnvironmentCase{{{"LANG", "ru_RU.UTF-8"}}, AppLanguage::ru},
        EnvironmentCase{{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, AppLanguage::en},
        EnvironmentCase{{{"PELORIN_LANG", "en"}, {"LC_ALL", "ru_RU.UTF-8"}}, AppLanguage::en},
        EnvironmentCase{{{"PELORIN_LANG", "   "}, {"LC_MESSAGES", "C.UTF-8"}}, AppLanguage::ru},
        EnvironmentCase{{{"PELORIN_LANG", "\n\t"}, {"LANG", "en_GB"}}, AppLanguage::en},
        EnvironmentCase{{{"LC_ALL", "posix"}}, AppLanguage::ru},
        EnvironmentCase{{{"LANG", "C"}}, AppLanguage::ru},
        EnvironmentCase{{{"LANG", ".UTF-8"}}, AppLanguage::ru},
        EnvironmentCase{{{"LANG", ""}}, AppLanguage::ru},
        EnvironmentCase{{{"LANG", "de_DE.UTF-8"}}, AppLanguage::en},
        EnvironmentCase{{{"LANG", "sr@latin"}}, AppLanguage::en},
        EnvironmentCase{{{"LANG", "ru@euro"}}, AppLanguage::ru},
        EnvironmentCase{{{"LANG", "-"}}, AppLanguage::en},
        EnvironmentCase{{{"LANG", "ru-RU"}}, AppLanguage::ru},
        EnvironmentCase{{{"LANG", " en "}}, AppLanguage::en},
        EnvironmentCase{{{"LANG", "xx_YY"}}, AppLanguage::en},
        // A later variable is not looked at once an earlier one decides, even as C.
        EnvironmentCase{{{"LC_MESSAGES", "C"}, {"LANG", "en_US.UTF-8"}}, AppLanguage::ru}));

TEST(AppLanguage, ProcessEnvironmentHoldsTheProcessVariables) {
  // The value contains "=" to show that only the first one separates name from value. The last
  // argument lets setenv replace a variable that is already there.
  ASSERT_EQ(setenv("PELORIN_TEST_LANGUAGE_VARIABLE", "a=b", 1), 0);
  // Taken after setenv, because the map is a copy that later changes to the environment do not
  // reach.
  const auto environment = app_language::processEnvironment();
  // Stops the test here if the name is absent; `at` below would throw.
  ASSERT_TRUE(environment.contains("PELORIN_TEST_LANGUAGE_VARIABLE"));
  EXPECT_EQ(environment.at("PELORIN_TEST_LANGUAGE_VARIABLE"), "a=b");
  unsetenv("PELORIN_TEST_LANGUAGE_VARIABLE");
}

}  // namespace
}  // namespace pelorin::app_language_test
