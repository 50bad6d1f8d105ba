// The interface's translation catalogues: complete, in step with the
// sources, and faithful to each source text's form.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <algorithm>

#include "ui/shell/language.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

// Reads Qt translation catalogues (.ts files) into Message records and holds them against several
// yardsticks. readCatalogue feeds the tests that judge the files themselves: pluralFaults for
// counted texts, direct comparison with the source for the others, and the agent's own table for a
// few shared texts. One test instead runs lupdate on copies and compares bytes. The last two look
// at the running program, asking QCoreApplication::translate after applyLanguage; the chosen
// language is shared by the whole process, so both end by setting Russian.
struct Message {
  QString context;
  QString source;
  QString translation;  // a plural's forms, one a line
  bool unfinished = false;
  bool plural = false;
  // Filled for counted messages only, in the order of the file; readCatalogue joins them into
  // translation at the message's end tag.
  QStringList forms;
};

// Builds each message in current and appends it when its end tag comes. Failures are reported with
// EXPECT, so the caller still gets whatever was read: an empty list for a file that did not open.
// Callers must therefore check that the list is not empty where that matters.
QList<Message> readCatalogue(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QXmlStreamReader xml(&file);
  QList<Message> messages;
  QString context;
  Message current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
      if (current.plural) current.translation = current.forms.join(QLatin1Char('\n'));
      messages.append(current);
      continue;
    }
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    // A context's name comes before its messages, so it is kept until the next name replaces it.
    if (name == QLatin1String("name")) {
      context = xml.readElementText();
    } else if (name == QLatin1String("message")) {
      // A whole new record, so that no form or text of the previous message is carried over.
      // Whether the message is counted must be known here, before its translation element is
      // reached.
      current = Message{
          context, {}, {}, false, xml.attributes().value("numerus") == QLatin1String("yes"), {}};
    } else if (name == QLatin1String("source")) {
      current.source = xml.readElementText();
    } else if (name == QLatin1String("translation")) {
      // The attribute has to be read first: readElementText moves the reader on to the end tag.
      current.unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
      // A counted translation holds numerusform elements, and readElementText treats child
      // elements as an error, so these are left to the loop.
      if (!current.plural) current.translation = xml.readElementText();
    } else if (name == QLatin1String("numerusform")) {
      current.forms.append(xml.readElementText());
    }
  }
  // atEnd is also true after a parse error, so a broken file would otherwise pass for a short one.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return messages;
}

// Sorted, so a translation may reorder its placeholders: "%1 из %2" and "%2: %1" both give %1, %2.
// Repeats are kept, so a placeholder used twice must be used twice in the translation too.
QStringList placeholdersOf(const QString& text) {
  QStringList found;
  auto matches = QRegularExpression(QStringLiteral("%(n|\\d+)")).globalMatch(text);
  while (matches.hasNext()) found.append(matches.next().captured());
  found.sort();
  return found;
}

const QString kSourceDir = QStringLiteral(PELORIN_UI_SOURCE_DIR);

// What is wrong with the counted texts of a catalogue whose language has
// `formCount` plural forms: a text with %n that is not counted (its %n
// would show as it is), a wrong number of forms, an empty form, or a form
// without the source's placeholders or edge spaces.
QStringList pluralFaults(const QList<Message>& messages, int formCount) {
  QStringList faults;
  for (const Message& m : messages) {
    const QString where = m.context + QStringLiteral(": ") + m.source + QStringLiteral(": ");
    if (!m.plural) {
      if (m.source.contains(QStringLiteral("%n"))) faults.append(where + "not counted");
      continue;
    }
    // A wrong count does not end the check; the forms that are there are still examined.
    if (m.forms.size() != formCount) {
      faults.append(where + QStringLiteral("%1 forms").arg(m.forms.size()));
    }
    for (const QString& form : m.forms) {
      // Tested first, so an empty form is reported once and not also as unlike its source. A form
      // of spaces alone counts as empty.
      if (form.trimmed().isEmpty()) {
        faults.append(where + "empty form");
      } else if (placeholdersOf(form) != placeholdersOf(m.source) ||
                 form.startsWith(' ') != m.source.startsWith(' ') ||
                 form.endsWith(' ') != m.source.endsWith(' ')) {
        faults.append(where + "unlike its source: " + form);
      }
    }
  }
  return faults;
}

// English tells one from other; Russian has three forms, as in 1 файл, 2 файла, 5 файлов.
const QList<std::pair<const char*, int>> kPluralForms = {{"en", 2}, {"ru", 3}};

TEST(Catalogues, CountedTextsHaveTheLanguagesPluralForms) {
  for (const auto& [language, formCount] : kPluralForms) {
    const QList<Message> messages =
        readCatalogue(kSourceDir + QStringLiteral("/i18n/pelorin_%1.ts").arg(language));
    // Without this, a catalogue that has no counted texts, or could not be read, would yield no
    // faults and pass.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const Message& m) {
      return m.plural;
    })) << language;
    EXPECT_EQ(pluralFaults(messages, formCount), QStringList()) << language;
  }
}

// The check above on a catalogue with one fault of each kind.
TEST(Catalogues, PluralCheckNamesEachFault) {
  const QList<Message> messages =
      readCatalogue(kSourceDir + QStringLiteral("/shell/testdata/plural_faults_ru.ts"));
  // Six messages against five expected faults, each with a different source: one message is sound
  // and must stay unreported.
  ASSERT_EQ(messages.size(), 6);
  // Faults come in catalogue order. "%n строки" lacks the %1 of its source, and "%n ключа" lacks
  // the space that ends "%n ключ ".
  EXPECT_EQ(pluralFaults(messages, 3),
            QStringList({"Faults: %n файл: 2 forms", "Faults: %n папка: empty form",
                         "Faults: %n строка из %1: unlike its source: %n строки",
                         "Faults: %n ключ : unlike its source: %n ключа",
                         "Faults: Найдено %n: not counted"}));
}

TEST(Catalogues, EveryTextHasAFaithfulTwin) {
  for (const char* language : {"en", "ru"}) {
    const QList<Message> messages =
        readCatalogue(kSourceDir + QStringLiteral("/i18n/pelorin_%1.ts").arg(language));
    EXPECT_FALSE(messages.isEmpty());
    for (const Message& m : messages) {
      const std::string where = (m.context + ": " + m.source).toStdString();
      EXPECT_FALSE(m.unfinished) << where;
      // For a counted message this sees the joined forms, where three empty ones still give two
      // line breaks; pluralFaults is what catches those.
      EXPECT_FALSE(m.translation.isEmpty()) << where;
      // The joined forms repeat %n and add line breaks, so comparing them with the single source
      // would fail.
      if (m.plural) continue;
      EXPECT_EQ(placeholdersOf(m.translation), placeholdersOf(m.source)) << where;
      EXPECT_EQ(m.translation.startsWith(' '), m.source.startsWith(' ')) << where;
      EXPECT_EQ(m.translation.endsWith(' '), m.source.endsWith(' ')) << where;
      EXPECT_EQ(m.translation.count('\n'), m.source.count('\n')) << where;
      // One name for the product: where the Russian text names it, so does
      // its translation, in the catalogue's language.
      if (m.source.contains(QStringLiteral("Пелорин"))) {
        EXPECT_TRUE(m.translation.contains(QStringLiteral("Pelorin")) ||
                    m.translation.contains(QStringLiteral("Пелорин")))
            << where;
      }
    }
  }
}

// Running lupdate over the sources changes neither catalogue.
TEST(Catalogues, AreInStepWithTheSources) {
  // lupdate rewrites the file it is given, so it works on a copy and the source tree stays
  // untouched.
  QTemporaryDir copies;
  for (const char* language : {"en", "ru"}) {
    const QString name = QStringLiteral("pelorin_%1.ts").arg(language);
    const QString copy = copies.filePath(name);
    ASSERT_TRUE(QFile::copy(kSourceDir + "/i18n/" + name, copy));
    QProcess lupdate;
    lupdate.setWorkingDirectory(kSourceDir);
    // The folders are relative to the working directory set above, and only texts in those listed
    // are found. With no locations written, moving code about does not change the catalogue.
    lupdate.start(PELORIN_LUPDATE, {"-silent", "-source-language", "ru", "-target-language",
                                    language, "-locations", "none", "-I", "..", "agent_link",
                                    "shell", "icons", "tray", "qml", "programs", "-ts", copy});
    // False both when lupdate could not be started and when it runs past a minute.
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    QFile original(kSourceDir + "/i18n/" + name);
    QFile updated(copy);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && updated.open(QIODevice::ReadOnly));
    // Compared byte for byte, so a difference in layout alone fails too.
    EXPECT_EQ(updated.readAll(), original.readAll()) << name.toStdString();
  }
}

// Texts the interface recognises inside the agent's messages: their English
// twins must be the agent's own, character for character.
TEST(Catalogues, MatchedAgentTextsEqualTheAgentsTwins) {
  QFile table(QStringLiteral(PELORIN_UI_SOURCE_DIR "/../core/text/english_texts.tsv"));
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  QHash<QString, QString> agentTwins;
  for (const QByteArray& raw : table.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    // Besides comments, this drops the empty piece that split leaves after a final line break.
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList fields = line.split('\t');
    if (fields.size() >= 2 && fields.size() < 3) agentTwins.insert(fields[0], fields[1]);
  }
  const QList<Message> english = readCatalogue(kSourceDir + QStringLiteral("/i18n/pelorin_en.ts"));
  // The space that ends the first two belongs to the text: the lookups below are exact.
  const QStringList matched = {QStringLiteral("Файл не записан: "),
                               QStringLiteral("Файл не прочитан: "),
                               QStringLiteral("Текущие настройки не изменились.")};
  for (const QString& source : matched) {
    // A text gone from the catalogue would skip every comparison below; the flag turns that into a
    // failure.
    bool found = false;
    for (const Message& m : english) {
      if (m.context != QLatin1String("transferFormat") || m.source != source) continue;
      found = true;
      ASSERT_TRUE(agentTwins.contains(source)) << source.toStdString();
      EXPECT_EQ(m.translation, agentTwins.value(source)) << source.toStdString();
    }
    EXPECT_TRUE(found) << source.toStdString();
  }
}

TEST(Catalogues, EnglishLoadsAndTranslates) {
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "en"));
  EXPECT_EQ(QCoreApplication::translate("pelorin::ui::AgentClient", "Нет связи с агентом"),
            "No connection to the agent");
  // translate returns the source text when no translator answers, so this shows that the English
  // one no longer does.
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
  EXPECT_EQ(QCoreApplication::translate("pelorin::ui::AgentClient", "Нет связи с агентом"),
            "Нет связи с агентом");
}

// A text that two screens share may read differently in each: the wizard
// speaks to a newcomer, the editor names the profile's fields.
TEST(Catalogues, EnglishTwinsFollowTheirScreen) {
  struct Twin {
    const char* context;
    const char* source;
    const char* english;
  };
  // Each source stands under two contexts with different English, so a lookup that ignored the
  // context could not satisfy both.
  const Twin twins[] = {
      {"WizardInternalSteps", "Логин", "Login"},
      {"WizardInternalSteps", "DNS для доменов", "DNS for the domains"},
      {"ProfileEditor", "Логин", "Username"},
      {"ProfileEditor", "DNS для доменов", "DNS for domains"},
  };
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "en"));
  for (const Twin& twin : twins) {
    EXPECT_EQ(QCoreApplication::translate(twin.context, twin.source), twin.english)
        << twin.context << ": " << twin.source;
  }
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
}

}  // namespace
}  // namespace pelorin::ui
