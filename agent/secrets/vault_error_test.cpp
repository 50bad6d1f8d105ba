#include "agent/secrets/vault_error.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin::vault_error_test {
namespace {

TEST(VaultError, DescriptionsInBothLanguages) {
  // The text is made in the language in force when the error is made.
  struct Case {
    AppLanguage language;
    std::function<VaultError()> error;
    std::string description;
  };
  const std::vector<Case> cases = {
      {AppLanguage::ru, [] { return VaultError::corrupt("Пелорин: пароли и ключи подключений"); },
       "запись «Пелорин: пароли и ключи подключений» повреждена. Удалите её или импортируйте "
       "файл настроек"},
      {AppLanguage::en,
       [] { return VaultError::corrupt("Pelorin: connection passwords and keys"); },
       "the entry “Pelorin: connection passwords and keys” is damaged. Delete it or import a "
       "settings file"},
      // An unavailable store's text is already the user's; it is never
      // translated again.
      {AppLanguage::en, [] { return VaultError::unavailable("служба секретов отказала: нет"); },
       "служба секретов отказала: нет"},
  };
  for (const Case& entry : cases) {
    LanguageScope language(entry.language);
    const VaultError error = entry.error();
    EXPECT_EQ(error.description(), entry.description);
    EXPECT_STREQ(error.what(), entry.description.c_str());
  }
}

TEST(VaultError, EqualOnlyWithTheSameCaseAndText) {
  EXPECT_EQ(VaultError::corrupt("a"), VaultError::corrupt("a"));
  EXPECT_FALSE(VaultError::corrupt("a") == VaultError::unavailable("a"));
  EXPECT_FALSE(VaultError::unavailable("a") == VaultError::unavailable("b"));
}

}  // namespace
}  // namespace pelorin::vault_error_test
