/*
 * Checks how a set of texts words its reports. The resolver-file set must come out as translated
 * sentences in both languages, while a made-up set must show its own pieces. A LanguageScope sets
 * the language for the block it lives in, so the expected strings depend on which scope is open.
 */
#include "core/platform/split_dns_texts.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin::split_dns_texts_test {
namespace {

// Short markers unlike the resolver-file texts, so an expected line shows which field it was built
// from.
SplitDNSTexts otherSet() {
  return SplitDNSTexts{.appliedArrow = "via link",
                       .foreignPrefix = "F",
                       .foreignAction = "left",
                       .rewrittenPrefix = "R",
                       .rewrittenAction = "again",
                       .okLabel = "X",
                       .directRewrittenPrefix = "D",
                       .directAction = "back",
                       .routesOnlyAction = "routes back"};
}

TEST(SplitDNSTexts, ResolverFileSetIsRecognised) {
  EXPECT_TRUE(SplitDNSTexts::resolverFiles().isResolverFiles());
  EXPECT_EQ(SplitDNSTexts::resolverFiles().foreignAction, "ничего: файл не Пелорина");
  EXPECT_FALSE(otherSet().isResolverFiles());
  // A copy with one changed label already counts as another set, so its reports would be joined
  // from pieces.
  SplitDNSTexts almost = SplitDNSTexts::resolverFiles();
  almost.okLabel = "файлы";
  EXPECT_FALSE(almost.isResolverFiles());
}

TEST(SplitDNSTexts, ResolverFileReportsAreWholeSentencesOfTheTable) {
  const SplitDNSTexts& files = SplitDNSTexts::resolverFiles();
  {
    // The inner block ends the Russian scope before the English one opens, so the two never nest.
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(files.okCountText(3), "файлов: 3");
    EXPECT_EQ(files.appliedReport("corp.example", "10.0.0.53"),
              "Пелорин: corp.example → nameserver 10.0.0.53");
    EXPECT_EQ(files.foreignReport("a, b"), "чужой файл: a, b");
    EXPECT_EQ(files.rewrittenReport("a"), "файл пропал или в нём другой DNS: a");
    EXPECT_EQ(files.routesOnlyAttemptText(2),
              "возвращены маршруты и resolver (только маршруты), попытка 2");
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(files.okCountText(3), "files: 3");
  EXPECT_EQ(files.appliedReport("corp.example", "10.0.0.53"),
            "Pelorin: corp.example → nameserver 10.0.0.53");
  EXPECT_EQ(files.foreignReport("a, b"), "foreign file: a, b");
  EXPECT_EQ(files.rewrittenReport("a"), "the file is missing or has a different DNS: a");
  EXPECT_EQ(files.routesOnlyAttemptText(2),
            "routes and resolver restored (routes only), attempt 2");
}

TEST(SplitDNSTexts, OtherSetsComposeTheirOwnTexts) {
  const SplitDNSTexts other = otherSet();
  // These three reports take nothing from the text table, so they read the same in both languages.
  for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
    LanguageScope scope(language);
    EXPECT_EQ(other.okCountText(3), "X: 3");
    EXPECT_EQ(other.foreignReport("a"), "F: a");
    EXPECT_EQ(other.rewrittenReport("a"), "R: a");
  }
  // These two pass through tr even for a set of its own, so the language is fixed before
  // comparing.
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(other.appliedReport("corp.example", "10.0.0.53"),
            "Пелорин: corp.example via link 10.0.0.53");
  EXPECT_EQ(other.routesOnlyAttemptText(4), "routes back, попытка 4");
}

}  // namespace
}  // namespace pelorin::split_dns_texts_test
