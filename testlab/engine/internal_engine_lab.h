#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/tunnel_engine.h"
#include "core/log/watchdog_record.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_response.h"
#include "core/text/language_scope.h"
#include "platform-linux/resolved/resolved_dns_test_rig.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/namespace_launcher.h"
#include "testlab/fake_system_tool.h"
#include "testlab/process/namespace_command_runner.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// The whole engine on the routed lab's client, in Russian, on virtual time:
// the fake openfortivpn (installed as the daemon's openfortivpn under a test
// root) runs in the client namespace through the preflight launcher, the
// Linux route manager and network probe work there with the real `ip`,
// split DNS goes to the fake resolvectl, and the sleep detector reads the
// queue's clock, so that `sleep` makes the wall clock jump as a sleep does.
// Needs root; nothing of this machine's own network is touched.
class InternalEngineLab {
 public:
  InternalEngineLab();
  ~InternalEngineLab();
  InternalEngineLab(const InternalEngineLab&) = delete;
  InternalEngineLab& operator=(const InternalEngineLab&) = delete;

  // A profile of the lab's gateway (the server's address) with the fake's
  // scenario as its username, the network 10.0.0.0/24 behind it and no
  // domains.
  static InternalProfile profile(const std::string& scenario);

  // A request through the engine's one entry, with the queue run until the
  // answer came.
  std::optional<HelperResponse> submit(HelperRequest request);
  // Replaces the configuration and secrets (every profile with the
  // password "secret") and turns the profiles on.
  void install(const PelorinConfiguration& configuration, const std::vector<UUID>& enabled);

  // Runs the engine while the children and `ip` work for real: virtual time
  // moves 50 ms every 25 ms of the wall clock, until `done` holds or the
  // rounds are over (400: about 20 s of virtual time); answers `done`.
  bool drive(const std::function<bool()>& done, int rounds = 400);
  // Runs what the children and the engine post, without moving virtual
  // time, until `done` holds (or the lab's wait limit passed); answers
  // `done`. For what comes of a child alone: its lines, its end.
  bool settle(const std::function<bool()>& done);
  // Moves virtual time on by `seconds` at once, running what falls due.
  void advance(double seconds);

  // The profile's row of the latest snapshot (an empty row when none).
  SessionSnapshot row(const UUID& id) const;
  EngineSnapshot snapshot() const;
  // The watchdog records with this check title, oldest first, read back
  // through the log reader.
  std::vector<WatchdogRecord> records(const std::string& check) const;
  std::vector<WatchdogRecord> records() const;
  // The connection log of a profile, read back through the log reader.
  std::vector<std::string> connectionTexts(const UUID& id) const;
  bool logged(const UUID& id, const std::string& piece) const;
  // Every record and connection log line of a profile, for a failure's
  // message.
  std::string story(const UUID& id) const;

  // Starts of openfortivpn so far.
  int launches() const { return launcher->launches(); }
  // The fake's record of each run (arguments, standard input, pid), in
  // the order the runs started.
  std::vector<nlohmann::json> runs() const;
  // Lets a waiting fake ("kick-cue", ...) take its turn.
  void cue() const;

  // The client's routing tables and rules.
  std::string routeDump() const;

  // Runs `work` on the engine's queue.
  template <typename Work>
  auto onQueue(Work work) {
    std::optional<decltype(work(*engine))> result;
    queue->runSync([&] { result.emplace(work(*engine)); });
    return std::move(*result);
  }

  LanguageScope russian{AppLanguage::ru};
  RoutedLab lab;
  TempDirectory root;
  const std::string program;  // the fake's path under the root
  std::shared_ptr<NamespaceCommandRunner> commands;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  EngineLab engineLab;
  std::shared_ptr<NamespaceLauncher> launcher;
  FakeSystemTool resolvectl{"resolvectl"};
  std::unique_ptr<ResolvedRun> resolved;
  // Seconds the computer "slept": the wall clock runs that far ahead of the
  // uptime.
  std::atomic<double> slept{0};
  std::shared_ptr<TunnelEngine> engine;

 private:
  TimePoint started_;
};

}  // namespace pelorin::testlab
