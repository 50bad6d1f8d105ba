#include "testlab/engine/internal_engine_lab.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/forti/openfortivpn_backend.h"
#include "core/log/log_reading.h"
#include "core/platform/clock_wake_detector.h"
#include "platform-linux/network/linux_network_probe.h"
#include "platform-linux/process/linux_preflight_launcher.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "testlab/engine/namespace_network_probe.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace fs = std::filesystem;

namespace {

// The lab is built in the constructor's initializer list, where options cannot be changed step by
// step, so they are prepared here.
RoutedLab::Options routedLabWithoutDNS() {
  RoutedLab::Options options;
  options.dns = false;
  return options;
}

}  // namespace

InternalEngineLab::InternalEngineLab()
    : lab(routedLabWithoutDNS()),
      program(root.file("usr/lib/pelorin/openfortivpn")),
      commands(std::make_shared<NamespaceCommandRunner>(lab.client())) {
  fs::create_directories(root.path() / "usr/lib/pelorin");
  fs::create_directories(root.path() / "dev");
  // Each lab gets its own copy, because the run records and the cue lie in a `.d` folder next to
  // the program and would mix if labs shared one. The target folder has to exist before the copy.
  fs::copy_file(PELORIN_FAKE_OPENFORTIVPN, program);
  // Sets mode 0755 whatever the copied file had, so the program can be started.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(program + ".d");
  writeWholeFile(root.file("dev/ppp"), "");  // stands for /dev/ppp, which this kernel lacks

  engineLab.files->createDirectory(engineLab.paths.supportDirectory, 0700);
  engineLab.files->createDirectory(engineLab.paths.logDirectory, 0750);
  // Starts from the engine lab's own members and replaces those that should be real here. This has
  // to be finished before `EngineEnvironment::make` takes them.
  EngineEnvironment::Members members = engineLab.members(queue->wallClock());
  members.routes = std::make_shared<LinuxRouteManager>(
      commands, LinuxTools{}, [](const std::string& name) { return name == "client0"; },
      [](const std::string&) {}, now);
  members.network = std::make_shared<NamespaceNetworkProbe>(
      lab.client(),
      std::make_shared<LinuxNetworkProbe>(commands, LinuxTools{},
                                          LinuxInterfaceClassifier{"/sys/class/net", {"client0"}},
                                          [](const std::string&) {}));
  LinuxPreflightLauncher::Settings preflight;
  preflight.pppDevice = root.file("dev/ppp");
  // Two layers: the inner launcher does the preflight with the settings above, the outer one is
  // given the client namespace. It is kept as a member because the destructor asks it how many
  // children still run.
  launcher = std::make_shared<NamespaceLauncher>(
      lab.client(),
      std::make_shared<LinuxPreflightLauncher>(std::make_shared<PosixProcessLauncher>(),
                                               std::make_shared<FakeCommandRunner>(), preflight));
  members.processes = launcher;
  members.forti = std::make_shared<OpenFortiVPNBackend>(
      program, "/etc/ssl/certs/ca-certificates.crt", [] { return std::optional<bool>(); }, true);
  // Describes two links: `client0` with a DNS server and the default route, and `ppp0` with
  // neither, as a tunnel link looks before any DNS is set on it.
  resolvectl.setState(JSONValue::parse(R"({"links": [
      {"index": 2, "name": "client0", "dns": ["192.0.2.1"], "domains": [], "defaultRoute": true},
      {"index": 9, "name": "ppp0", "dns": [], "domains": [], "defaultRoute": null}]})"));
  resolved = std::make_unique<ResolvedRun>(resolvectl, root.file("dns-state.json"),
                                           std::vector<std::string>{"client0"});
  members.dnsManager = resolved->dns;
  // Set before the engine starts, because the second clock below measures from it.
  started_ = queue->wallNow();
  // Both clocks follow the queue, but only the first adds `slept`. After 10 seconds of queue time
  // with `slept` at 30, the first has moved 40 seconds and the second 10, and that gap of 30 is
  // what looks like sleep.
  members.power = std::make_shared<ClockWakeDetector>(
      [this] { return queue->wallNow() + Seconds(slept.load()); },
      [this] { return (queue->wallNow() - started_).count(); });
  engine = TunnelEngine::make(EngineEnvironment::make(members), engineLab.logs, "1.0", queue);
  engine->start();
  // Waits for the start-up to finish, so that the first request of a test meets an engine that is
  // ready.
  engine->waitUntilBootstrapped();
}

InternalEngineLab::~InternalEngineLab() {
  // Every connection off first, so that no child outlives the lab.
  submit(HelperRequest{HelperRequest::DisableAll{}});
  // Gives the children up to 200 rounds to end: 10 seconds on the queue's clock and at least 5 in
  // real time. The engine is shut down only afterwards, since it has to see them off.
  drive([&] { return launcher->running() == 0; }, 200);
  bool stopped = false;
  engine->shutdown([&] { stopped = true; });
  queue->runUntilIdle();
}

InternalProfile InternalEngineLab::profile(const std::string& scenario) {
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Офис";
  profile.host = RoutedLab::serverAddress.description();
  // The scenario travels as the user name, so one configuration can hold profiles that play out
  // differently.
  profile.username = scenario;
  profile.addresses = {"10.0.0.0/24"};
  return profile;
}

// Runs the queue until idle and answers what the engine said by then; empty means it had not
// answered yet.
std::optional<HelperResponse> InternalEngineLab::submit(HelperRequest request) {
  std::optional<HelperResponse> answer;
  engine->submit(std::move(request), [&](HelperResponse response) { answer = response; });
  queue->runUntilIdle();
  return answer;
}

void InternalEngineLab::install(const PelorinConfiguration& configuration,
                                const std::vector<UUID>& enabled) {
  SecretsBundle secrets;
  for (const InternalProfile& profile : configuration.profiles)
    secrets.internals[profile.id].password = "secret";
  // A missing answer differs from `ok` as well, so it is treated like a refusal. The configuration
  // has to be in before the loop below can turn its profiles on.
  if (submit(HelperRequest{HelperRequest::ReplaceAll{configuration, secrets}}) !=
      HelperResponse::ok())
    throw std::runtime_error("the lab's configuration was refused");
  for (const UUID& id : enabled) {
    if (submit(HelperRequest{HelperRequest::SetEnabled{id, true}}) != HelperResponse::ok())
      throw std::runtime_error("a lab connection could not be turned on");
  }
}

// Moves both times on together: each round adds 0.05 seconds to the queue and sleeps 25 ms, so
// that child processes get real time to act. Stops as soon as `done` holds, or after the given
// rounds.
bool InternalEngineLab::drive(const std::function<bool()>& done, int rounds) {
  for (int round = 0; round < rounds && !done(); ++round) {
    queue->runUntilIdle();
    // Asked again after the queue has run, so time does not move past the moment the condition
    // came true.
    if (done()) break;
    queue->advance(Seconds(0.05));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

// Waits in real time without advancing the queue's clock, for results that depend on child
// processes and not on timers.
bool InternalEngineLab::settle(const std::function<bool()>& done) {
  return waitUntil([&] {
    queue->runUntilIdle();
    return done();
  });
}

void InternalEngineLab::advance(double seconds) {
  // Work already due is done at the present time first, before the clock jumps.
  queue->runUntilIdle();
  queue->advance(Seconds(seconds));
}

EngineSnapshot InternalEngineLab::snapshot() const {
  return engine->publishedSnapshot();
}

SessionSnapshot InternalEngineLab::row(const UUID& id) const {
  EngineSnapshot latest = snapshot();
  const SessionSnapshot* found = latest.session(id);
  // Copied, because the pointer leads into the local snapshot. An unknown id gives an empty row.
  return found ? *found : SessionSnapshot{};
}

std::vector<WatchdogRecord> InternalEngineLab::records() const {
  return LogReading::watchdogRecords(engineLab.paths.logDirectory, {}, 1000);
}

std::vector<WatchdogRecord> InternalEngineLab::records(const std::string& check) const {
  std::vector<WatchdogRecord> found;
  for (WatchdogRecord& record : records())
    if (record.check == check) found.push_back(std::move(record));
  return found;
}

std::vector<std::string> InternalEngineLab::connectionTexts(const UUID& id) const {
  std::vector<std::string> texts;
  for (const ConnectionLogLine& line :
       LogReading::connectionLines(id, engineLab.paths.logDirectory, 1000, std::nullopt))
    texts.push_back(line.text);
  return texts;
}

bool InternalEngineLab::logged(const UUID& id, const std::string& piece) const {
  const std::vector<std::string> texts = connectionTexts(id);
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(piece) != text.npos; });
}

// Puts the watchdog records first and the connection's lines after them, not merged by time; meant
// for reading when a test fails.
std::string InternalEngineLab::story(const UUID& id) const {
  std::string text;
  for (const WatchdogRecord& record : records())
    text += record.check + " | " + record.result + " | " + record.action + "\n";
  for (const std::string& line : connectionTexts(id)) text += line + "\n";
  return text;
}

std::vector<nlohmann::json> InternalEngineLab::runs() const {
  std::vector<std::pair<fs::file_time_type, nlohmann::json>> found;
  const fs::path folder = program + ".d/runs";
  // No folder means the program has not recorded a run yet, which gives an empty list.
  if (fs::exists(folder)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      found.emplace_back(entry.last_write_time(),
                         nlohmann::json::parse(readWholeFile(entry.path().string())));
    }
  }
  // A directory is listed in no particular order, so the runs are sorted by when their files were
  // last written, oldest first.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<nlohmann::json> ordered;
  for (auto& [time, record] : found) ordered.push_back(std::move(record));
  return ordered;
}

void InternalEngineLab::cue() const {
  writeWholeFile(program + ".d/cue", "");
}

std::string InternalEngineLab::routeDump() const {
  // Lists all tables, since a route outside the main one would be missed otherwise, and adds the
  // rules that choose between them. Comparing two dumps shows whether anything was left behind.
  return lab.client().execOrThrow({"ip", "-4", "route", "show", "table", "all"}) +
         lab.client().execOrThrow({"ip", "-4", "rule", "show"});
}

}  // namespace pelorin::testlab
