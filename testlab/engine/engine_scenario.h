#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/dispatch/virtual_work_queue.h"
#include "core/engine/tunnel_engine.h"
#include "core/log/watchdog_record.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/engine/tunnel_engine_test_access.h"

namespace pelorin {

// Answers in test failures read as their JSON.
void PrintTo(const HelperResponse& response, std::ostream* out);

}  // namespace pelorin

namespace pelorin::testlab {

// Connections every engine scenario can use: all valid, with keys and
// passwords that pass every check.
struct ScenarioConnections {
  static const UUID office;  // internal, one device per login
  static const UUID branch;  // internal
  static const UUID exitNL;  // the first exit
  static const UUID exitDE;  // the second exit

  static InternalProfile officeProfile();
  static InternalProfile branchProfile();
  static ExitProfile exitProfile(const UUID& id);
  // Both internal profiles and both exits.
  static PelorinConfiguration configuration();
  // A password for every internal profile and keys for every exit.
  static SecretsBundle secrets();
  static std::string privateKey();    // a valid key
  static std::string presharedKey();  // another valid key
};

// An engine on a virtual queue over the lab's fakes, with its log
// directory, run in Russian; helpers to run requests and read what the
// engine logged and kept.
class EngineScenario : public ::testing::Test {
 protected:
  EngineScenario();

  // eth0 192.0.2.2/24, router and DNS server 192.0.2.1.
  static PhysicalNetwork homeNetwork();

  // Starts the engine and waits until its bootstrap ran.
  void bootstrap();
  // A request, answered through the engine's one entry (as root, or as the
  // user `uid` of the daemon's socket).
  HelperResponse request(HelperRequest request);
  HelperResponse request(HelperRequest request, std::uint32_t uid);
  // The snapshot the user `uid` gets.
  EngineSnapshot snapshotAs(std::uint32_t uid);
  HelperResponse apply(const PelorinConfiguration& configuration);
  HelperResponse setEnabled(const UUID& id, bool enabled);
  // Gives the engine the scenario's configuration and secrets.
  void install(const PelorinConfiguration& configuration = ScenarioConnections::configuration(),
               const SecretsBundle& secrets = ScenarioConnections::secrets());

  // Runs `work` on the engine's queue, as every engine operation must.
  template <typename Work>
  auto onQueue(Work work) {
    std::optional<decltype(work(*engine))> result;
    queue->runSync([&] { result.emplace(work(*engine)); });
    return std::move(*result);
  }

  // Every record of the watchdog log so far, oldest first.
  std::vector<WatchdogRecord> records() const;
  // The records whose check is the given title.
  std::vector<WatchdogRecord> records(const std::string& check) const;

  PelorinConfiguration configuration();
  SecretsBundle secrets();
  std::set<UUID> enabled();
  // The phase and generation of a session, none without one.
  std::optional<SessionPhase> phase(const UUID& id);
  std::optional<std::int64_t> generation(const UUID& id);
  std::optional<ConnectionStatus> status(const UUID& id);
  std::string stateFile(const std::string& name) const { return lab.stateFile(name); }

  LanguageScope language{AppLanguage::ru};
  EngineLab lab;
  std::shared_ptr<VirtualWorkQueue> queue = std::make_shared<VirtualWorkQueue>();
  // How far the engine's wall clock is set off the queue's time: a clock
  // stepped back or forward.
  Seconds wallClockStep{0};
  std::shared_ptr<TunnelEngine> engine;
};

}  // namespace pelorin::testlab
