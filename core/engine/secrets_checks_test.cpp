// What a password and a WireGuard key must be before the engine keeps them.
#include "core/engine/secrets_checks.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"

namespace pelorin::secrets_checks_test {
namespace {

const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
// The limit is written out as 256 rather than taken from kMaxPasswordBytes, so changing the
// constant makes this comparison fail.
const std::string kPasswordText =
    "Пароль нельзя передать openfortivpn: он пуст, в нём перевод строки или он длиннее 256 байт";

// The letter takes two bytes in UTF-8, so the result is twice as many bytes as letters.
std::string cyrillic(int letters) {
  std::string text;
  for (int index = 0; index < letters; ++index) text += "ж";
  return text;
}

TEST(SecretsChecks, PasswordsTheClientCanTake) {
  LanguageScope language(AppLanguage::ru);
  struct Case {
    const char* name;
    std::string password;
    bool accepted;
  };
  // The limit counts bytes, not letters: 128 Cyrillic letters make 256 bytes and pass, while 129
  // make 258 and fail. Every refusal gives the same text, whatever its cause.
  const std::vector<Case> cases{
      {"256 bytes", std::string(256, 'a'), true},
      {"257 bytes", std::string(257, 'a'), false},
      {"128 Cyrillic letters (256 bytes)", cyrillic(128), true},
      {"129 Cyrillic letters (258 bytes)", cyrillic(129), false},
      {"empty", "", false},
      {"line feed", "pass\nword", false},
      {"tab", "pass\tword", false},
      {"spaces and symbols", " p@ss/w0rd \"q\" ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name passed equals the word already in the text, so the message comes back unchanged.
    std::optional<std::string> problem = SecretsChecks::passwordProblem(c.password, "openfortivpn");
    if (c.accepted) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      EXPECT_EQ(problem, kPasswordText);
    }
  }
}

TEST(SecretsChecks, ThePasswordTextNamesTheClientProgramInEitherLanguage) {
  LanguageScope language(AppLanguage::en);
  // An empty password is the simplest way to get the message, which must carry the given name
  // after translation.
  EXPECT_EQ(SecretsChecks::passwordProblem("", "forti-client"),
            "The password cannot be passed to forti-client: it is empty, has a line break or is "
            "longer than 256 bytes");
}

TEST(SecretsChecks, WireGuardKeys) {
  LanguageScope language(AppLanguage::ru);
  const std::string privateText = "Приватный ключ WireGuard неверный";
  const std::string presharedText = "Общий ключ WireGuard неверный";
  // 44 characters of Base64 that decode to 31 and 33 bytes.
  const std::string short31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
  // It has the same length in characters as a proper key, so a check of the text length alone
  // would let it through.
  const std::string long33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";
  struct Case {
    const char* name;
    ExitSecrets secrets;
    bool allowMissing;
    std::optional<std::string> problem;
  };
  // Blanks around a key are tolerated, but a preshared key made only of blanks is not empty, so it
  // is checked as a key and refused. Rows with a bad preshared key have a good private one,
  // because the private key is checked first.
  const std::vector<Case> cases{
      {"a key", {kKey, ""}, false, std::nullopt},
      {"a key with a line feed and spaces", {"  " + kKey + "\n", ""}, false, std::nullopt},
      {"31 bytes", {short31, ""}, false, privateText},
      {"33 bytes", {long33, ""}, false, privateText},
      {"no private key", {"", ""}, false, privateText},
      {"no private key where it may be missing", {"", ""}, true, std::nullopt},
      {"a preshared key", {kKey, kKey}, false, std::nullopt},
      {"a preshared key of blanks", {kKey, "   "}, false, presharedText},
      {"a preshared key of 31 bytes", {kKey, short31}, false, presharedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecretsChecks::exitKeysProblem(c.secrets, c.allowMissing), c.problem);
  }
}

}  // namespace
}  // namespace pelorin::secrets_checks_test
