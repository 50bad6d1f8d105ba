#include "ui/shell/language.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QLocale>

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

// Qt's own dialogs speak the interface's language: Russian from the
// system's Qt catalogues, English as Qt writes it.
TEST(ApplyLanguage, QtsOwnTextsFollowTheLanguage) {
  // Held in variables, so that the catalogue's lupdate takes no text from here.
  const char* const dialog = "QFileDialog";
  const char* const fileName = "File &name:";
  const char* const link = "pelorin::ui::AgentClient";
  const char* const noAgent = "Нет связи с агентом";
  const auto text = [](const char* context, const char* source) {
    return QCoreApplication::translate(context, source);
  };
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
  EXPECT_EQ(text(dialog, fileName), "&Имя файла:");
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "en"));
  EXPECT_EQ(text(dialog, fileName), "File &name:");
  EXPECT_EQ(text(link, noAgent), "No connection to the agent");
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
  EXPECT_EQ(text(link, noAgent), "Нет связи с агентом");
}

// Qt Quick's file dialog speaks the window's language: its labels, which
// the system's Qt catalogues lack, from the interface's catalogue, Qt
// Quick's own texts from the system's, and its dates in the language's
// locale.
TEST(ApplyLanguage, QtQuicksFileDialogFollowsTheLanguage) {
  // Held in variables, so that the catalogue's lupdate takes no text from here.
  const char* const dialog = "FileDialog";
  const char* const window = "QQuickWindow";
  const char* const noBackend = "Failed to initialize graphics backend for %1.";
  const QDate date(2026, 12, 27);
  ASSERT_EQ(quickDialogTexts(), QStringList({"File name", "Filter"}));
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
  EXPECT_EQ(QCoreApplication::translate(dialog, "File name"), "Имя файла");
  EXPECT_EQ(QCoreApplication::translate(dialog, "Filter"), "Фильтр");
  EXPECT_NE(QCoreApplication::translate(window, noBackend), QString::fromLatin1(noBackend));
  EXPECT_EQ(QLocale().language(), QLocale::Russian);
  EXPECT_TRUE(QLocale().toString(date, QLocale::ShortFormat).contains("27.12"));
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "en"));
  EXPECT_EQ(QCoreApplication::translate(dialog, "File name"), "File name");
  EXPECT_EQ(QCoreApplication::translate(window, noBackend), QString::fromLatin1(noBackend));
  EXPECT_EQ(QLocale().language(), QLocale::English);
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
}

}  // namespace
}  // namespace pelorin::ui
