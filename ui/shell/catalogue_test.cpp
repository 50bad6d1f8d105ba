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

#include "ui/shell/language.h"
#include "ui/testing/qt_printers.h"

namespace pelorin::ui {
namespace {

struct Message {
  QString context;
  QString source;
  QString translation;
  bool unfinished = false;
  bool plural = false;
};

QList<Message> readCatalogue(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QXmlStreamReader xml(&file);
  QList<Message> messages;
  QString context;
  Message current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    if (name == QLatin1String("name")) {
      context = xml.readElementText();
    } else if (name == QLatin1String("message")) {
      current = Message{
          context, {}, {}, false, xml.attributes().value("numerus") == QLatin1String("yes")};
    } else if (name == QLatin1String("source")) {
      current.source = xml.readElementText();
    } else if (name == QLatin1String("translation")) {
      current.unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
      if (!current.plural) {
        current.translation = xml.readElementText();
        messages.append(current);
      }
    } else if (name == QLatin1String("numerusform")) {
      current.translation += xml.readElementText() + QLatin1Char('\n');
      messages.append(current);
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return messages;
}

QStringList placeholdersOf(const QString& text) {
  QStringList found;
  auto matches = QRegularExpression(QStringLiteral("%(n|\\d+)")).globalMatch(text);
  while (matches.hasNext()) found.append(matches.next().captured());
  found.sort();
  return found;
}

const QString kSourceDir = QStringLiteral(PELORIN_UI_SOURCE_DIR);

TEST(Catalogues, EveryTextHasAFaithfulTwin) {
  for (const char* language : {"en", "ru"}) {
    const QList<Message> messages =
        readCatalogue(kSourceDir + QStringLiteral("/i18n/pelorin_%1.ts").arg(language));
    EXPECT_FALSE(messages.isEmpty());
    for (const Message& m : messages) {
      const std::string where = (m.context + ": " + m.source).toStdString();
      EXPECT_FALSE(m.unfinished) << where;
      EXPECT_FALSE(m.translation.isEmpty()) << where;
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
  QTemporaryDir copies;
  for (const char* language : {"en", "ru"}) {
    const QString name = QStringLiteral("pelorin_%1.ts").arg(language);
    const QString copy = copies.filePath(name);
    ASSERT_TRUE(QFile::copy(kSourceDir + "/i18n/" + name, copy));
    QProcess lupdate;
    lupdate.setWorkingDirectory(kSourceDir);
    lupdate.start(PELORIN_LUPDATE,
                  {"-silent", "-source-language", "ru", "-target-language", language, "-locations",
                   "none", "agent_link", "shell", "icons", "tray", "qml", "programs", "-ts", copy});
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    QFile original(kSourceDir + "/i18n/" + name);
    QFile updated(copy);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && updated.open(QIODevice::ReadOnly));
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
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList fields = line.split('\t');
    if (fields.size() >= 2 && fields.size() < 3) agentTwins.insert(fields[0], fields[1]);
  }
  const QList<Message> english = readCatalogue(kSourceDir + QStringLiteral("/i18n/pelorin_en.ts"));
  const QStringList matched = {QStringLiteral("Файл не записан: "),
                               QStringLiteral("Файл не прочитан: "),
                               QStringLiteral("Текущие настройки не изменились.")};
  for (const QString& source : matched) {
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
  EXPECT_EQ(QCoreApplication::translate("AgentClient", "Нет связи с агентом"),
            "No connection to the agent");
  ASSERT_TRUE(applyLanguage(QCoreApplication::instance(), "ru"));
  EXPECT_EQ(QCoreApplication::translate("AgentClient", "Нет связи с агентом"),
            "Нет связи с агентом");
}

}  // namespace
}  // namespace pelorin::ui
