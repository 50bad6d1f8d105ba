/*
 * Runs the AgentClient singleton against a scripted fake agent and reads back what it sent.
 * start() builds a FakeAgent from the script, points the client's process options at it and starts
 * the client. The received log of that agent then feeds commands(), argsOf(), countOf(),
 * sentCommands() and requests(), which parse it anew at each call, so a test has to wait for a
 * request to arrive before it looks. Methods that need the client do nothing while instance() is
 * null. The others send key events, switch the language and handle files for tests.
 */
#include "ui/testing/agent_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>
#include <QSettings>
#include <QWindow>

#include "ui/agent_link/agent_client.h"
#include "ui/shell/language.h"

namespace pelorin::testlab {

using pelorin::ui::AgentClient;

AgentHarness::AgentHarness(QObject* parent) : QObject(parent) {}

AgentHarness::~AgentHarness() {
  // Runs before the members are destroyed, so the client is shut down while agent_ and files_
  // still exist.
  stop();
}

void AgentHarness::start(const QVariantMap& script) {
  AgentClient* client = AgentClient::instance();
  if (client == nullptr) return;
  // Comes before agent_ is replaced: the assignment below destroys the earlier FakeAgent, whose
  // script and log the old process was given.
  client->shutdown();
  agent_ = std::make_unique<FakeAgent>(QJsonObject::fromVariantMap(script));
  // A copy is changed and set back whole, so fields not touched here, such as autoRestart from
  // setAutoRestart(), keep their values.
  auto options = client->process()->options();
  options.program = agent_->program();
  options.arguments = agent_->arguments();
  // Empty until setLanguage() has succeeded once. A later switch reaches the options only at the
  // next start().
  options.language = language_;
  client->process()->setOptions(options);
  client->start();
}

void AgentHarness::setAutoRestart(bool on) {
  AgentClient* client = AgentClient::instance();
  if (client == nullptr) return;
  auto options = client->process()->options();
  options.autoRestart = on;
  client->process()->setOptions(options);
}

void AgentHarness::stop() {
  // agent_ is kept, so the log can still be queried after a stop, until the next start() replaces
  // it.
  if (AgentClient* client = AgentClient::instance()) client->shutdown();
}

void AgentHarness::setTimings(int settleMs, int noticeDismissMs) {
  if (AgentClient* client = AgentClient::instance()) client->setTimings(settleMs, noticeDismissMs);
}

void AgentHarness::setCommandTimeout(const QString& command, int timeoutMs) {
  if (AgentClient* client = AgentClient::instance()) client->setCommandTimeout(command, timeoutMs);
}

QStringList AgentHarness::commands() const {
  return agent_ ? agent_->receivedCommands() : QStringList();
}

QVariantList AgentHarness::argsOf(const QString& command) const {
  QVariantList found;
  if (!agent_) return found;
  for (const QString& line : agent_->receivedLines()) {
    // A line that is not a JSON object parses to an empty one, whose command name is the empty
    // string. A matching request without args still adds an empty map, so the size of the result
    // equals countOf().
    const QJsonObject request = QJsonDocument::fromJson(line.toUtf8()).object();
    if (request.value(QStringLiteral("cmd")).toString() == command) {
      found.append(request.value(QStringLiteral("args")).toObject().toVariantMap());
    }
  }
  return found;
}

int AgentHarness::countOf(const QString& command) const {
  return static_cast<int>(commands().count(command));
}

void AgentHarness::pressRepeatedKey(QObject* window, int key) {
  auto* target = qobject_cast<QWindow*>(window);
  if (target == nullptr) return;
  // Only the press is sent, with no release, as the key counts as still held.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), /*autorep=*/true);
  QCoreApplication::sendEvent(target, &press);
}

void AgentHarness::typeText(QObject* window, const QString& text) {
  auto* target = qobject_cast<QWindow*>(window);
  if (target == nullptr) return;
  // The whole string travels in one press and release pair: "да" arrives as a single event whose
  // text has two characters, not as two presses.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &release);
}

bool AgentHarness::setLanguage(const QString& code) {
  // language_ changes only after the catalogue was applied, so a refused code leaves the earlier
  // language for the next start().
  if (!pelorin::ui::applyLanguage(QCoreApplication::instance(), code)) return false;
  language_ = code;
  return true;
}

QString AgentHarness::makeFile(const QString& name) {
  // The folder belongs to files_, which removes it with the harness, so the path is of use only
  // while the harness lives.
  const QString path = files_.filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  return path;
}

QString AgentHarness::writeHomeFile(const QString& relative, const QString& text) {
  // Only inside the private home that the test programs make under the
  // system's temporary folder (PrivateUserFolders), never a user's own.
  const QString home = QDir(QDir::homePath()).canonicalPath();
  const QString temporary = QDir(QDir::tempPath()).canonicalPath();
  // Both paths have their symbolic links resolved, so they compare alike. The added slash makes
  // the match end at a folder name: with /tmp, the home /tmp/run1 passes but /tmpother/run1 does
  // not.
  if (home.isEmpty() || !home.startsWith(temporary + QLatin1Char('/'))) return {};
  // Only a whole ".." segment is refused: "a/../b" fails, while "notes..txt" passes.
  if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) ||
      relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
    return {};
  }
  const QString path = home + QLatin1Char('/') + relative;
  if (!QDir().mkpath(QFileInfo(path).path())) return {};
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write(text.toUtf8());
  return path;
}

QStringList AgentHarness::sentCommands() const {
  QStringList names = commands();
  // Every occurrence is dropped, not just the first, so later state requests are absent too;
  // countOf("state") still counts them.
  names.removeAll(QStringLiteral("hello"));
  names.removeAll(QStringLiteral("state"));
  return names;
}

QVariantList AgentHarness::requests() const {
  QVariantList list;
  if (!agent_) return list;
  for (const QString& line : agent_->receivedLines()) {
    list.append(QJsonDocument::fromJson(line.toUtf8()).object().toVariantMap());
  }
  return list;
}

QVariantMap AgentHarness::fixture(const QString& name) const {
  QProcess python;
  // The fake agent's own interpreter (see FakeAgent::program).
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(PELORIN_FAKE_AGENT), QStringLiteral("--fixture"), name});
  // Blocks the caller for up to 30 seconds. A false result also covers an interpreter that could
  // not be started.
  if (!python.waitForFinished(30000) || python.exitCode() != 0) {
    qWarning() << "fixture" << name << "failed:" << python.readAllStandardError();
    return {};
  }
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object().toVariantMap();
}

void AgentHarness::applyState(const QVariantMap& state) {
  if (AgentClient* client = AgentClient::instance()) client->applyFixtureState(state);
}

QString AgentHarness::screensDir() const {
  return QString::fromLocal8Bit(qgetenv("PELORIN_SCREENS_DIR"));
}

QString AgentHarness::screenPath(const QString& lang, const QString& name) const {
  const QString dir = screensDir();
  // Without this check an unset variable would turn the folder into "/en" at the root of the file
  // system.
  if (dir.isEmpty()) return {};
  const QString folder = dir + QLatin1Char('/') + lang;
  if (!QDir().mkpath(folder)) return {};
  return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

QString AgentHarness::settingsFileText() const {
  // Reads the file itself, so values a QSettings object still holds unsynced do not show.
  QFile file(QSettings().fileName());
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool AgentHarness::writeSettingsFile(const QString& text) {
  const QString path = QSettings().fileName();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  const QByteArray bytes = text.toUtf8();
  // Compares bytes, not characters, since UTF-8 can need more than one each: "é" has to report 2.
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace pelorin::testlab
