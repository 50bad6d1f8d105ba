#include "core/text/l10n.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin {
namespace {

TEST(L10n, ResolvesLiteralInBothLanguages) {
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(tr("Готово"), "Готово");
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(tr("Готово"), "Done");
}

TEST(L10n, UnknownKeyStaysRussianWithValues) {
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(tr("Нет такого текста %@", "50%"), "Нет такого текста 50%");
}

}  // namespace
}  // namespace pelorin
