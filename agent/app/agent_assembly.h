#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/app/agent_locations.h"
#include "agent/app/deferred_blob.h"
#include "agent/app/linux_agent_options.h"
#include "agent/app/profiles_lock.h"
#include "agent/model/agent_model.h"
#include "agent/platform/linux_agent_platform.h"
#include "core/client/pelorin_client.h"
#include "core/dispatch/work_queue.h"
#include "core/site/gateway_slots_coordinator.h"
#include "core/site/software_device_identity.h"
#include "platform-linux/network/system_programs.h"
#include "platform-linux/process/input_command_running.h"

namespace pelorin {

// Every long-lived object of a serving agent. Built on the main queue
// without waiting for anything slow: the daemon is reached by the refresh
// loop, and the secrets store is chosen (secret service probe, migration)
// by `chooseSecretsStore` after the session answers, off the main queue;
// until then the vault's reads wait for the choice and the state says that
// the store is being chosen.
struct AgentAssembly {
  AgentLocations locations;
  std::shared_ptr<ProfilesLock> store;
  std::shared_ptr<DeferredBlob> secretsBlob;
  std::shared_ptr<DeferredBlob> deviceBlob;
  // The key this device signs its site requests with, and the sync key
  // beside it, over the device blob.
  std::shared_ptr<SoftwareDeviceIdentity> identity;
  // The site's HTTPS base address; none when no site host is set, and then
  // the agent runs without the site's services.
  std::optional<std::string> siteAddress;
  std::shared_ptr<LinuxAgentPlatform> platform;
  std::shared_ptr<PelorinClient> client;
  std::shared_ptr<AgentModel> model;
  // The coordinator of one-device gateways, attached to the client and the
  // model; none without a site address.
  std::shared_ptr<GatewaySlotsCoordinator> gatewaySlots;

  struct Inputs {
    LinuxAgentOptions options;
    std::map<std::string, std::string> environment;
    std::string home;
    std::shared_ptr<InputCommandRunning> runner;
    std::string agentConfigurationFile = "/etc/pelorin/agent.json";
    std::string secretTool = systemProgramPath("secret-tool");
    std::string runDirectory = "/run/pelorin";
    std::function<bool(const std::string& path)> isExecutable;
    // Runs on the worker once the secrets store is chosen, before its note
    // goes to the main queue (tests: the language a client gives then).
    std::function<void()> afterChoice;
  };

  static std::shared_ptr<AgentAssembly> make(WorkQueue& mainQueue, Inputs inputs);

  // Probes the secret service and moves the records (on a worker), then
  // settles the two blobs, writes the set-up's log lines to standard error
  // and shows its note. Once.
  void chooseSecretsStore(WorkQueue& mainQueue);

 private:
  Inputs inputs_;
  bool choosing_ = false;
};

}  // namespace pelorin
