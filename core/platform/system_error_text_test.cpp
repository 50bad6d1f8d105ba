/*
 * Checks error wording from two starting points: the C library's English phrases, in Russian and
 * English, and bare error numbers, in Russian. The first test runs one table of phrases through
 * both languages; the second takes a number with a wording, one with only a name and one with
 * neither.
 */
#include "core/platform/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/text/language_scope.h"

namespace pelorin::system_error_text_test {
namespace {

// One phrase as the C library prints it and what cLibraryErrorText must return for it in each
// language.
struct Worded {
  const char* cLibrary;
  const char* russian;
  const char* english;
};

// Texts as a program started with LC_ALL=C prints them.
TEST(CLibraryErrorText, WordsKnownErrorsInTheUsersLanguageAndKeepsTheRest) {
  // The phrases come from both sources the function knows: errno descriptions and getaddrinfo
  // failures. The lower-case "connection timed out" row pins the case-sensitive match: it stays
  // English even in the Russian pass.
  const Worded cases[] = {
      {"Connection timed out", "время ожидания соединения истекло", "connection timed out"},
      {"Connection refused", "соединение отклонено", "connection refused"},
      {"No route to host", "нет маршрута до узла", "no route to the host"},
      {"Network is unreachable", "сеть недоступна", "network unreachable"},
      {"Connection reset by peer", "соединение сброшено другой стороной",
       "connection reset by the other side"},
      {"Broken pipe", "соединение закрыто другой стороной", "connection closed by the other side"},
      {"Permission denied", "нет прав доступа", "permission denied"},
      {"Temporary failure in name resolution", "DNS временно не отвечает",
       "DNS is temporarily not answering"},
      {"No address associated with hostname", "у имени нет адреса", "the name has no address"},
      // An error without a wording of its own reads better in the C
      // library's words than as "system error EPROTO".
      {"Protocol error", "Protocol error", "Protocol error"},
      {"Modem hangup", "Modem hangup", "Modem hangup"},
      {"connection timed out", "connection timed out", "connection timed out"},
      {"", "", ""},
  };
  for (const Worded& worded : cases) {
    {
      LanguageScope russian(AppLanguage::ru);
      // The phrase is printed on failure, since all rows share this one check.
      EXPECT_EQ(cLibraryErrorText(worded.cLibrary), worded.russian) << worded.cLibrary;
    }
    LanguageScope english(AppLanguage::en);
    EXPECT_EQ(cLibraryErrorText(worded.cLibrary), worded.english) << worded.cLibrary;
  }
}

TEST(SystemErrorText, NumbersWithoutAWordingOfTheirOwnGiveTheirName) {
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(systemErrorText(ETIMEDOUT), "время ожидания соединения истекло");
  EXPECT_EQ(systemErrorText(EPROTO), "системная ошибка EPROTO");
  EXPECT_EQ(systemErrorText(4000), "системная ошибка 4000");
}

}  // namespace
}  // namespace pelorin::system_error_text_test
