#include "core/engine/engine_environment.h"

#include <stdexcept>
#include <string>

#include "core/engine/services/clock_wake_detector.h"
#include "core/forti/openfortivpn_backend.h"
#include "core/process/command_process_inspector.h"

namespace pelorin {

namespace {

template <typename T>
void require(const std::shared_ptr<T>& service, const char* name) {
  if (!service)
    throw std::invalid_argument(std::string("EngineEnvironment needs the member ") + name);
}

}  // namespace

EngineEnvironment EngineEnvironment::make(Members environment) {
  if (!environment.clock) throw std::invalid_argument("EngineEnvironment needs the member clock");
  require(environment.routes, "routes");
  require(environment.network, "network");
  require(environment.processes, "processes");
  require(environment.files, "files");
  require(environment.commands, "commands");
  require(environment.sockets, "sockets");
  require(environment.settings, "settings");
  require(environment.dns, "dns");
  require(environment.splitDNS, "splitDNS");
  require(environment.wireGuard, "wireGuard");
  require(environment.exitSharingNAT, "exitSharingNAT");
  if (!environment.processInspector) {
    environment.processInspector = std::make_shared<CommandProcessInspector>(environment.commands);
  }
  if (!environment.power) environment.power = std::make_shared<ClockWakeDetector>();
  if (!environment.forti) {
    environment.forti = std::make_shared<OpenFortiVPNBackend>(
        environment.paths.openfortivpnExecutable(), "/etc/ssl/certs/ca-certificates.crt",
        OpenFortiVPNBackend::AcceptRemoteProbe(), false);
  }
  if (!environment.connectionReset)
    environment.connectionReset = std::make_shared<NoConnectionReset>();
  return environment;
}

}  // namespace pelorin
