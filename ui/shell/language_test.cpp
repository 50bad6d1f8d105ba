#include "ui/shell/language.h"

#include <gtest/gtest.h>

#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

struct LanguageCase {
  const char* option;
  QList<std::pair<QString, QString>> environment;
  const char* language;
};

TEST(ResolveLanguage, ChoosesRussianOrEnglish) {
  const QList<LanguageCase> cases{
      {"", {}, "ru"},
      {"en-US", {{"LANG", "ru_RU.UTF-8"}}, "en"},
      {"  ", {{"LANG", "en_GB.UTF-8"}}, "en"},
      {"", {{"LC_ALL", " "}, {"LC_MESSAGES", "ru_RU@latin"}, {"LANG", "en_US"}}, "ru"},
      {"", {{"PELORIN_LANG", "de"}, {"LANG", "ru_RU"}}, "en"},
      {"", {{"LANG", "C.UTF-8"}}, "ru"},
      {"posix", {}, "ru"},
      {"RU", {}, "ru"},
      {"ru-RU", {}, "ru"},
      {"", {{"LANG", ".UTF-8"}}, "ru"},
  };
  for (const LanguageCase& c : cases) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : c.environment) environment.insert(name, value);
    EXPECT_EQ(resolveLanguage(c.option, environment), c.language) << c.option;
  }
}

}  // namespace
}  // namespace pelorin::ui
