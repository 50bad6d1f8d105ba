#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/command_running.h"
#include "core/platform/dns_managing.h"
#include "core/platform/network_settings_managing.h"

namespace pelorin {

// The network settings and proxy exceptions of a system whose network
// configuration is a list of named services managed with
// /usr/sbin/networksetup and /usr/sbin/scutil. Every call runs the tool
// again (no cache) and reads its standard output: a read ignores the exit
// status and parses what there is, a set is true exactly when the tool
// exits with 0. A service name always travels as one argument.
class NetworkSetupController final : public NetworkSettingsManaging,
                                     public ServiceDNSServers,
                                     public ProxyBypassManaging,
                                     public std::enable_shared_from_this<NetworkSetupController> {
 public:
  static constexpr const char* kNetworkTool = "/usr/sbin/networksetup";
  static constexpr const char* kProxyTool = "/usr/sbin/scutil";
  static constexpr double kNetworkToolLimit = 15;
  static constexpr double kProxyToolLimit = 5;

  explicit NetworkSetupController(std::shared_ptr<CommandRunning> commands);

  // The readers of the tools' output.
  static bool isPhysicalDevice(std::string_view device);
  static std::vector<std::string> parseDNSServers(std::string_view output);
  static IPv6Setting parseIPv6(std::string_view getinfo);
  static bool parseSystemProxy(std::string_view scutilProxy);

  // NetworkSettingsManaging
  std::vector<NetworkServiceInfo> services() override;
  std::optional<IPv6Setting> ipv6Setting(const std::string& service) override;
  bool setIPv6(const std::string& service, const IPv6Setting& setting) override;
  std::string serviceName(const PhysicalNetwork& network) override;
  std::shared_ptr<ProxyBypassManaging> proxyBypass() override;
  bool isLinux() const override { return false; }

  // ServiceDNSServers
  std::vector<std::string> dnsServers(const std::string& service) override;
  bool setDNSServers(const std::string& service, const std::vector<std::string>& servers) override;
  bool matchingDNSIsAutomatic() const override { return false; }

  // ProxyBypassManaging
  ProxyStatus proxyStatus(const std::string& service) override;
  std::vector<std::string> bypassDomains(const std::string& service) override;
  bool setBypassDomains(const std::string& service,
                        const std::vector<std::string>& domains) override;
  bool systemProxy() override;

 protected:
  void performWork(const std::function<void()>& work) override { work(); }

 private:
  CommandResult networksetup(std::vector<std::string> arguments);
  bool setList(const char* option, const std::string& service,
               const std::vector<std::string>& values);

  std::shared_ptr<CommandRunning> commands_;
};

}  // namespace pelorin
