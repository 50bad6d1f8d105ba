#include "core/engine/engine_environment.h"

#include <stdexcept>
#include <string>

#include "core/engine/services/clock_wake_detector.h"
#include "core/process/command_process_inspector.h"

namespace pelorin {

namespace {

template <typename T>
std::shared_ptr<T> required(std::shared_ptr<T> service, const char* name) {
  if (!service) throw std::invalid_argument(std::string("EngineEnvironment needs the member ") + name);
  return service;
}

}  // namespace

EngineEnvironment EngineEnvironment::make(Members members) {
  if (!members.clock) throw std::invalid_argument("EngineEnvironment needs the member clock");
  EngineEnvironment environment;
  environment.routes = required(std::move(members.routes), "routes");
  environment.network = required(std::move(members.network), "network");
  environment.processes = required(std::move(members.processes), "processes");
  environment.files = required(std::move(members.files), "files");
  environment.commands = required(std::move(members.commands), "commands");
  environment.sockets = required(std::move(members.sockets), "sockets");
  environment.settings = required(std::move(members.settings), "settings");
  environment.dns = required(std::move(members.dns), "dns");
  environment.paths = std::move(members.paths);
  environment.clock = std::move(members.clock);
  environment.processInspector = members.processInspector
                                     ? std::move(members.processInspector)
                                     : std::make_shared<CommandProcessInspector>(environment.commands);
  environment.power = members.power ? std::move(members.power) : std::make_shared<ClockWakeDetector>();
  environment.forti = required(std::move(members.forti), "forti");
  environment.splitDNS = required(std::move(members.splitDNS), "splitDNS");
  environment.wireGuard = required(std::move(members.wireGuard), "wireGuard");
  environment.exitSharingNAT = required(std::move(members.exitSharingNAT), "exitSharingNAT");
  environment.connectionReset =
      members.connectionReset ? std::move(members.connectionReset) : std::make_shared<NoConnectionReset>();
  environment.texts = members.texts;
  return environment;
}

}  // namespace pelorin
