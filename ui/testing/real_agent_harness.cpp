#include "ui/testing/real_agent_harness.h"

#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>

#include "core/config/exit_profile.h"
#include "core/config/internal_profile.h"
#include "core/config/pelorin_configuration.h"
#include "core/json/json_text.h"
#include "core/log/log_files.h"
#include "core/log/log_time.h"
#include "core/log/watchdog_record.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"
#include "core/protocol/route_probe_report.h"
#include "core/protocol/session_snapshot.h"
#include "core/site/device_identifier.h"
#include "core/site/software_device_identity.h"
#include "core/store/file_blob.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/process/child_checks.h"
#include "testlab/site/fake_sync_site.h"
#include "testlab/temp_directory.h"
#include "testlab/vps/ssh_server_sandbox.h"
#include "ui/agent_link/agent_client.h"

namespace pelorin::testlab {

using pelorin::ui::AgentClient;

namespace {

// Paths relative to the home. The "config" part must agree with the XDG_CONFIG_HOME that
// startAgent sets.
const char* const kProfiles = "config/pelorin/profiles.json";
const char* const kSecrets = "config/pelorin/secrets.json";
// Unlike the two paths above, this one is not passed on the command line, so it has to match where
// the agent looks by itself under its configuration folder.
const char* const kDevice = "config/pelorin/device.json";
// The service's log directory the agent is given; it reads its user's own
// folder in it.
const char* const kLogs = "logs";
// The VPS's account, with a password a shell would take apart if it ever
// reached one unquoted.
const char* const kServerAccount = "pelorintest";
const char* const kServerPassword = "Sandbox pass 'word' $(x)";

// Goes through JSON text, wrapped in an array, because a QJsonDocument holds only an object or an
// array at its top level: 5 travels as "[5]" and first() takes it out again.
QVariant toVariant(const JSONValue& value) {
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(JSONValue::array({value}).dump()));
  return document.array().first().toVariant();
}

// The reverse of toVariant with the same one-element array, so plain strings, numbers and null
// pass as well as maps and lists.
JSONValue toJSON(const QVariant& value) {
  const QByteArray text =
      QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
  return parseJSON(text.toStdString())[0];
}

// Replaces the whole file, making its parent folders first; folders that already exist are no
// error.
bool writeText(const std::string& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return false;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // The flush comes before the result is taken, so a write that fails only when the buffer is
  // emptied still gives false. A file that could not be opened gives false here too.
  return static_cast<bool>(file.flush());
}

// The lab's sync site with the device the agent in `home` signs with on its
// account: the device record is made beforehand where the agent keeps it.
std::unique_ptr<FakeSyncSite> syncSiteFor(const TempDirectory& home) {
  LocalFileStore files;
  FileBlob blob(
      files, home.file(kDevice), [] { return now(); }, TimeZone::local());
  const SoftwareDeviceIdentity identity(blob);
  // No identifier means no site can know this device; the null result makes start return false.
  const std::optional<std::string> id = deviceIdentifier(identity);
  if (!id) return nullptr;
  // The site's account lists exactly this one device, as a pair of its identifier and public key.
  return std::make_unique<FakeSyncSite>(
      std::vector<std::pair<std::string, Bytes>>{{*id, identity.publicKey()}});
}

}  // namespace

RealAgentHarness::RealAgentHarness(QObject* parent) : QObject(parent) {}

// Defined here because the unique_ptr members need their complete types to be destroyed, and the
// header only declares those types.
RealAgentHarness::~RealAgentHarness() {
  stop();
}

namespace {

// The folder of this process's user id inside the log directory. The agent gets the directory
// above it on its command line, and fixtures must be written here to be found.
std::string userLogs(const TempDirectory& home) {
  return LogFiles::ownerDirectory(home.file(kLogs), ::getuid());
}

}  // namespace

// True means that the surroundings were made and startAgent was called, not that the agent already
// answers: startAgent reports nothing back. Each optional part is made before the agent starts,
// since its port, namespace or files go into the launch.
bool RealAgentHarness::start(const QVariantMap& options) {
  stop();
  home_ = std::make_unique<TempDirectory>();
  daemon_ = std::make_unique<FakeDaemon>();
  profileIds_.clear();
  exitIds_.clear();
  // Kept in a member because restart builds the command line again without the options.
  ownLocale_ = options.value(QStringLiteral("ownLocale")).toBool();
  std::error_code error;
  // Made up front, so the log folder is there even when a test writes no fixture logs.
  std::filesystem::create_directories(userLogs(*home_), error);
  if (error) return false;
  if (options.value(QStringLiteral("syncSite")).toBool()) {
    try {
      syncSite_ = syncSiteFor(*home_);
    } catch (const std::exception& error) {
      qWarning() << "the sync site cannot start:" << error.what();
    }
    if (!syncSite_) return false;
  }
  if (options.value(QStringLiteral("serverSandbox")).toBool()) {
    // Whatever the shortfall, start just fails; a test that wants to tell skipping from failing
    // asks serverSandboxShortfall beforehand.
    if (SSHServerSandbox::shortfall()) return false;
    try {
      serverSandbox_ = std::make_unique<SSHServerSandbox>(kServerAccount, kServerPassword);
    } catch (const std::exception& error) {
      qWarning() << "the VPS sandbox cannot be made:" << error.what();
      return false;
    }
  }
  const QVariantList profiles = options.value(QStringLiteral("profiles")).toList();
  const QVariantList exits = options.value(QStringLiteral("exits")).toList();
  const bool tearDownOnQuit = options.value(QStringLiteral("tearDownOnQuit")).toBool();
  // With nothing to save, no profiles file is written and the agent starts on a home without one.
  // An option set to false counts as nothing.
  if (!profiles.isEmpty() || !exits.isEmpty() || tearDownOnQuit) {
    PelorinConfiguration configuration;
    configuration.tearDownOnQuit = tearDownOnQuit;
    for (const QVariant& each : profiles) {
      const QVariantMap fields = each.toMap();
      // makeNew supplies the id and the defaults; fields missing from the map become empty
      // strings.
      InternalProfile profile = InternalProfile::makeNew();
      profile.name = fields.value(QStringLiteral("name")).toString().toStdString();
      profile.host = fields.value(QStringLiteral("host")).toString().toStdString();
      profile.username = fields.value(QStringLiteral("username")).toString().toStdString();
      for (const QString& address : fields.value(QStringLiteral("addresses")).toStringList())
        profile.addresses.push_back(address.toStdString());
      for (const QString& domain : fields.value(QStringLiteral("domains")).toStringList())
        profile.domains.push_back(domain.toStdString());
      configuration.profiles.push_back(profile);
      // Appended in the same pass as the profile, so index 0 of profileIds is the first entry of
      // "profiles".
      profileIds_.append(QString::fromStdString(profile.id.text()).toUpper());
    }
    for (const QVariant& each : exits) {
      const QVariantMap fields = each.toMap();
      ExitProfile exit = ExitProfile::makeNew();
      exit.name = fields.value(QStringLiteral("name")).toString().toStdString();
      exit.countryCode = fields.value(QStringLiteral("countryCode")).toString().toStdString();
      exit.endpointHost = fields.value(QStringLiteral("host")).toString().toStdString();
      exit.serverPublicKey =
          fields.value(QStringLiteral("serverPublicKey")).toString().toStdString();
      configuration.exits.push_back(exit);
      exitIds_.append(QString::fromStdString(exit.id.text()).toUpper());
    }
    try {
      // The file is written by the program's own store, so a test cannot drift from the format the
      // agent reads.
      ProfileStore(home_->file(kProfiles), std::make_shared<LocalFileStore>()).save(configuration);
    } catch (const std::exception& error) {
      qWarning() << "the profiles cannot be saved:" << error.what();
      return false;
    }
  }
  startAgent();
  return true;
}

// Shared by start and restart. It does nothing without the singleton or a home; start makes the
// daemon along with the home and stop drops both, so the home check also covers the use of daemon_
// below.
void RealAgentHarness::startAgent() {
  AgentClient* client = AgentClient::instance();
  if (client == nullptr || !home_) return;
  // The earlier process is ended before its options are replaced, so two agents do not share one
  // home.
  client->shutdown();
  // A clean environment, as the agent's own program tests give it: only the
  // home and what the sanitizers need; the locale C.UTF-8, or with
  // "ownLocale" that of this process, as pelorin-ui hands its own on.
  QStringList arguments{
      QStringLiteral("-i"),
      QStringLiteral("HOME=") + QString::fromStdString(home_->path().string()),
      QStringLiteral("XDG_CONFIG_HOME=") + QString::fromStdString(home_->file("config")),
      QStringLiteral("PATH=/usr/bin:/bin")};
  // Left out with "ownLocale", where the loop below copies the locale variables instead. If this
  // process has none of them, the agent gets none.
  if (!ownLocale_) arguments.append(QStringLiteral("LANG=C.UTF-8"));
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : environment.keys()) {
    const bool sanitizer = name == QLatin1String("ASAN_OPTIONS") ||
                           name == QLatin1String("UBSAN_OPTIONS") ||
                           name == QLatin1String("LSAN_OPTIONS");
    const bool locale = name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") ||
                        name == QLatin1String("LOCPATH") || name.startsWith(QLatin1String("LC_"));
    // For example, ASAN_OPTIONS is copied on every launch, LC_ALL only with "ownLocale", and
    // DISPLAY on none.
    if (sanitizer || (ownLocale_ && locale)) arguments.append(name + "=" + environment.value(name));
  }
  // The order matters to env: it reads -i and the NAME=value words first, and takes the first word
  // after them as the program to run. A variable added after this point would reach the agent as
  // an argument.
  arguments << program() << QStringLiteral("--profiles")
            << QString::fromStdString(home_->file(kProfiles)) << QStringLiteral("--secrets-file")
            << QString::fromStdString(home_->file(kSecrets)) << QStringLiteral("--log-dir")
            << QString::fromStdString(home_->file(kLogs)) << QStringLiteral("--daemon-socket")
            << QString::fromStdString(daemon_->socketPath());
  if (syncSite_) {
    // The port is read from the running site, which is why the site must exist before the launch.
    arguments << QStringLiteral("--site") << QStringLiteral("127.0.0.1:%1").arg(syncSite_->port());
  }
  // A copy of the current options is changed and handed back, so settings other than the program
  // and its arguments stay as they were.
  auto options = client->process()->options();
  options.program = QStringLiteral("/usr/bin/env");
  options.arguments = arguments;
  // With the VPS, the agent (and the ssh it starts) lives in the client
  // namespace linked to it; the daemon's socket is a file, reached from any.
  if (serverSandbox_) {
    // The wrapper takes one list with the program in front and gives back a longer one; its first
    // word becomes the new program and the rest, from index 1, the arguments.
    std::vector<std::string> inside{options.program.toStdString()};
    for (const QString& each : arguments) inside.push_back(each.toStdString());
    const std::vector<std::string> wrapped = serverSandbox_->client().wrap(inside);
    options.program = QString::fromStdString(wrapped.front());
    options.arguments.clear();
    for (std::size_t i = 1; i < wrapped.size(); ++i)
      options.arguments.append(QString::fromStdString(wrapped[i]));
  }
  client->process()->setOptions(options);
  client->start();
}

// Keeps the saved ids, the sync site, the sandbox and the locale choice of the last start. After
// stop there is no home, so it starts nothing.
void RealAgentHarness::restart() {
  startAgent();
}

// The agent goes first, while its daemon, site and files still exist, so it does not see them
// vanish during its shutdown. The home goes last, after the parts that served the agent. Repeating
// the call finds the members already empty.
void RealAgentHarness::stop() {
  if (AgentClient* client = AgentClient::instance()) client->shutdown();
  syncSite_.reset();
  serverSandbox_.reset();
  daemon_.reset();
  home_.reset();
  profileIds_.clear();
  exitIds_.clear();
}

QString RealAgentHarness::program() const {
  return QStringLiteral(PELORIN_AGENT_PROGRAM);
}

QString RealAgentHarness::lastExit() const {
  AgentClient* client = AgentClient::instance();
  return client ? client->process()->lastError() : QString();
}

// Finds the process by looking through /proc instead of asking the client, so the client learns of
// the end only as it would from an outside signal.
bool RealAgentHarness::signalAgent(const QString& signal) {
  static const QHash<QString, int> numbers{
      {QStringLiteral("TERM"), SIGTERM}, {QStringLiteral("KILL"), SIGKILL},
      {QStringLiteral("INT"), SIGINT},   {QStringLiteral("HUP"), SIGHUP},
      {QStringLiteral("QUIT"), SIGQUIT}, {QStringLiteral("ABRT"), SIGABRT},
      {QStringLiteral("SEGV"), SIGSEGV}};
  if (!home_ || !numbers.contains(signal)) return false;
  // The agent of this home: the program named in its command line with this
  // home's profiles file after "--profiles".
  const std::string marker = std::string("--profiles") + '\0' + home_->file(kProfiles) + '\0';
  // Only the file name is compared, so the folder the program was started from does not matter.
  const std::string agent = std::filesystem::path(program().toStdString()).filename().string();
  std::error_code error;
  // If /proc cannot be listed, the error overload gives an empty range and the result is false.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process folders have names of digits only; this also keeps std::stol below from meeting a
    // name such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = readWholeFile((entry.path() / "cmdline").string());
    // Arguments in cmdline end with a NUL, so this is the first one. It rules out wrappers like
    // env, whose own command line carries the same marker. A process with an empty command line
    // fails the name check as well.
    const std::string first = command.substr(0, command.find('\0'));
    if (std::filesystem::path(first).filename() != agent) continue;
    // The marker includes the NUL after the path, so a longer path that merely begins with this
    // home's file does not match.
    if (command.find(marker) == std::string::npos) continue;
    return ::kill(static_cast<pid_t>(std::stol(name)), numbers.value(signal)) == 0;
  }
  return false;
}

// A request's JSON is an object keyed by the request's name, so args is what stands under that
// key. Without the key, or with something other than an object there, args is an empty map.
QVariantList RealAgentHarness::daemonRequests() const {
  QVariantList list;
  if (!daemon_) return list;
  for (const HelperRequest& request : daemon_->requests()) {
    const std::string name(request.name());
    const JSONValue whole = request.toJSON(JSONDates::secondsSince1970);
    QVariantMap entry{{QStringLiteral("name"), QString::fromStdString(name)}};
    const auto payload = whole.find(name);
    entry.insert(QStringLiteral("args"),
                 payload == whole.end() ? QVariantMap() : toVariant(*payload).toMap());
    list.append(entry);
  }
  return list;
}

QStringList RealAgentHarness::daemonRequestNames() const {
  QStringList names;
  if (!daemon_) return names;
  for (const std::string& name : daemon_->requestNames())
    names.append(QString::fromStdString(name));
  return names;
}

// All sessions are read before the daemon is touched: if the third of three is unreadable, the
// daemon keeps its former list. An empty list is valid and clears the sessions.
bool RealAgentHarness::setSessions(const QVariantList& sessions) {
  if (!daemon_) return false;
  std::vector<SessionSnapshot> snapshots;
  try {
    for (const QVariant& each : sessions) {
      const JSONValue value = toJSON(each);
      snapshots.push_back(
          SessionSnapshot::fromJSON(JSONReader(value, JSONDates::secondsSince1970)));
    }
  } catch (const std::exception& error) {
    qWarning() << "a session cannot be read:" << error.what();
    return false;
  }
  daemon_->setSessions(std::move(snapshots));
  return true;
}

bool RealAgentHarness::setProbeReport(const QVariantMap& report) {
  if (!daemon_) return false;
  RouteProbeReport read;
  try {
    const JSONValue value = toJSON(report);
    read = RouteProbeReport::fromJSON(JSONReader(value, JSONDates::secondsSince1970));
  } catch (const std::exception& error) {
    qWarning() << "the probe report cannot be read:" << error.what();
    return false;
  }
  daemon_->setScript([read](const HelperRequest& request) {
    if (!request.as<HelperRequest::Probe>()) return FakeDaemon::Action::standard();
    return FakeDaemon::Action::respond(HelperResponse{HelperResponse::Probe{read}});
  });
  return true;
}

// Fields missing from a log entry become empty text, and a missing "verified" counts as false.
QVariantList RealAgentHarness::syncSiteRequests() const {
  QVariantList list;
  if (!syncSite_) return list;
  for (const JSONValue& entry : syncSite_->log()) {
    list.append(
        QVariantMap{{QStringLiteral("method"), QString::fromStdString(entry.value("method", ""))},
                    {QStringLiteral("body"), QString::fromStdString(entry.value("body", ""))},
                    {QStringLiteral("verified"), entry.value("verified", false)}});
  }
  return list;
}

// Needs no started harness, so a test can ask before it calls start with "serverSandbox".
QVariantMap RealAgentHarness::serverSandboxShortfall() const {
  const std::optional<Shortfall> shortfall = SSHServerSandbox::shortfall();
  if (!shortfall) return {};
  return {{QStringLiteral("reason"), QString::fromStdString(shortfall->reason)},
          {QStringLiteral("fail"), shortfall->then == WhenMissing::fail}};
}

QVariantMap RealAgentHarness::serverSandboxLogin() const {
  if (!serverSandbox_) return {};
  return {{QStringLiteral("host"), QString::fromLatin1(SSHServerSandbox::kServerAddress)},
          {QStringLiteral("user"), QString::fromStdString(serverSandbox_->account())},
          {QStringLiteral("password"), QString::fromStdString(serverSandbox_->password())}};
}

// A command that prints nothing and one that fails both give an empty string; only the warning
// tells them apart.
QString RealAgentHarness::serverSandboxRun(const QString& command) const {
  if (!serverSandbox_) return {};
  try {
    return QString::fromStdString(serverSandbox_->inside(command.toStdString()));
  } catch (const std::exception& error) {
    qWarning() << error.what();
    return {};
  }
}

// An empty file and a missing one look the same here.
QString RealAgentHarness::serverSandboxFile(const QString& path) const {
  if (!serverSandbox_) return {};
  return QString::fromStdString(serverSandbox_->vps().file(path.toStdString()).value_or(""));
}

bool RealAgentHarness::anyProcessShows(const QString& text) const {
  // The namespace is needed: inside the class the bare name finds this method, which takes a
  // QString, and hides the free function.
  return testlab::anyProcessShows(text.toStdString());
}

QString RealAgentHarness::homePath(const QString& relative) const {
  return home_ ? QString::fromStdString(home_->file(relative.toStdString())) : QString();
}

// Without a home the path is empty, and the check on home_ comes first so that no open is tried.
QString RealAgentHarness::homeFileText(const QString& relative) const {
  QFile file(homePath(relative));
  return home_ && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Read afresh on each call, so it shows what the file holds at that moment. A missing file or text
// that is not a JSON object gives an empty map.
QVariantMap RealAgentHarness::profilesFile() const {
  return QJsonDocument::fromJson(homeFileText(QString::fromLatin1(kProfiles)).toUtf8())
      .object()
      .toVariantMap();
}

QString RealAgentHarness::logDirectory() const {
  return home_ ? QString::fromStdString(userLogs(*home_)) : QString();
}

// Each call replaces the whole log; an empty list leaves an empty file. A record without "time" is
// dated to the start of 1970.
bool RealAgentHarness::writeWatchdogLog(const QVariantList& records) {
  if (!home_) return false;
  std::string text;
  for (const QVariant& each : records) {
    const QVariantMap fields = each.toMap();
    WatchdogRecord record;
    record.time = fromSecondsSince1970(fields.value(QStringLiteral("time")).toDouble());
    record.ok = fields.value(QStringLiteral("ok")).toBool();
    // An id that does not parse leaves the record without one rather than failing the call.
    record.profileID =
        UUID::parse(fields.value(QStringLiteral("profileID")).toString().toStdString());
    record.profileName = fields.value(QStringLiteral("profileName")).toString().toStdString();
    record.check = fields.value(QStringLiteral("check")).toString().toStdString();
    record.result = fields.value(QStringLiteral("result")).toString().toStdString();
    record.action = fields.value(QStringLiteral("action")).toString().toStdString();
    text += record.line() + "\n";
  }
  return writeText(LogFiles::watchdogLog(userLogs(*home_)), text);
}

// The id must parse, since the log's path is made from the parsed UUID; otherwise nothing is
// written.
bool RealAgentHarness::writeConnectionLog(const QString& id, const QVariantList& lines) {
  const std::optional<UUID> parsed = UUID::parse(id.toStdString());
  if (!home_ || !parsed) return false;
  std::string text;
  for (const QVariant& each : lines) {
    const QVariantMap fields = each.toMap();
    // Each line is the time, two spaces, then the text.
    text += LogTime::text(fromSecondsSince1970(fields.value(QStringLiteral("time")).toDouble())) +
            "  " + fields.value(QStringLiteral("text")).toString().toStdString() + "\n";
  }
  return writeText(LogFiles::connectionLog(userLogs(*home_), *parsed), text);
}

}  // namespace pelorin::testlab
