#include "agent/app/agent_assembly.h"

#include "agent/app/agent_environment.h"
#include "agent/secrets/blob_secrets_vault.h"
#include "agent/secrets/linux_secrets_setup.h"
#include "agent/ssh/ssh_server_script_runner.h"
#include "core/http/http_client.h"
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
#include "core/sync/server_sync_files.h"
#include "core/sync/sync_http_transport.h"
#include "core/text/l10n.h"
#include "core/text/language_scope.h"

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

  assembly->siteAddress = siteBaseURL(site.siteHost);
  const std::string userAgent = siteUserAgent();
  // A site exchange on a worker may outlive the assembly: the identity it
  // signs with keeps the device blob under it alive too.
  auto owners = std::make_shared<
      std::pair<std::shared_ptr<DeferredBlob>, std::shared_ptr<SoftwareDeviceIdentity>>>(
      assembly->deviceBlob, assembly->identity);
  const std::shared_ptr<SoftwareDeviceIdentity> identity(owners, owners->second.get());

  PelorinClient::Parts parts;
  // Settings sync goes through the site, signed with the device key; the
  // sync key lives beside it in the device record.
  if (const std::optional<std::string>& base = assembly->siteAddress) {
    auto transport = std::make_shared<SyncHTTPTransport>(
        *base, identity, [identity] { return deviceIdentifier(*identity); }, [] { return now(); },
        std::make_shared<CurlHTTPClient>(userAgent));
    // The key store keeps the identity it reads alive.
    std::shared_ptr<SyncKeyStore> keys(new IdentitySyncKeyStore(*identity),
                                       [identity](SyncKeyStore* store) { delete store; });
    parts.serverSync = std::make_shared<ServerSyncFiles>(std::move(transport), std::move(keys));
  }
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
  if (const std::optional<std::string>& base = assembly->siteAddress) {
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
    auto slots = std::make_shared<GatewaySlotsHTTP>(
        *base, identity, [identity] { return deviceIdentifier(*identity); }, userAgent, nullptr,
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
  std::weak_ptr<AgentModel> model = this->model;
  std::weak_ptr<PelorinClient> client = this->client;
  struct Chosen {
    std::optional<std::string> note;
    AppLanguage noteLanguage;
    std::optional<std::string> setAsideRecord;
  };
  mainQueue.runInBackground(
      [setupInputs, secrets = secretsBlob, device = deviceBlob, identity = identity,
       site = siteAddress.has_value(), afterChoice = inputs_.afterChoice] {
        // The language the note is worded in, taken before the wording and
        // held for all of it: a client's language set meanwhile (the
        // greeting, on the main queue) finds the note already in it or
        // rewords it from this one, and no note mixes the two.
        const AppLanguage noteLanguage = L10n::language();
        const PinnedLanguage wording(noteLanguage);
        LinuxSecretsSetup setup = LinuxSecretsSetup::make(setupInputs);
        if (afterChoice) afterChoice();
        for (const std::string& line : setup.log) AgentEnvironment::log(line);
        if (setup.note) AgentEnvironment::log(*setup.note);
        secrets->settle(setup.secrets);
        device->settle(setup.device);
        Chosen chosen{setup.note, noteLanguage, std::nullopt};
        // The site services sign with the device key: its record is read
        // now, and a damaged one, set aside, is named to the user at once.
        if (site) {
          identity->publicKey();
          chosen.setAsideRecord = identity->takeSetAsideRecord();
        }
        return chosen;
      },
      [platform, model, client](Chosen chosen) {
        if (auto shown = platform.lock())
          shown->setSecretsStorageNote(std::move(chosen.note), chosen.noteLanguage);
        // The device record can be read now: whether it holds a sync key.
        if (auto agent = model.lock()) agent->sync().refreshKey();
        if (auto told = client.lock(); told && chosen.setAsideRecord) {
          const std::string text =
              tr("Запись ключа устройства была повреждена и отложена в %@. Создан новый ключ: "
                 "включите синхронизацию заново, если она была включена",
                 *chosen.setAsideRecord);
          AgentEnvironment::log(text);
          told->postNotice(ClientNotice::Kind::warning, text);
        }
      });
}

}  // namespace pelorin
