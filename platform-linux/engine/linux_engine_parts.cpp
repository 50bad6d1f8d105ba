#include "platform-linux/engine/linux_engine_parts.h"

#include "core/socket/unix_socket_connector.h"
#include "core/store/local_file_store.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/process/posix_process_launcher.h"

namespace pelorin {

LinuxEngineParts makeEngineParts(const LinuxEngineInputs& inputs) {
  const auto log = inputs.log ? inputs.log : [](const std::string&) {};
  auto commands = std::make_shared<PosixCommandRunner>();
  auto files = std::make_shared<LocalFileStore>();
  const LinuxInterfaceClassifier classifier{inputs.sysfsRoot, inputs.assumePhysical};

  LinuxEngineParts parts;
  parts.network = std::make_shared<LinuxNetworkProbe>(commands, inputs.tools, classifier, log);
  parts.resolved = ResolvedDNS::make(
      commands, inputs.tools, files, inputs.paths.dnsStateFile(),
      [classifier] { return classifier.physicalInterfaces(); }, log, inputs.resolvConf);
  parts.settings = std::make_shared<LinuxNetworkSettings>(
      classifier, std::make_shared<ProcSysctl>(), parts.resolved.exitDNS, inputs.procRoot, commands,
      inputs.tools.nmcli, log);
  parts.power = std::make_shared<LinuxPowerNetworkEvents>(log);

  EngineEnvironment::Members& environment = parts.environment;
  environment.network = parts.network;
  environment.processes = std::make_shared<PosixProcessLauncher>();
  environment.files = files;
  environment.commands = commands;
  environment.sockets = std::make_shared<UnixSocketConnector>();
  environment.settings = parts.settings;
  environment.paths = inputs.paths;
  environment.power = parts.power;
  environment.splitDNS = parts.resolved.splitDNS;
  environment.texts = PlatformTexts::current();
  return parts;
}

std::optional<bool> pppdAcceptsRemote(const std::optional<PPPDVersion>& version) {
  if (!version) return std::nullopt;
  return *version >= PPPDVersion{2, 5, 0};
}

}  // namespace pelorin
