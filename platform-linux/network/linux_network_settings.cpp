#include "platform-linux/network/linux_network_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/text_trimming.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

constexpr double kReapplyTimeLimit = 5.0;
// nmcli's exit status when NetworkManager does not run.
constexpr int kNetworkManagerNotRunning = 8;

}  // namespace

std::optional<std::string> ProcSysctl::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return std::string(trimText(text.str(), Trim::whitespace));
}

bool ProcSysctl::write(const std::string& path, const std::string& value) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t written = ::write(fd, value.data(), value.size());
  ::close(fd);
  return written >= 0 && static_cast<std::size_t>(written) == value.size();
}

LinuxNetworkSettings::LinuxNetworkSettings(LinuxInterfaceClassifier classifier,
                                           std::shared_ptr<SysctlAccessing> sysctl,
                                           std::string procRoot,
                                           std::shared_ptr<CommandRunning> commands,
                                           std::optional<std::string> nmcli, Log log)
    : classifier_(std::move(classifier)),
      sysctl_(std::move(sysctl)),
      procRoot_(std::move(procRoot)),
      commands_(std::move(commands)),
      nmcli_(std::move(nmcli)),
      log_(std::move(log)) {}

std::vector<NetworkServiceInfo> LinuxNetworkSettings::services() {
  std::vector<NetworkServiceInfo> services;
  for (const auto& name : classifier_.physicalInterfaces())
    services.push_back({name, name, true, true});
  return services;
}

std::string LinuxNetworkSettings::switchPath(const std::string& interface) const {
  return procRoot_ + "/" + interface + "/disable_ipv6";
}

std::optional<IPv6Setting> LinuxNetworkSettings::ipv6Setting(const std::string& service) {
  if (!LinuxInterfaceClassifier::isAcceptableName(service)) return std::nullopt;
  const auto value = sysctl_->read(switchPath(service));
  if (!value) return std::nullopt;
  return *value == "0" ? IPv6Setting::automatic() : IPv6Setting::off();
}

bool LinuxNetworkSettings::setIPv6(const std::string& service, const IPv6Setting& setting) {
  if (!LinuxInterfaceClassifier::isAcceptableName(service)) return false;
  const std::string path = switchPath(service);
  const bool wasOff = sysctl_->read(path) == "1";
  const bool turnOff = setting.kind == IPv6Setting::Kind::off;
  if (!sysctl_->write(path, turnOff ? "1\n" : "0\n")) return false;
  if (!turnOff && wasOff && commands_ && nmcli_) {
    const CommandResult result =
        commands_->run(*nmcli_, {"device", "reapply", service}, kReapplyTimeLimit);
    // A device NetworkManager does not manage ("Device is not activated")
    // or a NetworkManager that does not run (status 8) has nothing to
    // reapply: the kernel configures the device's IPv6 itself.
    const bool notNetworkManagers =
        result.status == kNetworkManagerNotRunning ||
        result.combinedOutput().find("Device is not activated") != std::string::npos;
    if (result.status != 0 && !notNetworkManagers) {
      log_("IPv6 " + service +
           ": NetworkManager не переприменил настройки, адрес вернётся со следующим объявлением "
           "роутера: " +
           result.combinedOutput());
    }
  }
  return true;
}

std::string LinuxNetworkSettings::serviceName(const PhysicalNetwork& network) {
  return network.interface;
}

std::shared_ptr<ProxyBypassManaging> LinuxNetworkSettings::proxyBypass() {
  return nullptr;
}

bool LinuxNetworkSettings::isLinux() const {
  return true;
}

void LinuxNetworkSettings::performWork(const std::function<void()>& work) {
  work();
}

}  // namespace pelorin
