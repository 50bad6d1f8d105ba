/*
 * Runs region detection over two tables of inputs and expected codes, one for locale and language
 * arguments and one for environment maps. An empty expected text means that no region may be
 * found.
 */
#include "core/site/direct_set_region.h"

#include <gtest/gtest.h>

namespace pelorin::direct_set_region_test {
namespace {

TEST(DirectSetRegionTest, TakesTheFirstRegionAfterTheLanguage) {
  // The rows mark the limits of the rule: "es-419" has a numeric region, "ru_ru" has lower-case
  // letters, and "RU" stands alone as the language piece, so all three give nothing. "@x" has no
  // usable region and falls through to the languages.
  const struct {
    const char* locale;
    std::vector<std::string> languages;
    const char* expected;
  } cases[] = {
      {"ru_RU.UTF-8", {}, "RU"},
      {"en_US.ISO-8859-1", {}, "US"},
      {"sr_RS@latin", {}, "RS"},
      {"@x", {"kk-KZ"}, "KZ"},
      {"en", {"en-US"}, "US"},
      {"zh-Hans-CN", {}, "CN"},
      {"es-419", {}, ""},
      {"C", {}, ""},
      {"C.UTF-8", {"ru_ru", "de"}, ""},
      {"ru_ru", {}, ""},
      {"RU", {}, ""},  // the language piece is never the region
      {"", {"fr", "pt_BR", "de_DE"}, "BR"},
      {"__ru__RU..", {}, "RU"},
      {"uk_UA", {"en-US"}, "UA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(DirectSetRegion::detect(c.locale, c.languages), c.expected);
  }
}

TEST(DirectSetRegionTest, ReadsTheProcessEnvironment) {
  // An LC_ALL that is set but empty must be passed over. LANGUAGE is consulted only when the
  // chosen locale has no region, as with "C.UTF-8", where "kk" is skipped and "ru_KZ" decides.
  const struct {
    std::map<std::string, std::string> environment;
    const char* expected;
  } cases[] = {
      {{{"LANG", "ru_RU.UTF-8"}}, "RU"},
      {{{"LC_ALL", "de_AT.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ru_RU.UTF-8"}}, "AT"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ru_RU.UTF-8"}}, "FR"},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "kk:ru_KZ:en_US"}}, "KZ"},
      {{{"LANG", "C"}, {"LANGUAGE", "::en"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DirectSetRegion::detectFromEnvironment(c.environment), c.expected);
}

}  // namespace
}  // namespace pelorin::direct_set_region_test
