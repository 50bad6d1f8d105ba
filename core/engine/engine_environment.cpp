#include "core/engine/engine_environment.h"

#include <stdexcept>
#include <string>

#include "core/backends/wireguard/wireguard_mask_relay.h"
#include "core/platform/stand_in_service.h"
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
  // The clock is a std::function, not a shared pointer, so it cannot go through require.
  if (!environment.clock) throw std::invalid_argument("EngineEnvironment needs the member clock");
  require(environment.routes, "routes");
  require(environment.network, "network");
  require(environment.processes, "processes");
  require(environment.files, "files");
  require(environment.commands, "commands");
  require(environment.sockets, "sockets");
  require(environment.settings, "settings");
  require(environment.dns, "dns");
  require(environment.forti, "forti");
  require(environment.dnsManager, "dnsManager");
  require(environment.wireGuard, "wireGuard");
  require(environment.exitSharingNAT, "exitSharingNAT");
  require(environment.power, "power");
  require(environment.connectionReset, "connectionReset");
  // Must follow the check of commands, because the default inspector is built on them.
  if (!environment.processInspector) {
    environment.processInspector = std::make_shared<CommandProcessInspector>(environment.commands);
  }
  if (!environment.makeMask) environment.makeMask = WireGuardMaskRelay::factory();
  return environment;
}

std::vector<EngineEnvironment::ServiceInUse> EngineEnvironment::services() const {
  std::vector<ServiceInUse> list;
  auto add = [&](const char* member, const auto& service) {
    // An empty pointer also casts to null and would be listed as a real service, so the record
    // should come from make.
    const auto* standIn = dynamic_cast<const StandInService*>(service.get());
    list.push_back({member, standIn ? std::optional(standIn->standInText()) : std::nullopt});
  };
  add("routes", routes);
  add("network", network);
  add("processes", processes);
  add("files", files);
  add("commands", commands);
  add("sockets", sockets);
  add("settings", settings);
  add("dns", dns);
  add("processInspector", processInspector);
  add("power", power);
  add("forti", forti);
  add("dnsManager", dnsManager);
  add("wireGuard", wireGuard);
  add("exitSharingNAT", exitSharingNAT);
  add("connectionReset", connectionReset);
  return list;
}

}  // namespace pelorin
