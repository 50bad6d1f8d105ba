#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/time_point.h"
#include "core/platform/command_running.h"
#include "core/platform/network_settings_managing.h"
#include "platform-linux/network/linux_ipv6_set_up.h"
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
// (the exit's DNS is scoped to its tunnel by the DNS manager). Switching
// IPv6 off makes the kernel drop the interface's IPv6 addresses and routes,
// and switching it on again brings back only the kernel's own and a router
// advertisement's: so before it goes off the rest is read with `ip`
// (`ipv6SetUp`), and once it is on again NetworkManager is asked to
// re-apply the interface and what is still missing is put back with `ip`
// (`putBackIPv6SetUp`). The service's log says what became of each.
class LinuxNetworkSettings final : public NetworkSettingsManaging {
 public:
  using Log = std::function<void(const std::string&)>;
  using Clock = std::function<TimePoint()>;
  using Pause = std::function<void(Seconds)>;

  // `tools` gives `ip` and, when NetworkManager is to be asked, `nmcli`.
  LinuxNetworkSettings(LinuxInterfaceClassifier classifier, std::shared_ptr<SysctlAccessing> sysctl,
                       std::string procRoot, std::shared_ptr<CommandRunning> commands,
                       LinuxTools tools, Log log, Clock clock = now, Pause pause = {});

  std::vector<NetworkServiceInfo> services() override;
  // `automatic` when disable_ipv6 reads "0", `off` for any other value;
  // none for a name that is no interface name or a switch that cannot be
  // read (a failed read is not "off": restoring it would switch IPv6 off
  // where it was on).
  std::optional<IPv6Setting> ipv6Setting(const std::string& service) override;
  bool setIPv6(const std::string& service, const IPv6Setting& setting) override;
  std::optional<IPv6LinkSetUp> ipv6SetUp(const std::string& service) override;
  std::vector<IPv6PutBack> putBackIPv6SetUp(const std::string& service,
                                            const IPv6LinkSetUp& setUp) override;
  std::string serviceName(const PhysicalNetwork& network) override;
  std::shared_ptr<ProxyBypassManaging> proxyBypass() override;
  bool isLinux() const override;

 protected:
  void performWork(const std::function<void()>& work) override;

 private:
  std::string switchPath(const std::string& interface,
                         const std::string& name = "disable_ipv6") const;
  void reapply(const std::string& interface);
  // The interface's addresses and routes as `ip` lists them now.
  struct Listing {
    std::vector<ListedIPv6Address> addresses;
    std::vector<ListedIPv6Route> routes;
  };
  std::optional<Listing> list(const std::string& interface, TimePoint time);
  IPv6PutBack putBackAddress(const std::string& interface, const IPv6KeptAddress& address,
                             const Listing& present);
  IPv6PutBack putBackRoute(const std::string& interface, const IPv6KeptRoute& route,
                           const Listing& present);
  // Until the interface's address `source` has passed duplicate address
  // detection, or a few seconds have gone.
  void awaitSettled(const std::string& interface, const std::string& source);

  LinuxInterfaceClassifier classifier_;
  std::shared_ptr<SysctlAccessing> sysctl_;
  std::string procRoot_;
  std::shared_ptr<CommandRunning> commands_;
  LinuxTools tools_;
  Log log_;
  Clock clock_;
  Pause pause_;
};

}  // namespace pelorin
