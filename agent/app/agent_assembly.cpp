#include "agent/app/agent_assembly.h"

#include "agent/app/agent_environment.h"
#include "agent/secrets/blob_secrets_vault.h"
#include "agent/secrets/linux_secrets_setup.h"
#include "agent/ssh/ssh_server_script_runner.h"
#include "core/platform/device_name.h"
#include "core/protocol/build_version.h"
#include "core/protocol/daemon_socket_transport.h"
#include "core/site/agent_configuration.h"
#include "core/site/catalog_keyring.h"
#include "core/site/client_site_links.h"
#include "core/site/device_identifier.h"
#include "core/site/direct_set_catalog_http.h"
#include "core/site/direct_set_catalog_sync.h"
#include "core/site/direct_set_region.h"
#include "core/site/gateway_slot_tickets.h"
#include "core/site/gateway_slots_http.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// How the agent names itself to every site service.
std::string siteUserAgent() {
  return "Pelorin/" + std::string(kBuildVersion) + " (linux)";
}

}  // namespace

std::shared_ptr<AgentAssembly> AgentAssembly::make(WorkQueue& mainQueue, Inputs inputs) {
  auto assembly = std::make_shared<AgentAssembly>();
  assembly->inputs_ = inputs;
  assembly->locations = AgentLocations::make(inputs.options, inputs.environment, inputs.home);
  const AgentLocations& where = assembly->locations;
  auto files = std::make_shared<LocalFileStore>();

  assembly->secretsBlob = std::make_shared<DeferredBlob>();
  assembly->deviceBlob = std::make_shared<DeferredBlob>();
  assembly->identity = std::make_shared<SoftwareDeviceIdentity>(*assembly->deviceBlob);

  const AgentConfiguration site = AgentConfiguration::resolve(
      inputs.options.siteHost, inputs.environment, inputs.agentConfigurationFile,
      [files](const std::string& path) -> std::optional<Bytes> {
        try {
          return files->readBytes(path, 1 << 20);
        } catch (const std::exception&) {
          return std::nullopt;
        }
      });
  LinuxAgentPlatform::Settings settings;
  settings.appVersion = std::string(kBuildVersion);
  settings.siteHost = site.siteHost;
  settings.logDirectory = where.logDirectory;
  settings.secretsStorageNote = tr("Хранилище паролей выбирается: проверяется служба секретов…");
  settings.runDirectory = inputs.runDirectory;
  settings.autostartDirectory = where.autostartDirectory;
  settings.uiCommand = where.uiCommand;
  SSHServerScriptRunner::Settings ssh;
  ssh.environment = AgentEnvironment::forChildren(inputs.environment);
  if (inputs.isExecutable) ssh.isExecutable = inputs.isExecutable;
  settings.scriptRunner = std::make_shared<SSHServerScriptRunner>(std::move(ssh));
  settings.knownHostsDirectory = where.configDirectory + "/known_hosts";
  assembly->platform =
      std::make_shared<LinuxAgentPlatform>(settings, mainQueue, inputs.runner, files);

  assembly->store = std::make_shared<ProfilesLock>(
      std::make_shared<ProfileStore>(where.profiles, files), where.profiles, *files);

  PelorinClient::Parts parts;
  parts.transport = DaemonSocketTransport::fromSocketPath(inputs.options.daemonSocket,
                                                          DaemonSocketTransport::defaultTimeout);
  parts.vault = std::make_shared<BlobSecretsVault>(assembly->secretsBlob);
  parts.store = assembly->store;
  parts.computerName = [] { return DeviceName::current(); };
  parts.clock = [] { return now(); };
  assembly->client = PelorinClient::make(mainQueue, std::move(parts));
  assembly->model = std::make_shared<AgentModel>(assembly->client, assembly->platform);

  // The direct-set catalogue comes from the site, for the locale's country;
  // without a site the screen has the user's own sets only.
  AgentDirectSets& directSets = assembly->model->directSets();
  const auto country = [environment = inputs.environment] {
    return DirectSetRegion::detectFromEnvironment(environment);
  };
  directSets.setLocaleCountry(country);
  assembly->siteAddress = siteBaseURL(site.siteHost);
  if (const std::optional<std::string>& base = assembly->siteAddress) {
    const std::string userAgent = siteUserAgent();
    directSets.setCatalogSync(
        DirectSetCatalogSync::make(
            mainQueue, std::make_shared<DirectSetCatalogHTTP>(*base, userAgent), directSets.store(),
            CatalogKeyring::builtIn(), country, [] { return now(); }),
        mainQueue);
  }

  // One-device gateways: the coordinator agrees with the user's other
  // devices through the site's slots, naming this one by its machine model;
  // its tickets live beside the profiles file. The device key waits for the
  // secrets store to be chosen, which only the site exchanges (off the main
  // queue) ever wait for.
  if (const std::optional<std::string>& base = assembly->siteAddress) {
    // A site exchange on a worker may outlive the assembly: the key keeps
    // the device blob under the identity alive with it.
    auto owners = std::make_shared<
        std::pair<std::shared_ptr<DeferredBlob>, std::shared_ptr<SoftwareDeviceIdentity>>>(
        assembly->deviceBlob, assembly->identity);
    std::shared_ptr<const SoftwareDeviceIdentity> key(owners, owners->second.get());
    auto slots = std::make_shared<GatewaySlotsHTTP>(
        *base, key, [key] { return deviceIdentifier(*key); }, siteUserAgent(), nullptr,
        [] { return now(); });
    assembly->gatewaySlots = GatewaySlotsCoordinator::make(
        mainQueue, std::move(slots),
        FileSlotTicketStore::besideConfiguration(where.profiles, files), true,
        [name = AgentEnvironment::machineModel()] { return name; }, [] { return now(); });
    ClientGatewaySlots::attach(assembly->client, assembly->gatewaySlots);
    assembly->model->attachGatewaySlots(assembly->gatewaySlots);
  }
  return assembly;
}

void AgentAssembly::chooseSecretsStore(WorkQueue& mainQueue) {
  if (choosing_) return;
  choosing_ = true;
  LinuxSecretsSetup::Inputs setupInputs;
  setupInputs.runner = inputs_.runner;
  setupInputs.secretsFile = locations.secretsFile;
  setupInputs.deviceFile = locations.deviceFile;
  setupInputs.fileChosen = locations.userChoseSecretsFile;
  setupInputs.toolPath = inputs_.secretTool;
  setupInputs.isExecutable = inputs_.isExecutable;
  std::weak_ptr<LinuxAgentPlatform> platform = this->platform;
  mainQueue.runInBackground(
      [setupInputs, secrets = secretsBlob, device = deviceBlob] {
        LinuxSecretsSetup setup = LinuxSecretsSetup::make(setupInputs);
        for (const std::string& line : setup.log) AgentEnvironment::log(line);
        if (setup.note) AgentEnvironment::log(*setup.note);
        secrets->settle(setup.secrets);
        device->settle(setup.device);
        return setup.note;
      },
      [platform](std::optional<std::string> note) {
        if (auto shown = platform.lock()) shown->setSecretsStorageNote(std::move(note));
      });
}

}  // namespace pelorin
