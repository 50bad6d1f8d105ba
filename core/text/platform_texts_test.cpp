/*
 * Checks the wording of PlatformTexts in Russian and English across the four flavours. A table of
 * cases drives one parameterised test, which builds a text once per language and compares it with
 * the expected string; separate tests cover the flavour codes, the two-part missing-secret texts
 * and the masking hint. The last test sweeps a list of operations over the flavours and asks that
 * the two languages differ. The current language is process-wide state shared by the tests, so
 * texts are built inside a LanguageScope, which puts the previous language back when it ends.
 */
#include "core/text/platform_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/text/language_scope.h"

namespace pelorin::platform_texts_test {
namespace {

using Flavor = PlatformTexts::Flavor;

constexpr PlatformTexts kLinux{Flavor::linux};
constexpr PlatformTexts kMac{Flavor::macOS};
constexpr PlatformTexts kWindows{Flavor::windows};
constexpr PlatformTexts kPhone{Flavor::iOS};

TEST(PlatformTexts, FlavourCodes) {
  // The defaulted operator== compares flavor, the sole data member, so this pins current() to the
  // Linux flavour.
  EXPECT_EQ(PlatformTexts::current(), kLinux);
  EXPECT_EQ(PlatformTexts::code(Flavor::macOS), "macOS");
  EXPECT_EQ(PlatformTexts::code(Flavor::iOS), "iOS");
  EXPECT_EQ(PlatformTexts::flavorFromCode("linux"), Flavor::linux);
  EXPECT_EQ(PlatformTexts::flavorFromCode("windows"), Flavor::windows);
  // This code and the next differ from a listed name in case alone, which shows that parsing does
  // not fold case: a near miss gives no flavour instead of a guess.
  EXPECT_EQ(PlatformTexts::flavorFromCode("Linux"), std::nullopt);
  EXPECT_EQ(PlatformTexts::flavorFromCode("macos"), std::nullopt);
  EXPECT_EQ(PlatformTexts::flavorFromCode(""), std::nullopt);
}

// One row of the table: texts is the receiver and make calls one operation on it. make is a
// function and not a ready string because a text takes its language at the moment of the call, and
// the table is built before the test body opens its scopes.
struct TextCase {
  // Ends the test's full name, so GoogleTest needs it unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  PlatformTexts texts;
  std::function<std::string(const PlatformTexts&)> make;
  const char* russian;
  const char* english;
};

class PlatformTextsWording : public testing::TestWithParam<TextCase> {};

// Builds the same text under both languages. For serviceNoAnswerLinux that must give "Служба не
// ответила: тайм-аут" and then "The service did not respond: тайм-аут". EXPECT_EQ lets the English
// check run even when the Russian one has failed, so one run shows both.
TEST_P(PlatformTextsWording, InBothLanguages) {
  const TextCase& c = GetParam();
  {
    // The block closes this scope before the English one opens, so both save and restore the
    // language the test started in.
    LanguageScope russian(AppLanguage::ru);
    EXPECT_EQ(c.make(c.texts), c.russian);
  }
  LanguageScope english(AppLanguage::en);
  // A std::string is compared with a const char* by content, byte for byte. Punctuation counts
  // too: the typographic apostrophe in "server’s" does not equal a plain one.
  EXPECT_EQ(c.make(c.texts), c.english);
}

// Names a case by its row instead of an index, as in
// Operations/PlatformTextsWording.InBothLanguages/serviceNoAnswerLinux, which also works in a test
// filter.
std::string caseName(const testing::TestParamInfo<TextCase>& info) {
  return info.param.name;
}

// The second field decides the flavour, whatever the row is called: secretRejected runs with
// kWindows. The phone expects the service wording in serviceNoAnswerPhone, as isMac() is false
// there, but its own wording in the script rows. English twins need not mirror each other across
// flavours: the rerun comment ends with "does not remove the other peers" for Windows and "keeps
// the other peers" for the Mac, so one cannot be derived from the other by swapping the device.
INSTANTIATE_TEST_SUITE_P(
    Operations, PlatformTextsWording,
    testing::Values(
        // The argument is never translated.
        TextCase{"serviceNoAnswerLinux", kLinux,
                 [](const auto& t) { return t.serviceNoAnswer("тайм-аут"); },
                 "Служба не ответила: тайм-аут", "The service did not respond: тайм-аут"},
        TextCase{"serviceNoAnswerMac", kMac,
                 [](const auto& t) { return t.serviceNoAnswer("timeout"); },
                 "Помощник не ответил: timeout", "The helper did not respond: timeout"},
        TextCase{"serviceNoAnswerPhone", kPhone,
                 [](const auto& t) { return t.serviceNoAnswer("x"); }, "Служба не ответила: x",
                 "The service did not respond: x"},
        TextCase{"protocolMismatchLinux", kLinux,
                 [](const auto& t) { return t.protocolMismatch("1.2"); },
                 "Служба Пелорина 1.2 говорит на другой версии протокола. Обновите Пелорин.",
                 "Pelorin service 1.2 speaks a different protocol version. Update Pelorin."},
        TextCase{"protocolMismatchMac", kMac,
                 [](const auto& t) { return t.protocolMismatch("1.2"); },
                 "Помощник 1.2 говорит на другой версии протокола. Обновите помощника.",
                 "Helper 1.2 speaks a different protocol version. Update the helper."},
        TextCase{"settingsRejected", kLinux, [](const auto& t) { return t.settingsRejected("d"); },
                 "Служба не приняла настройки: d", "The service did not accept the settings: d"},
        TextCase{"secretsRejectedMac", kMac, [](const auto& t) { return t.secretsRejected("d"); },
                 "Помощник не принял пароли и ключи: d",
                 "The helper did not accept the passwords and keys: d"},
        TextCase{"secretRejected", kWindows, [](const auto& t) { return t.secretRejected("d"); },
                 "Служба не приняла пароль или ключ: d",
                 "The service did not accept the password or key: d"},
        TextCase{"savedButSettingsRejected", kLinux,
                 [](const auto& t) { return t.savedButSettingsRejected("d"); },
                 "Сохранено, но служба не приняла настройки: d",
                 "Saved, but the service did not accept the settings: d"},
        TextCase{
            "importRejected", kLinux, [](const auto& t) { return t.importRejected("строка 3"); },
            "Служба не приняла файл, текущие настройки не изменились:\nстрока 3",
            "The service did not accept the file, current settings were not changed:\nстрока 3"},
        TextCase{"importRejectedMac", kMac, [](const auto& t) { return t.importRejected("x"); },
                 "Помощник не принял файл, текущие настройки не изменились:\nx",
                 "The helper did not accept the file, current settings were not changed:\nx"},
        TextCase{"importNoAnswer", kLinux, [](const auto& t) { return t.importNoAnswer("d"); },
                 "Служба не ответила, текущие настройки не изменились: d",
                 "The service did not respond, current settings were not changed: d"},
        TextCase{"secretsNotLoaded", kLinux, [](const auto& t) { return t.secretsNotLoaded("d"); },
                 "Хранилище секретов не отдало пароли и ключи: d",
                 "The secret store did not return the passwords and keys: d"},
        TextCase{"secretsNotSavedMac", kMac, [](const auto& t) { return t.secretsNotSaved("d"); },
                 "Связка ключей не сохранила пароли и ключи: d",
                 "Keychain did not save the passwords and keys: d"},
        TextCase{
            "openfortivpnNotStarted", kLinux,
            [](const auto& t) { return t.openfortivpnNotStarted("d"); },
            "Служба не запустила openfortivpn. Исправьте подключение в настройках Пелорина: d",
            "The service did not start openfortivpn. Fix the connection in Pelorin settings: d"},
        TextCase{
            "openfortivpnNotStartedMac", kMac,
            [](const auto& t) { return t.openfortivpnNotStarted("d"); },
            "Помощник не запустил openfortivpn. Исправьте подключение в настройках Пелорина: d",
            "The helper did not start openfortivpn. Fix the connection in Pelorin settings: d"},
        TextCase{"sessionAddressChanged", kLinux,
                 [](const auto& t) {
                   // The three values differ, so an exchanged pair would change the text: the old
                   // address comes first, the new one second and the interface last, in
                   // parentheses.
                   return t.sessionAddressChanged("192.0.2.5", "198.51.100.7", "wlan0");
                 },
                 "сессия FortiGate открыта с 192.0.2.5, а у компьютера теперь 198.51.100.7 (wlan0)",
                 "the FortiGate session was opened from 192.0.2.5, but the computer now has "
                 "198.51.100.7 (wlan0)"},
        TextCase{"sessionAddressChangedMac", kMac,
                 [](const auto& t) {
                   return t.sessionAddressChanged("192.0.2.5", "198.51.100.7", "en0");
                 },
                 "сессия FortiGate открыта с 192.0.2.5, а у Mac теперь 198.51.100.7 (en0)",
                 "the FortiGate session was opened from 192.0.2.5, and the Mac now has "
                 "198.51.100.7 (en0)"},
        TextCase{"exitKeysUnavailable", kLinux,
                 [](const auto& t) { return t.exitKeysUnavailable(); },
                 "Хранилище секретов не отдало ключи этого выхода",
                 "The secret store did not return the keys of this exit"},
        TextCase{"exitKeysUnavailableMac", kMac,
                 [](const auto& t) { return t.exitKeysUnavailable(); },
                 "Связка ключей не отдала ключи этого выхода",
                 "Keychain did not return the keys of this exit"},
        TextCase{"exitNotAddedHint", kLinux, [](const auto& t) { return t.exitNotAddedHint(); },
                 "Этот компьютер ещё не добавлен на VPS. Пелорин сам создаст ключ и выберет "
                 "свободный адрес в "
                 "туннеле: нужен только пароль root от сервера.",
                 "This computer has not been added to the VPS yet. Pelorin will create the key and "
                 "pick a free tunnel "
                 "address itself: only the server’s root password is needed."},
        TextCase{"exitNotAddedHintMac", kMac, [](const auto& t) { return t.exitNotAddedHint(); },
                 "Этот Mac ещё не добавлен на VPS. Пелорин сам создаст ключ и выберет свободный "
                 "адрес в туннеле: "
                 "нужен только пароль root от сервера.",
                 "This Mac has not been added to the VPS yet. Pelorin will create the key and pick "
                 "a free tunnel "
                 "address itself: all you need is the server’s root password."},
        TextCase{"scriptRerunCommentWindows", kWindows,
                 [](const auto& t) { return t.scriptRerunComment(); },
                 "# Повторный запуск дописывает этот компьютер и не удаляет остальные peer.",
                 "# Running it again adds this computer and does not remove the other peers."},
        TextCase{"scriptRerunCommentPhone", kPhone,
                 [](const auto& t) { return t.scriptRerunComment(); },
                 "# Повторный запуск дописывает этот телефон и не удаляет остальные peer.",
                 "# Running it again adds this phone and does not remove the other peers."},
        TextCase{"scriptRerunCommentMac", kMac,
                 [](const auto& t) { return t.scriptRerunComment(); },
                 "# Повторный запуск дописывает этот Mac и не удаляет остальные peer.",
                 "# Running it again adds this Mac and keeps the other peers."},
        TextCase{
            "scriptAddressCommentLinux", kLinux,
            [](const auto& t) { return t.scriptAddressComment(); },
            "# Адрес этого компьютера в туннеле скрипт выбирает сам: свободный в подсети сервера.",
            "# The script picks this computer’s tunnel address itself: a free one in the server "
            "subnet."},
        TextCase{
            "scriptAddressCommentPhone", kPhone,
            [](const auto& t) { return t.scriptAddressComment(); },
            "# Адрес этого телефона в туннеле скрипт выбирает сам: свободный в подсети сервера.",
            "# The script picks this phone’s tunnel address itself: a free one in the server "
            "subnet."},
        TextCase{
            "scriptAddressPromptLinux", kLinux,
            [](const auto& t) { return t.scriptAddressPrompt(); },
            "Адрес этого компьютера в туннеле (впишите в Пелорин, если он не подставился сам):",
            "This computer’s tunnel address (enter it in Pelorin if it was not filled in "
            "automatically):"},
        TextCase{"scriptAddressPromptMac", kMac,
                 [](const auto& t) { return t.scriptAddressPrompt(); },
                 "Адрес этого Mac в туннеле (впишите в Пелорин, если он не подставился сам):",
                 "This Mac’s tunnel address (enter it in Pelorin if it was not filled in "
                 "automatically):"}),
    caseName);

// Compares both fields of MissingSecret at once through its operator==. These texts do not fit the
// table above, whose make returns a single string.
TEST(PlatformTexts, MissingSecretsByFlavour) {
  LanguageScope english(AppLanguage::en);
  // The parentheses around the expected value are needed: the preprocessor does not treat braces
  // as grouping, so the comma between the two strings would otherwise split the macro's argument.
  EXPECT_EQ(kLinux.exitKeyMissing(),
            (PlatformTexts::MissingSecret{"the service has no private key",
                                          "waiting for the key from the secret store"}));
  EXPECT_EQ(kMac.exitKeyMissing(),
            (PlatformTexts::MissingSecret{"the helper has no private key",
                                          "waiting for the key from Keychain"}));
  EXPECT_EQ(kPhone.passwordMissing(),
            (PlatformTexts::MissingSecret{"the service has no password",
                                          "waiting for the password from the secret store"}));
  EXPECT_EQ(kMac.passwordMissing(),
            (PlatformTexts::MissingSecret{"the helper has no password",
                                          "waiting for the password from Keychain"}));
  // Opened while the English scope is still alive. Destruction runs in reverse, so this one puts
  // English back and then the first restores the language from before the test; the opposite order
  // would leave English set.
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(
      kLinux.passwordMissing(),
      (PlatformTexts::MissingSecret{"у службы нет пароля", "ждём пароль из хранилища секретов"}));
}

// Compares the flavours with each other first and with a literal afterwards. The loop has already
// shown the other three equal to Linux in English, so checking the exact text for kLinux is
// enough.
TEST(PlatformTexts, MaskingHintIsTheSameInEveryFlavour) {
  for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
    LanguageScope scope(language);
    const std::string linux_hint = kLinux.maskingOffHint();
    for (const PlatformTexts& texts : {kMac, kWindows, kPhone})
      EXPECT_EQ(texts.maskingOffHint(), linux_hint);
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(kLinux.maskingOffHint(),
            "Packets on the wire do not look like WireGuard, so carriers do not cut them. Without "
            "masking it is faster. "
            "After switching, run the VPS script: it puts the server into the new mode.");
}

// Every wording of every flavour has its English twin.
TEST(PlatformTexts, EveryWordingIsTranslated) {
  // A new text method has to be added here by hand, or the sweep below does not reach it. The two
  // methods that return MissingSecret take two entries each, one per field, so 22 entries cover 20
  // methods. The inserted "@" is the same in both languages, so a difference between the results
  // has to come from the pattern.
  const std::vector<std::function<std::string(const PlatformTexts&)>> operations = {
      [](const auto& t) { return t.serviceNoAnswer("@"); },
      [](const auto& t) { return t.protocolMismatch("@"); },
      [](const auto& t) { return t.settingsRejected("@"); },
      [](const auto& t) { return t.secretsRejected("@"); },
      [](const auto& t) { return t.secretRejected("@"); },
      [](const auto& t) { return t.savedButSettingsRejected("@"); },
      [](const auto& t) { return t.importRejected("@"); },
      [](const auto& t) { return t.importNoAnswer("@"); },
      [](const auto& t) { return t.secretsNotLoaded("@"); },
      [](const auto& t) { return t.secretsNotSaved("@"); },
      [](const auto& t) { return t.openfortivpnNotStarted("@"); },
      [](const auto& t) { return t.exitKeyMissing().state; },
      [](const auto& t) { return t.exitKeyMissing().waiting; },
      [](const auto& t) { return t.passwordMissing().state; },
      [](const auto& t) { return t.passwordMissing().waiting; },
      [](const auto& t) { return t.sessionAddressChanged("@", "@", "@"); },
      [](const auto& t) { return t.exitKeysUnavailable(); },
      [](const auto& t) { return t.exitNotAddedHint(); },
      [](const auto& t) { return t.maskingOffHint(); },
      [](const auto& t) { return t.scriptRerunComment(); },
      [](const auto& t) { return t.scriptAddressComment(); },
      [](const auto& t) { return t.scriptAddressPrompt(); },
  };
  for (const PlatformTexts& texts : {kLinux, kMac, kWindows, kPhone}) {
    for (std::size_t i = 0; i < operations.size(); ++i) {
      std::string russian, english;
      {
        // The scope needs to last just while the text is built; the comparison below works on
        // finished strings and no longer depends on the language.
        LanguageScope scope(AppLanguage::ru);
        russian = operations[i](texts);
      }
      {
        LanguageScope scope(AppLanguage::en);
        english = operations[i](texts);
      }
      // Asks for a difference, not for a correct translation; exact words are pinned by the tests
      // above. The index counts from 0 in the list, so "iOS operation 19" points to
      // scriptRerunComment for the phone. EXPECT_NE goes on after a failure, so one run can report
      // several untranslated texts.
      EXPECT_NE(russian, english) << PlatformTexts::code(texts.flavor) << " operation " << i;
    }
  }
}

}  // namespace
}  // namespace pelorin::platform_texts_test
