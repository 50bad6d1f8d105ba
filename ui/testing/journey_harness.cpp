/*
 * Drives the real agent, and on request a second one, against the service of a running lab, and
 * reads back what came of it. start() clears what ran before, fills a temporary home and launches
 * the agent through the shared AgentClient. With the sync site asked for, it also prepares the
 * second home that secondStart() depends on. File paths are built from labRoot(), and commands
 * enter the lab's namespaces by labName(), itself read from a file under that root. vpsStart()
 * adds a separate namespace linked to the lab's router. stop() takes all of this down, users
 * before the things they use.
 */
#include "ui/testing/journey_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/log/log_time.h"
#include "core/protocol/build_version.h"
#include "core/site/device_identifier.h"
#include "core/site/software_device_identity.h"
#include "core/store/file_blob.h"
#include "core/store/local_file_store.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/lab_process.h"
#include "testlab/requirements.h"
#include "testlab/site/fake_sync_site.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/vps/ssh_server_sandbox.h"
#include "testlab/vps/vps_sandbox.h"
#include "ui/agent_link/agent_client.h"

namespace pelorin::testlab {

using pelorin::ui::AgentClient;

namespace {

// Relative to a home, under the config folder that agentEnvironment() names as XDG_CONFIG_HOME.
// Profiles and secrets are also handed to the agent as options, but the device file is not, so its
// path has to match where the agent looks by itself.
const char* const kProfiles = "config/pelorin/profiles.json";
const char* const kSecrets = "config/pelorin/secrets.json";
const char* const kDevice = "config/pelorin/device.json";
// The VPS on the lab's internet, and the account its sshd lets in.
const char* const kVPSAddress = "203.0.113.7";
// Must share the /24 with the VPS's address, because vpsStart() makes it the next hop of the
// default route there.
const char* const kVPSRouterAddress = "203.0.113.1";
const char* const kVPSAccount = "pelorinvps";
const char* const kVPSPassword = "vps pass 42";

// A file that cannot be opened reads as empty text, so callers cannot tell a missing file from an
// empty one.
QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Text that is not JSON, or whose top level is not an object, gives an empty map.
QVariantMap parsedObject(const QString& text) {
  return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

QVariantMap result(const ProgramResult& run) {
  return {{QStringLiteral("status"), run.status},
          {QStringLiteral("output"), QString::fromStdString(run.output)}};
}

// The device the agent in `home` signs with: made beforehand where the agent
// keeps it, so that the sync site knows it from the start.
std::optional<std::pair<std::string, Bytes>> deviceOf(const TempDirectory& home) {
  LocalFileStore files;
  FileBlob blob(
      files, home.file(kDevice), [] { return now(); }, TimeZone::local());
  const SoftwareDeviceIdentity identity(blob);
  const std::optional<std::string> id = deviceIdentifier(identity);
  if (!id) return std::nullopt;
  return std::make_pair(*id, identity.publicKey());
}

// An agent's environment as the sandbox gives pelorin-ui's: clean, naming
// only its home, the lab and what the sanitizers need.
QStringList agentEnvironment(const QString& home, const QString& lab) {
  // These are arguments of /usr/bin/env: -i empties the environment and the NAME=value words fill
  // it again. The caller appends the program after them, since env takes the first word without
  // "=" as the command.
  QStringList arguments{QStringLiteral("-i"),
                        QStringLiteral("HOME=") + home,
                        QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config"),
                        QStringLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                        QStringLiteral("LANG=C.UTF-8"),
                        QStringLiteral("PELORIN_LAB=") + lab};
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Because -i drops the whole environment, the sanitizers' options have to be carried over one by
  // one. A variable that is not set is left out rather than passed on empty.
  for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                              QStringLiteral("LSAN_OPTIONS")}) {
    if (environment.contains(name)) arguments.append(name + "=" + environment.value(name));
  }
  return arguments;
}

}  // namespace

JourneyHarness::JourneyHarness(QObject* parent) : QObject(parent) {}

// Destroying the members alone would neither shut the shared client down nor let the second agent
// end by itself, so the ordered stop comes first.
JourneyHarness::~JourneyHarness() {
  stop();
}

QString JourneyHarness::labRoot() const {
  // The build folder's link to the lab's short private folder, followed:
  // the service's socket path under it must stay within a Unix socket's
  // 107 bytes however deep the build folder lies.
  const QString link = qEnvironmentVariable("PELORIN_JOURNEY_LAB");
  // canonicalFilePath() is empty for a link that leads nowhere, so an unset variable and a
  // dangling link look the same to callers: an empty root.
  return link.isEmpty() ? link : QFileInfo(link).canonicalFilePath();
}

// The trimming matters because the name becomes part of an environment value and of a namespace's
// name, where a trailing newline would break the match.
QString JourneyHarness::labName() const {
  return readText(labRoot() + QStringLiteral("/lab/name")).trimmed();
}

// The checks run in order and the first thing found missing is the one reported; later checks are
// passed over once `missing` is set.
QVariantMap JourneyHarness::shortfall() const {
  std::optional<Shortfall> missing = rootShortfall(haveRoot(), runningInCI());
  if (!missing) missing = labShortfall();
  for (const char* tool : {"wireguard-go", "wg", "dnsmasq", "python3"}) {
    if (!missing) missing = toolShortfall(tool, runningInCI());
  }
  // The empty root is tested before the socket, since joined to an empty root the path would be
  // /run/pelorin/daemon.sock of the computer itself.
  if (!missing && (labRoot().isEmpty() ||
                   !QFile::exists(labRoot() + QStringLiteral("/run/pelorin/daemon.sock")))) {
    // A lab that is not up counts as a failure on a developer's machine as well as in CI, unlike
    // the root and tool checks, which are told which of the two it is.
    missing = Shortfall{
        "the journeys' lab is not up (ctest brings it up with its fixture "
        "pelorin_journeys_lab_up; PELORIN_JOURNEY_LAB names its folder)",
        WhenMissing::fail};
  }
  if (!missing) return {};
  return {{QStringLiteral("reason"), QString::fromStdString(missing->reason)},
          {QStringLiteral("fail"), missing->then == WhenMissing::fail}};
}

// True means that the client was told to start, not that the agent has answered; a journey still
// has to wait for the agent's state.
bool JourneyHarness::start(const QString& language, bool labConnections, bool syncSite) {
  // Comes before the checks, so even a start that then returns false has ended the earlier journey
  // and removed its homes.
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
    // Has to be done before the agent is launched, as the script writes into the very folder from
    // which the agent is told to read its profiles and secrets.
    const ProgramResult written =
        runProgram({"bash", PELORIN_SOURCE_DIR "/testlab/service_lab.sh", "agent-files",
                    PELORIN_BUILD_DIR, labRoot().toStdString(), home_->file("config/pelorin")});
    if (!written.ok()) {
      qWarning() << "the lab's connections cannot be written:" << written.output.c_str();
      return false;
    }
  }
  // The site is given both devices when it is built, so the second home and its device are made
  // here even if secondStart() is never called.
  if (syncSite) {
    secondHome_ = std::make_unique<TempDirectory>();
    try {
      const auto first = deviceOf(*home_);
      const auto second = deviceOf(*secondHome_);
      if (!first || !second) return false;
      syncSite_ = std::make_unique<FakeSyncSite>(
          std::vector<std::pair<std::string, Bytes>>{*first, *second},
          std::vector<std::string>{"env", "PELORIN_LAB=" + labName().toStdString(), "bash",
                                   PELORIN_SOURCE_DIR "/testlab/lab.sh", "exec", "client"});
    } catch (const std::exception& error) {
      qWarning() << "the sync site cannot start:" << error.what();
      return false;
    }
  }
  const QString home = QString::fromStdString(home_->path().string());
  // As the sandbox starts pelorin-ui: its agent in the lab's client
  // namespace (lab.sh exec), on the service's socket, reading the service's
  // logs, its files in the home; a clean environment naming only that
  // home.
  QStringList arguments = agentEnvironment(home, labName());
  arguments << QStringLiteral("bash") << QStringLiteral(PELORIN_SOURCE_DIR "/testlab/lab.sh")
            << QStringLiteral("exec") << QStringLiteral("client")
            << QStringLiteral(PELORIN_AGENT_PROGRAM) << QStringLiteral("--daemon-socket")
            << labRoot() + QStringLiteral("/run/pelorin/daemon.sock")
            << QStringLiteral("--profiles") << QString::fromStdString(home_->file(kProfiles))
            << QStringLiteral("--secrets-file") << QString::fromStdString(home_->file(kSecrets))
            << QStringLiteral("--log-dir") << labRoot() + QStringLiteral("/var/log/pelorin");
  if (syncSite_)
    arguments << QStringLiteral("--site") << QStringLiteral("127.0.0.1:%1").arg(syncSite_->port());
  // options() is copied, changed in three fields and set again, so whatever else the options hold
  // stays as it was. It has to be set before client->start().
  auto options = client->process()->options();
  options.program = QStringLiteral("/usr/bin/env");
  options.arguments = arguments;
  options.language = language;
  client->process()->setOptions(options);
  client->start();
  return true;
}

// May be called at any time and repeatedly: members that were never made are null and resetting
// them does nothing. The agents end first, while their homes, the second service and the sync site
// still exist.
void JourneyHarness::stop() {
  if (AgentClient* client = AgentClient::instance()) client->shutdown();
  if (secondAgent_) {
    // Its input closed, the agent ends as it does when the interface goes.
    secondAgent_->closeWriteChannel();
    // Up to 20 seconds to end by itself, then it is killed and given 5 more, so a stuck agent
    // holds the run up for 25 seconds at most.
    if (!secondAgent_->waitForFinished(20000)) {
      secondAgent_->kill();
      secondAgent_->waitForFinished(5000);
    }
    secondAgent_.reset();
  }
  // Cleared only after the process is gone, because output that arrives during the wait can still
  // run readSecond() and fill them again. secondNextId_ keeps counting, so an id from an earlier
  // agent is not reused for a later one.
  secondReplies_.clear();
  secondOutput_.clear();
  secondDaemon_.reset();
  syncSite_.reset();
  // Everything started in the VPS (sshd, wireguard-go) ends with its
  // namespace, and the link to the router with it.
  vps_.reset();
  // Goes after the sandbox, whose sshd has its configuration, host key and log in this folder.
  vpsFolder_.reset();
  secondHome_.reset();
  home_.reset();
}

bool JourneyHarness::secondStart(const QString& language) {
  // Needs a start() with the sync site, and refuses while a second agent is held; stop() has to
  // come between two calls.
  if (!syncSite_ || !secondHome_ || secondAgent_) return false;
  std::error_code error;
  std::filesystem::create_directories(secondHome_->file("logs"), error);
  if (error) return false;
  try {
    // Made before the argument list, which contains its socket path.
    secondDaemon_ = std::make_unique<FakeDaemon>();
  } catch (const std::exception& failure) {
    qWarning() << "the second computer's service cannot start:" << failure.what();
    return false;
  }
  QStringList arguments =
      agentEnvironment(QString::fromStdString(secondHome_->path().string()), labName());
  arguments << QStringLiteral("bash") << QStringLiteral(PELORIN_SOURCE_DIR "/testlab/lab.sh")
            << QStringLiteral("exec") << QStringLiteral("client")
            << QStringLiteral(PELORIN_AGENT_PROGRAM) << QStringLiteral("--daemon-socket")
            << QString::fromStdString(secondDaemon_->socketPath()) << QStringLiteral("--profiles")
            << QString::fromStdString(secondHome_->file(kProfiles))
            << QStringLiteral("--secrets-file")
            << QString::fromStdString(secondHome_->file(kSecrets)) << QStringLiteral("--log-dir")
            << QString::fromStdString(secondHome_->file("logs")) << QStringLiteral("--site")
            << QStringLiteral("127.0.0.1:%1").arg(syncSite_->port());
  secondAgent_ = std::make_unique<QProcess>();
  // Error output goes straight to the test's own, which leaves standard output to the agent's JSON
  // lines for readSecond() to parse.
  secondAgent_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Connected before the process starts, so that its first output already finds a reader.
  connect(secondAgent_.get(), &QProcess::readyReadStandardOutput, this,
          &JourneyHarness::readSecond);
  secondAgent_->start(QStringLiteral("/usr/bin/env"), arguments);
  if (!secondAgent_->waitForStarted(10000)) return false;
  // The greeting the interface sends first.
  secondSend(QStringLiteral("hello"),
             {{QStringLiteral("client"), QStringLiteral("pelorin-ui")},
              {QStringLiteral("clientVersion"), QString::fromLatin1(kBuildVersion)},
              {QStringLiteral("protocol"),
               QVariantMap{{QStringLiteral("major"), 1}, {QStringLiteral("minor"), 7}}},
              {QStringLiteral("language"), language}});
  return true;
}

// Ids count up from 1, so 0 can stand for "no second agent". On a fresh harness the greeting in
// secondStart() takes 1 and the journey's first command gets 2.
int JourneyHarness::secondSend(const QString& command, const QVariantMap& args) {
  if (!secondAgent_) return 0;
  const int id = secondNextId_++;
  QJsonObject request{{QStringLiteral("id"), id}, {QStringLiteral("cmd"), command}};
  if (!args.isEmpty()) request.insert(QStringLiteral("args"), QJsonObject::fromVariantMap(args));
  // Compact JSON has no line breaks of its own, so the added newline marks the end of exactly one
  // request. The write is only queued here, and the reply comes later through readSecond().
  secondAgent_->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
  return id;
}

// Output arrives in pieces that need not end at a line's end, so the unfinished tail is kept for
// the next call. If the buffer holds one whole line and then {"id", the line is parsed and
// removed, and {"id" waits until its newline comes.
void JourneyHarness::readSecond() {
  secondOutput_.append(secondAgent_->readAllStandardOutput());
  qsizetype end;
  while ((end = secondOutput_.indexOf('\n')) >= 0) {
    const QJsonObject message = QJsonDocument::fromJson(secondOutput_.left(end)).object();
    secondOutput_.remove(0, end + 1);
    // Messages without an id answer no command and are dropped, and so is a line that does not
    // parse, since it becomes an empty object.
    if (message.contains(QStringLiteral("id")))
      secondReplies_.insert(message.value(QStringLiteral("id")).toInt(), message.toVariantMap());
  }
}

// An unknown id gives an empty map, so a journey can ask repeatedly until the reply is there.
QVariantMap JourneyHarness::secondReply(int id) const {
  return secondReplies_.value(id);
}

// Also empty while there is no second home, that is, unless start() was asked for the sync site.
QString JourneyHarness::secondHomeFileText(const QString& relative) const {
  return secondHome_ ? readText(QString::fromStdString(secondHome_->file(relative.toStdString())))
                     : QString();
}

QVariantMap JourneyHarness::secondProfilesFile() const {
  return parsedObject(secondHomeFileText(QString::fromLatin1(kProfiles)));
}

QVariantList JourneyHarness::syncSiteLog() const {
  if (!syncSite_) return {};
  // From the client namespace, whose loopback the site listens on; no proxy.
  const QVariantMap run = inClient(
      QStringLiteral("python3 -c 'import sys, urllib.request as u; sys.stdout.write(u.build_opener("
                     "u.ProxyHandler({})).open(sys.argv[1]).read().decode())' "
                     "http://127.0.0.1:%1/_test/log")
          .arg(syncSite_->port()));
  // Output that is not a JSON array, such as a Python error, gives an empty list, just as a site
  // that saw no request would.
  return QJsonDocument::fromJson(run.value(QStringLiteral("output")).toString().toUtf8())
      .array()
      .toVariantList();
}

// The arguments stay separate words with no shell between, so they need no quoting, unlike the
// command given to inClient().
QVariantMap JourneyHarness::ctl(const QStringList& arguments) const {
  std::vector<std::string> argv{
      PELORIN_CTL_PROGRAM, "--socket",
      (labRoot() + QStringLiteral("/run/pelorin/daemon.sock")).toStdString()};
  for (const QString& each : arguments) argv.push_back(each.toStdString());
  return result(runProgram(argv, 60));
}

QVariantMap JourneyHarness::snapshot() const {
  const QVariantMap run = ctl({QStringLiteral("snapshot")});
  // The status is checked first because the output may hold error text instead of the snapshot.
  return run.value(QStringLiteral("status")).toInt() == 0
             ? parsedObject(run.value(QStringLiteral("output")).toString())
             : QVariantMap();
}

// The command is a single word for sh -c inside the namespace, so pipes, quotes and redirections
// in it are handled there. PELORIN_LAB tells lab.sh which lab to enter.
QVariantMap JourneyHarness::inClient(const QString& command, int timeLimitSeconds) const {
  return result(runProgram(
      {"env", "PELORIN_LAB=" + labName().toStdString(), "bash",
       PELORIN_SOURCE_DIR "/testlab/lab.sh", "exec", "client", "sh", "-c", command.toStdString()},
      timeLimitSeconds));
}

QVariantMap JourneyHarness::inService(const QString& command, int timeLimitSeconds) const {
  // Read again at every call rather than kept, so the process entered is the one the file names
  // now.
  const std::string pid =
      readText(labRoot() + QStringLiteral("/lab/daemon.pid")).trimmed().toStdString();
  // The service's root and folder with its mounts (-r -w), never its mount
  // namespace's own root: inside a chroot that is the computer's.
  return result(
      runProgram({"nsenter", "-t", pid, "-m", "-n", "-r", "-w", "sh", "-c", command.toStdString()},
                 timeLimitSeconds));
}

QVariantMap JourneyHarness::resolved() const {
  return parsedObject(readText(labRoot() + QStringLiteral("/lab/resolved/state.json")));
}

QString JourneyHarness::serviceStateText() const {
  QString text;
  const QDir folder(labRoot() + QStringLiteral("/var/lib/pelorin"));
  // Sorted by name, so that two readings can be compared. Only files directly in the folder are
  // read, and the newline after each keeps the end of one from running into the start of the next.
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

// For "ru" and "start" the path ends in /artefacts/journeys/ru/start.png. Only the folder is made;
// the picture is the caller's to save.
QString JourneyHarness::picturePath(const QString& lang, const QString& name) const {
  const QString folder = QStringLiteral(PELORIN_BUILD_DIR "/artefacts/journeys/") + lang;
  QDir().mkpath(folder);
  return folder + QStringLiteral("/") + name + QStringLiteral(".png");
}

// Replaces an earlier scenario of the same user name. The file lies in the lab and not in the
// home, so stop() leaves it in place for later journeys.
bool JourneyHarness::setGatewayScenario(const QString& username, const QString& steps) const {
  const QString folder = labRoot() + QStringLiteral("/usr/lib/pelorin/openfortivpn.d");
  QDir().mkpath(folder);
  QFile file(folder + QStringLiteral("/") + username + QStringLiteral(".scenario"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // Compares bytes of UTF-8, not characters, so Cyrillic text is counted rightly and a short write
  // gives false.
  return file.write(steps.toUtf8()) == steps.toUtf8().size();
}

// Missing folders on the way are made and an existing file is replaced. An empty path means there
// is no home or the file cannot be opened.
QString JourneyHarness::writeHomeFile(const QString& relative, const QString& text) const {
  if (!home_) return {};
  const QString path = QString::fromStdString(home_->file(relative.toStdString()));
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write(text.toUtf8());
  return path;
}

QVariantMap JourneyHarness::vpsShortfall() const {
  const std::optional<Shortfall> missing = SSHServerSandbox::shortfall();
  if (!missing) return {};
  return {{QStringLiteral("reason"), QString::fromStdString(missing->reason)},
          {QStringLiteral("fail"), missing->then == WhenMissing::fail}};
}

QVariantMap JourneyHarness::vpsStart() {
  // A repeated call begins anew: the old sandbox goes first, then the folder its sshd used.
  vps_.reset();
  vpsFolder_.reset();
  const std::string router = labName().toStdString() + "-router";
  try {
    vpsFolder_ = std::make_unique<TempDirectory>();
    vps_ = std::make_unique<VPSSandbox>();
    const std::string vps = vps_->network().name();
    // A veth pair joins the two namespaces: router2 stays in the router while vps0 is created
    // directly inside the VPS. The order counts, as the default route is accepted only once vps0
    // has its address and is up, which makes the router reachable.
    const std::vector<std::vector<std::string>> link{
        {"ip", "-n", router, "link", "add", "router2", "type", "veth", "peer", "name", "vps0",
         "netns", vps},
        {"ip", "-n", router, "addr", "add", std::string(kVPSRouterAddress) + "/24", "dev",
         "router2"},
        {"ip", "-n", router, "link", "set", "router2", "up"},
        {"ip", "-n", vps, "addr", "add", std::string(kVPSAddress) + "/24", "dev", "vps0"},
        {"ip", "-n", vps, "link", "set", "vps0", "up"},
        {"ip", "-n", vps, "route", "add", "default", "via", kVPSRouterAddress},
    };
    // What a journey cut short left in the router.
    runProgram({"ip", "-n", router, "link", "del", "router2"});
    // Each step builds on the one before, so the first failure ends the set-up, and its output
    // becomes the text of the warning below.
    for (const std::vector<std::string>& each : link) {
      const ProgramResult run = runProgram(each);
      if (!run.ok()) throw std::runtime_error(run.output);
    }
    // The password goes in on standard input, so its spaces need no quoting. The -6 form is a
    // SHA-512 crypt hash, as the shadow file takes it.
    const auto hash =
        vps_->run({"openssl", "passwd", "-6", "-stdin"}, std::string(kVPSPassword) + "\n");
    if (hash.status != 0) throw std::runtime_error(hash.combinedOutput());
    // openssl ends the hash with a newline, which has to go because the hash lands in the middle
    // of a shadow line.
    std::string hashText = hash.output;
    while (!hashText.empty() && hashText.back() == '\n') hashText.pop_back();
    // With UsePAM off, sshd checks the password against the shadow entry itself. PermitRootLogin
    // is needed because the account has uid 0, and sshd applies that rule by uid, not by name.
    writeWholeFile(vpsFolder_->file("sshd_config"),
                   std::string("ListenAddress ") + kVPSAddress + ":22\nHostKey " +
                       vpsFolder_->file("host_key") +
                       "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                       "PermitRootLogin yes\nUsePAM no\nStrictModes no\nPidFile " +
                       vpsFolder_->file("sshd.pid") + "\n");
    // The account and the host key must exist before sshd starts, and && stops at the first step
    // that fails. The single quotes keep the shell from expanding the dollar signs in the hash.
    // sshd is called by its full path because it insists on that in order to run itself again.
    const std::string setUp =
        std::string("printf '%s\\n' '") + kVPSAccount +
        ":x:0:0:vps:/root:/bin/bash' >> /etc/passwd" + " && printf '%s\\n' '" + kVPSAccount + ":" +
        hashText + ":19000:0:99999:7:::' >> /etc/shadow" +
        " && ssh-keygen -q -t ed25519 -N '' -f " + vpsFolder_->file("host_key") +
        " && /usr/sbin/sshd -f " + vpsFolder_->file("sshd_config") + " -E " +
        vpsFolder_->file("sshd.log");
    const auto started = vps_->run({"bash", "-c", setUp});
    if (started.status != 0) throw std::runtime_error(started.combinedOutput());
  } catch (const std::exception& error) {
    qWarning() << "the VPS cannot be made:" << error.what();
    // A half-made VPS is dropped, so inVps() does not run commands in it and the caller gets an
    // empty map.
    vps_.reset();
    vpsFolder_.reset();
    return {};
  }
  return {{QStringLiteral("host"), QString::fromLatin1(kVPSAddress)},
          {QStringLiteral("user"), QString::fromLatin1(kVPSAccount)},
          {QStringLiteral("password"), QString::fromLatin1(kVPSPassword)}};
}

// Without a VPS the map is empty and has no status at all, which differs from a command that ran
// and failed.
QVariantMap JourneyHarness::inVps(const QString& command) const {
  if (!vps_) return {};
  const auto run = vps_->run({"bash", "-c", command.toStdString()});
  return {{QStringLiteral("status"), run.status},
          {QStringLiteral("output"), QString::fromStdString(run.combinedOutput())}};
}

}  // namespace pelorin::testlab
