/*
 * Prepares the files and command line of a scripted fake agent and reads the log it leaves. It
 * starts no process itself: the caller launches program() with arguments().
 */
#include "ui/testing/fake_agent.h"

#include <QFile>
#include <QJsonDocument>

namespace pelorin::testlab {

// The file is closed on return, so the script is on disk before a caller can ask for the
// arguments.
FakeAgent::FakeAgent(const QJsonObject& script) {
  QFile file(dir_.filePath(QStringLiteral("script.json")));
  file.open(QIODevice::WriteOnly);
  file.write(QJsonDocument(script).toJson());
}

// Debian's own interpreter: a shim earlier on PATH can take seconds to start.
QString FakeAgent::program() const {
  return QStringLiteral("/usr/bin/python3");
}

QStringList FakeAgent::arguments() const {
  return {QStringLiteral(PELORIN_FAKE_AGENT), dir_.filePath(QStringLiteral("script.json")),
          dir_.filePath(QStringLiteral("received.log"))};
}

QStringList FakeAgent::receivedLines() const {
  QFile file(dir_.filePath(QStringLiteral("received.log")));
  // Until the log exists, the answer is simply no lines.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList FakeAgent::receivedCommands() const {
  QStringList commands;
  for (const QString& line : receivedLines()) {
    // A line without a readable "cmd" adds an empty string, keeping one entry per line.
    commands.append(QJsonDocument::fromJson(line.toUtf8()).object().value("cmd").toString());
  }
  return commands;
}

}  // namespace pelorin::testlab
