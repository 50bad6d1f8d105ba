#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/engine/engine_environment.h"
#include "core/engine/tunnel_engine.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/log/log_center.h"
#include "core/store/engine_paths.h"
#include "core/store/local_file_store.h"
#include "testlab/engine/fake_engine_services.h"
#include "testlab/engine/fake_platform_services.h"
#include "testlab/engine/scripted_processes.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::testlab {

// Everything an engine test needs around the engine: a private root
// directory under which all six engine directories lie (never this machine's
// /var/lib/pelorin or /etc/resolver), the real file store, and fakes of every
// other platform service, kept here so tests can look at them.
struct EngineLab {
  TempDirectory root;
  EnginePaths paths = EnginePaths::linuxDefaults().underRoot(root.path().string());
  std::shared_ptr<LocalFileStore> files = std::make_shared<LocalFileStore>();
  std::shared_ptr<FakeRouteManager> routes = std::make_shared<FakeRouteManager>();
  std::shared_ptr<FakeNetworkProbe> network = std::make_shared<FakeNetworkProbe>();
  // Children are scripted: they run until the test ends them.
  std::shared_ptr<ScriptedProcessLauncher> processes = std::make_shared<ScriptedProcessLauncher>();
  std::shared_ptr<testlab::FakeCommandRunner> commands =
      std::make_shared<testlab::FakeCommandRunner>();
  std::shared_ptr<FakeSocketConnector> sockets = std::make_shared<FakeSocketConnector>();
  std::shared_ptr<FakeNetworkSettings> settings = std::make_shared<FakeNetworkSettings>();
  std::shared_ptr<FakeDNSForwarder> dns = std::make_shared<FakeDNSForwarder>();
  std::shared_ptr<FakePowerEvents> power = std::make_shared<FakePowerEvents>();
  // The real openfortivpn back end and output parser; its program never runs.
  std::shared_ptr<OpenFortiVPNBackend> forti = std::make_shared<OpenFortiVPNBackend>(
      "/usr/lib/pelorin/openfortivpn", "/etc/ssl/certs/ca-certificates.crt", nullptr, true);
  std::shared_ptr<FakeDNS> splitDNS = std::make_shared<FakeDNS>();
  std::shared_ptr<FakeWireGuardDriver> wireGuard = std::make_shared<FakeWireGuardDriver>();
  std::shared_ptr<NoExitSharingNAT> exitSharingNAT = std::make_shared<NoExitSharingNAT>();
  std::shared_ptr<FakeConnectionReset> connectionReset = std::make_shared<FakeConnectionReset>();
  std::shared_ptr<FakeMaskFactory> masks = std::make_shared<FakeMaskFactory>();
  std::shared_ptr<LogCenter> logs = std::make_shared<LogCenter>(paths.logDirectory);
  // None: the engine's own fallback (ps and kill through `commands`).
  std::shared_ptr<ProcessInspecting> processInspector;

  // The members with every service above and the given clock.
  EngineEnvironment::Members members(EngineEnvironment::Clock clock = now) const;
  EngineEnvironment environment(EngineEnvironment::Clock clock = now) const;

  // An engine over this lab's services on the queue.
  std::shared_ptr<TunnelEngine> makeEngine(std::shared_ptr<WorkQueue> queue,
                                           EngineEnvironment::Clock clock = now,
                                           std::string version = "1.2.3") const;

  // A file of the state directory.
  std::string stateFile(const std::string& name) const {
    return paths.supportDirectory + "/" + name;
  }
};

}  // namespace pelorin::testlab
