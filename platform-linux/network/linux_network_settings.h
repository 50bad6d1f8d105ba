#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/command_running.h"
#include "core/platform/network_settings_managing.h"
#include "platform-linux/network/linux_tools.h"

namespace pelorin {

// Reads and writes one kernel setting file.
class SysctlAccessing {
 public:
  virtual ~SysctlAccessing() = default;

  // The file's text trimmed of white space; none when it cannot be read.
  virtual std::optional<std::string> read(const std::string& path) = 0;
  // Writes the value in one write to the existing file (never creating or
  // truncating it); true when every byte was written.
  virtual bool write(const std::string& path, const std::string& value) = 0;
};

// The real files under /proc/sys.
class ProcSysctl final : public SysctlAccessing {
 public:
  std::optional<std::string> read(const std::string& path) override;
  bool write(const std::string& path, const std::string& value) override;
};

// The network settings of a Linux computer: a service is a physical
// interface, IPv6 is its `disable_ipv6` switch, DNS is not set per service
// (the exit's DNS is scoped to its tunnel by the DNS manager), and
// switching IPv6 back on asks NetworkManager to re-apply the interface.
class LinuxNetworkSettings final : public NetworkSettingsManaging {
 public:
  using Log = std::function<void(const std::string&)>;

  LinuxNetworkSettings(LinuxInterfaceClassifier classifier, std::shared_ptr<SysctlAccessing> sysctl,
                       std::string procRoot, std::shared_ptr<CommandRunning> commands,
                       std::optional<std::string> nmcli, Log log);

  std::vector<NetworkServiceInfo> services() override;
  // `automatic` when disable_ipv6 reads "0", `off` for any other value;
  // none for a name that is no interface name or a switch that cannot be
  // read (a failed read is not "off": restoring it would switch IPv6 off
  // where it was on).
  std::optional<IPv6Setting> ipv6Setting(const std::string& service) override;
  bool setIPv6(const std::string& service, const IPv6Setting& setting) override;
  std::string serviceName(const PhysicalNetwork& network) override;
  std::shared_ptr<ProxyBypassManaging> proxyBypass() override;
  bool isLinux() const override;

 protected:
  void performWork(const std::function<void()>& work) override;

 private:
  std::string switchPath(const std::string& interface) const;

  LinuxInterfaceClassifier classifier_;
  std::shared_ptr<SysctlAccessing> sysctl_;
  std::string procRoot_;
  std::shared_ptr<CommandRunning> commands_;
  std::optional<std::string> nmcli_;
  Log log_;
};

}  // namespace pelorin
