#include "ui/testing/journey_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <filesystem>
#include <optional>

#include "testlab/lab_process.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "ui/agent_link/agent_client.h"

namespace pelorin::testlab {

using pelorin::ui::AgentClient;

namespace {

const char* const kProfiles = "config/pelorin/profiles.json";
const char* const kSecrets = "config/pelorin/secrets.json";

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QVariantMap parsedObject(const QString& text) {
  return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

QVariantMap result(const ProgramResult& run) {
  return {{QStringLiteral("status"), run.status},
          {QStringLiteral("output"), QString::fromStdString(run.output)}};
}

}  // namespace

JourneyHarness::JourneyHarness(QObject* parent) : QObject(parent) {}

JourneyHarness::~JourneyHarness() {
  stop();
}

QString JourneyHarness::labRoot() const {
  return qEnvironmentVariable("PELORIN_JOURNEY_LAB");
}

QString JourneyHarness::labName() const {
  return readText(labRoot() + QStringLiteral("/lab/name")).trimmed();
}

QVariantMap JourneyHarness::shortfall() const {
  std::optional<Shortfall> missing = rootShortfall(haveRoot(), runningInCI());
  for (const char* tool : {"wireguard-go", "wg", "dnsmasq", "python3"}) {
    if (!missing) missing = toolShortfall(tool, runningInCI());
  }
  if (!missing && (labRoot().isEmpty() ||
                   !QFile::exists(labRoot() + QStringLiteral("/run/pelorin/daemon.sock")))) {
    missing = Shortfall{
        "the journeys' lab is not up (ctest brings it up with its fixture "
        "pelorin_journeys_lab_up; PELORIN_JOURNEY_LAB names its folder)",
        WhenMissing::fail};
  }
  if (!missing) return {};
  return {{QStringLiteral("reason"), QString::fromStdString(missing->reason)},
          {QStringLiteral("fail"), missing->then == WhenMissing::fail}};
}

bool JourneyHarness::start(const QString& language, bool labConnections) {
  stop();
  AgentClient* client = AgentClient::instance();
  if (client == nullptr || !shortfall().isEmpty()) return false;
  // What an earlier journey switched on is switched off; the new agent's
  // configuration then replaces the rest.
  ctl({QStringLiteral("disable-all")});
  home_ = std::make_unique<TempDirectory>();
  std::error_code error;
  std::filesystem::create_directories(home_->file("config/pelorin"), error);
  if (error) return false;
  if (labConnections) {
    const ProgramResult written =
        runProgram({"bash", PELORIN_SOURCE_DIR "/testlab/service_lab.sh", "agent-files",
                    PELORIN_BUILD_DIR, labRoot().toStdString(), home_->file("config/pelorin")});
    if (!written.ok()) {
      qWarning() << "the lab's connections cannot be written:" << written.output.c_str();
      return false;
    }
  }
  const QString home = QString::fromStdString(home_->path().string());
  // As the sandbox starts pelorin-ui: its agent in the lab's client
  // namespace (lab.sh exec), on the service's socket, reading the service's
  // logs, its files in the home; a clean environment naming only that
  // home.
  QStringList arguments{QStringLiteral("-i"),
                        QStringLiteral("HOME=") + home,
                        QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config"),
                        QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                        QStringLiteral("LANG=C.UTF-8"),
                        QStringLiteral("PELORIN_LAB=") + labName()};
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                              QStringLiteral("LSAN_OPTIONS")}) {
    if (environment.contains(name)) arguments.append(name + "=" + environment.value(name));
  }
  arguments << QStringLiteral("bash") << QStringLiteral(PELORIN_SOURCE_DIR "/testlab/lab.sh")
            << QStringLiteral("exec") << QStringLiteral("client")
            << QStringLiteral(PELORIN_AGENT_PROGRAM) << QStringLiteral("--daemon-socket")
            << labRoot() + QStringLiteral("/run/pelorin/daemon.sock")
            << QStringLiteral("--profiles") << QString::fromStdString(home_->file(kProfiles))
            << QStringLiteral("--secrets-file") << QString::fromStdString(home_->file(kSecrets))
            << QStringLiteral("--log-dir") << labRoot() + QStringLiteral("/var/log/pelorin");
  auto options = client->process()->options();
  options.program = QStringLiteral("/usr/bin/env");
  options.arguments = arguments;
  options.language = language;
  client->process()->setOptions(options);
  client->start();
  return true;
}

void JourneyHarness::stop() {
  if (AgentClient* client = AgentClient::instance()) client->shutdown();
  home_.reset();
}

QVariantMap JourneyHarness::ctl(const QStringList& arguments) const {
  std::vector<std::string> argv{
      PELORIN_CTL_PROGRAM, "--socket",
      (labRoot() + QStringLiteral("/run/pelorin/daemon.sock")).toStdString()};
  for (const QString& each : arguments) argv.push_back(each.toStdString());
  return result(runProgram(argv, 60));
}

QVariantMap JourneyHarness::snapshot() const {
  const QVariantMap run = ctl({QStringLiteral("snapshot")});
  return run.value(QStringLiteral("status")).toInt() == 0
             ? parsedObject(run.value(QStringLiteral("output")).toString())
             : QVariantMap();
}

QVariantMap JourneyHarness::inClient(const QString& command, int timeLimitSeconds) const {
  return result(runProgram(
      {"env", "PELORIN_LAB=" + labName().toStdString(), "bash",
       PELORIN_SOURCE_DIR "/testlab/lab.sh", "exec", "client", "sh", "-c", command.toStdString()},
      timeLimitSeconds));
}

QVariantMap JourneyHarness::inService(const QString& command, int timeLimitSeconds) const {
  const std::string pid =
      readText(labRoot() + QStringLiteral("/lab/daemon.pid")).trimmed().toStdString();
  return result(runProgram({"nsenter", "-t", pid, "-m", "-n", "sh", "-c", command.toStdString()},
                           timeLimitSeconds));
}

QVariantMap JourneyHarness::resolved() const {
  return parsedObject(readText(labRoot() + QStringLiteral("/lab/resolved/state.json")));
}

QString JourneyHarness::serviceStateText() const {
  QString text;
  const QDir folder(labRoot() + QStringLiteral("/var/lib/pelorin"));
  for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
    text += readText(folder.filePath(name)) + QStringLiteral("\n");
  return text;
}

QString JourneyHarness::wireGuardText() const {
  return readText(labRoot() + QStringLiteral("/lab/client.conf"));
}

QString JourneyHarness::labFileText(const QString& relative) const {
  return readText(labRoot() + QStringLiteral("/lab/") + relative);
}

QString JourneyHarness::homeFileText(const QString& relative) const {
  return home_ ? readText(QString::fromStdString(home_->file(relative.toStdString()))) : QString();
}

QVariantMap JourneyHarness::profilesFile() const {
  return parsedObject(homeFileText(QString::fromLatin1(kProfiles)));
}

QString JourneyHarness::picturePath(const QString& lang, const QString& name) const {
  const QString folder = QStringLiteral(PELORIN_BUILD_DIR "/artefacts/journeys/") + lang;
  QDir().mkpath(folder);
  return folder + QStringLiteral("/") + name + QStringLiteral(".png");
}

bool JourneyHarness::setGatewayScenario(const QString& username, const QString& steps) const {
  const QString folder = labRoot() + QStringLiteral("/usr/lib/pelorin/openfortivpn.d");
  QDir().mkpath(folder);
  QFile file(folder + QStringLiteral("/") + username + QStringLiteral(".scenario"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(steps.toUtf8()) == steps.toUtf8().size();
}

QString JourneyHarness::writeHomeFile(const QString& relative, const QString& text) const {
  if (!home_) return {};
  const QString path = QString::fromStdString(home_->file(relative.toStdString()));
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write(text.toUtf8());
  return path;
}

}  // namespace pelorin::testlab
