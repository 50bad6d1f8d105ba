#include "platform-linux/daemon/daemon_runtime.h"

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "core/base/text_joining.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/dns/dns_forwarder.h"
#include "core/engine/engine_request_handler.h"
#include "core/engine/tunnel_engine.h"
#include "core/log/earlier_log_files.h"
#include "core/log/log_center.h"
#include "core/log/log_time.h"
#include "core/platform/system_error_text.h"
#include "core/protocol/build_version.h"
#include "core/store/local_file_store.h"
#include "core/text/l10n.h"
#include "platform-linux/daemon/daemon_server.h"
#include "platform-linux/daemon/protection_notice.h"
#include "platform-linux/daemon/system_users.h"
#include "platform-linux/daemon/systemd_notify.h"

namespace pelorin::DaemonRuntime {

namespace {

constexpr auto kStopLimit = std::chrono::seconds(25);
constexpr auto kCleanupLimit = std::chrono::seconds(60);

void exitWithLine(const char* why, int code) {
  writeLogLine(why);
  std::_Exit(code);
}

// Blocks SIGTERM and SIGINT in this thread and every thread started after:
// the main loop takes them with sigwait, one at a time.
sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

struct RunningService {
  DaemonOptions options;
  EnginePaths paths;
  LinuxEngineParts parts;
  std::shared_ptr<TunnelEngine> engine;
  std::shared_ptr<DaemonServer> server;
  StopFlag stopFlag;
};

void finishStop(RunningService& service) {
  for (const auto& line : service.parts.routes->removePreviousRun(false)) writeLogLine(line);
  for (const auto& line : service.parts.environment.wireGuard->removeLeftovers()) {
    writeLogLine(line);
  }
  service.server->stop();
  std::_Exit(Exit::ok);
}

void beginServiceStop(RunningService& service) {
  if (service.stopFlag.trip()) return;
  SystemdNotify::send(SystemdNotify::kStopping);
  service.server->beginStop();
  std::thread([] {
    std::this_thread::sleep_for(kStopLimit);
    exitWithLine("остановка не завершилась за 25 с", Exit::failed);
  }).detach();
  service.engine->shutdown([&service] { finishStop(service); });
}

std::string startLine(const DaemonOptions& options) {
  return std::string("запущен, версия ") + std::string(kBuildVersion) + ", протокол " +
         kProtocolVersion + ", сокет " + options.socket() + ", " +
         (options.group.empty() ? std::string("группа не меняется") : "группа " + options.group);
}

int serveUntilStopped(RunningService& service, const sigset_t& stopSignals,
                      std::unique_ptr<InstanceLock> lock) {
  DaemonServer::Configuration configuration;
  configuration.socketPath = service.options.socket();
  configuration.groupName = service.options.socketGroup();
  configuration.mode = 0660;
  configuration.maxConnections = 32;
  configuration.limits = DaemonSessionLimits{16, 64, 10, 300, 8388608, 3};
  std::weak_ptr<TunnelEngine> weakEngine = service.engine;
  service.server = std::make_shared<DaemonServer>(
      configuration, GroupPeerAuthorizer::forGroup(service.options.admittedGroup()),
      makeEngineRequestHandler(service.engine), logCallback());
  // The server holds the lock from here and releases it when it stops.
  service.server->setInstanceLock(std::move(lock));
  service.server->setFatalHandler([](const std::string&) { std::_Exit(Exit::software); });

  try {
    service.server->bindListener();
  } catch (const DaemonServerError& error) {
    writeLogLine("сокет не открылся: " + error.description());
    return error.isAlreadyRunning() ? Exit::alreadyRunning : Exit::cantCreate;
  }
  writeLogLine(startLine(service.options));

  // The previous run's exit routes become blocks that stay until the
  // engine's first reconciliation; the rest of its routes and its tunnel go.
  service.parts.routes->setProtectionKept(true);
  for (const auto& line : service.parts.routes->removePreviousRun(true)) writeLogLine(line);
  for (const auto& line : service.parts.environment.wireGuard->removeLeftovers()) {
    writeLogLine(line);
  }
  service.engine->start();
  service.parts.environment.power->start(
      [weakEngine] {
        if (auto engine = weakEngine.lock()) engine->powerEvent();
      },
      [weakEngine] {
        if (auto engine = weakEngine.lock()) {
          engine->networkChanged();
        }
      });
  // The main thread keeps taking stop signals while the bootstrap runs: a
  // stop asked for then runs its course after the bootstrap, and the
  // service never starts accepting.
  std::atomic<bool> bootstrapped{false};
  std::thread bootstrapWait([&] {
    service.engine->waitUntilBootstrapped();
    bootstrapped = true;
  });
  while (!bootstrapped) {
    const timespec pause{0, 100'000'000};
    if (sigtimedwait(&stopSignals, nullptr, &pause) > 0) beginServiceStop(service);
  }
  bootstrapWait.join();
  if (!service.stopFlag.isTripped()) {
    service.server->startAccepting();
    LocalFileStore files(LocalFileStore::LinkReads::refused);
    ProtectionNotice::remove(service.paths.runDirectory, files);
    SystemdNotify::send(SystemdNotify::kReady);
  }

  for (;;) {
    int received = 0;
    if (sigwait(&stopSignals, &received) == 0) beginServiceStop(service);
  }
}

int cleanUpPreviousRun(RunningService& service, std::unique_ptr<InstanceLock> lock) {
  auto& environment = service.parts.environment;
  service.engine->loadLanguage();
  std::vector<std::string> protections;
  if (service.options.afterFailure) {
    protections = service.parts.routes->describeKeptBlocks();
    const std::string tunnel = environment.wireGuard->interfaceName();
    if (std::filesystem::exists("/sys/class/net/" + tunnel + "/ifindex")) {
      protections.push_back(tr("интерфейс выхода %@ (WireGuard)", tunnel));
    }
    if (service.parts.resolved && service.parts.resolved->exitScopeApplied()) {
      protections.push_back(tr("DNS выхода, привязанный к туннелю (systemd-resolved)"));
    }
  }
  for (const auto& line : service.parts.routes->removePreviousRun(false)) writeLogLine(line);
  for (const auto& line : environment.wireGuard->removeLeftovers()) writeLogLine(line);

  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  service.engine->cleanup([finished] { finished->set_value(); });
  const bool inTime = done.wait_for(kCleanupLimit) == std::future_status::ready;
  LocalFileStore files(LocalFileStore::LinkReads::refused);
  // Written by the cleanup before its completion, so read only when it came.
  const std::vector<std::string> stillRunning =
      inTime ? service.engine->leftoversStillRunning() : std::vector<std::string>{};
  const int code =
      finishCleanup(inTime, stillRunning, protections, service.paths, files, !service.options.root);
  if (lock) lock->close();
  return code;
}

}  // namespace

int finishCleanup(bool inTime, const std::vector<std::string>& stillRunning,
                  const std::vector<std::string>& protections, const EnginePaths& paths,
                  FileStoring& files, bool broadcast) {
  if (!inTime) {
    writeLogLine("очистка не завершилась за 60 с");
  } else if (!stillRunning.empty()) {
    writeLogLine("очистка не выполнена: " + joinText(stillRunning, "; "));
  } else {
    writeLogLine("очистка выполнена");
  }
  // The protection went with the leftovers, before the ledger's turn: the
  // user learns of it whether or not the ledger work finished in time.
  if (!protections.empty()) ProtectionNotice::write(protections, paths, files, broadcast);
  return inTime && stillRunning.empty() ? Exit::ok : Exit::failed;
}

std::string logLine(const std::string& text, int priority, bool journal, TimePoint time) {
  if (journal) return "<" + std::to_string(priority) + ">" + text + "\n";
  return LogTime::text(time) + "  pelorin-daemon: " + text + "\n";
}

void writeLogLine(const std::string& text, int priority) {
  const std::string line = logLine(text, priority, std::getenv("JOURNAL_STREAM") != nullptr, now());
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::function<void(const std::string&)> logCallback() {
  return [](const std::string& text) { writeLogLine(text, kInfo); };
}

std::optional<std::string> prepareDirectories(const EnginePaths& paths, const std::string& group,
                                              FileStoring& files,
                                              const std::optional<std::string>& root) {
  std::optional<gid_t> groupID;
  if (!group.empty()) {
    const SystemUsers::GroupLookup lookup = SystemUsers::lookupGroup(group);
    if (lookup.kind == SystemUsers::GroupLookup::Kind::found) groupID = lookup.groupID;
  }
  for (const EngineDirectory directory :
       {EngineDirectory::state, EngineDirectory::run, EngineDirectory::log}) {
    const std::string& path = pathOf(paths, directory);
    try {
      if (root) {
        LocalFileStore::createDirectoryBeneath(*root, path, modeOf(directory));
      } else {
        files.createDirectory(path, modeOf(directory));
      }
    } catch (const FileStoreError& error) {
      if (error.failure() == FileFailure::linkInPlace ||
          error.failure() == FileFailure::foreignFolder)
        return error.userText();
      return "не удалось создать " + path + ": " + error.what();
    } catch (const std::exception& error) {
      return "не удалось создать " + path + ": " + error.what();
    }
    if (directory == EngineDirectory::log && groupID) {
      [[maybe_unused]] const int changed =
          ::fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(-1), *groupID, AT_SYMLINK_NOFOLLOW);
    }
    const std::string probe = path + "/.write-test-" + std::to_string(::getpid());
    try {
      files.writeText("ok", probe, 0600);
    } catch (const std::exception& error) {
      return "в " + path + " нельзя писать: " + error.what();
    }
    files.remove(probe);
  }
  if (!root) return std::nullopt;
  // The folders the service only uses (its programs, the resolver files,
  // WireGuard's sockets), where they are: the service's own, reached without
  // a link, like those it made.
  for (const std::string* path :
       {&paths.binDirectory, &paths.resolverDirectory, &paths.wireGuardSocketDirectory}) {
    try {
      LocalFileStore::checkFoldersBeneath(*root, *path);
    } catch (const FileStoreError& error) {
      if (error.failure() == FileFailure::linkInPlace ||
          error.failure() == FileFailure::foreignFolder)
        return error.userText();
      return "не удалось проверить " + *path + ": " + error.what();
    }
  }
  return std::nullopt;
}

LinuxEngineParts makeEngineParts(const DaemonOptions& options,
                                 std::function<void(const std::string&)> log) {
  LinuxEngineInputs inputs;
  inputs.assumePhysical = {options.assumePhysical.begin(), options.assumePhysical.end()};
  inputs.paths = options.paths();
  inputs.log = log;
  LinuxEngineParts parts = pelorin::makeEngineParts(inputs);

  // The relay for the exit's DNS on 127.0.0.1:53.
  if (!parts.environment.dns) {
    parts.environment.dns = std::make_shared<DNSForwarder>(
        IPv4Address::fromOctets(127, 0, 0, 1), 53, DNSForwarderTiming::standard(), false);
  }
  return parts;
}

int run(const DaemonOptions& options) {
  // Blocks of a quarter megabyte and more (the buffers of long request
  // lines) come straight from the system and go back to it when freed: a
  // fixed threshold, so that one long line does not teach the allocator to
  // keep the next in its heap.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::umask(022);
  const sigset_t stopSignals = blockStopSignals();
  if (::geteuid() != 0) {
    writeLogLine("нужны права root: службу запускает systemd");
    return Exit::noPermission;
  }
  const bool cleaning = options.mode == DaemonOptions::Mode::cleanup;
  auto service = std::make_unique<RunningService>();
  service->options = options;
  service->paths = options.paths();
  LocalFileStore files(LocalFileStore::LinkReads::refused);
  if (auto failure = prepareDirectories(service->paths, options.group, files, options.root)) {
    writeLogLine(*failure);
    if (!cleaning) return Exit::cantCreate;
    writeLogLine("очистка продолжается без записи состояния на диск");
  }

  std::unique_ptr<InstanceLock> lock;
  try {
    lock = std::make_unique<InstanceLock>(service->paths.runDirectory + "/daemon.lock");
  } catch (const DaemonServerError& error) {
    if (error.isAlreadyRunning()) {
      writeLogLine(cleaning ? "очистка не выполнена, служба работает: " + error.description()
                            : error.description());
      return Exit::alreadyRunning;
    }
    if (!cleaning) {
      writeLogLine(error.description());
      return Exit::cantCreate;
    }
    writeLogLine("замок единственной копии недоступен (" + error.description() +
                 "), очистка идёт без него");
  }

  try {
    service->parts = makeEngineParts(options, logCallback());
    // Logs an earlier version left open to every user are closed to them.
    EarlierLogFiles::withhold(service->paths.logDirectory);
    auto logs = std::make_shared<LogCenter>(service->paths.logDirectory);
    auto queue =
        std::make_shared<AsioWorkQueue>(AsioWorkQueue::Options{.label = "com.pelorin.engine"});
    service->engine = TunnelEngine::make(EngineEnvironment::make(service->parts.environment), logs,
                                         std::string(kBuildVersion), queue);
    service->engine->setServiceLog(logCallback());
  } catch (const std::exception& error) {
    // An assembly that lacks a service is a fault of this build.
    writeLogLine(std::string("движок не собран: ") + error.what());
    service.release();
    return Exit::software;
  }

  if (cleaning) {
    const int code = cleanUpPreviousRun(*service, std::move(lock));
    // The engine and its queue stay up to the process's end: the caller
    // exits without waiting for their threads.
    service.release();
    return code;
  }
  // The service lives until the process ends; the stop path ends it.
  RunningService& running = *service.release();
  return serveUntilStopped(running, stopSignals, std::move(lock));
}

}  // namespace pelorin::DaemonRuntime
