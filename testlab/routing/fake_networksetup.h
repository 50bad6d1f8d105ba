#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform/command_running.h"
#include "core/platform/network_settings_managing.h"

namespace pelorin::testlab {

// Plays /usr/sbin/networksetup and /usr/sbin/scutil for tests of the
// network-service controller: it keeps each service's settings, answers the
// read commands with output in the tools' own format (as recorded from the
// real tools) and applies the set commands. Sets on a service listed in
// `failingSets` fail with the tool's error; a service not listed fails
// every command.
class FakeNetworkSetup final : public CommandRunning {
 public:
  struct Service {
    std::string name;
    std::string device;
    bool enabled = true;
    std::vector<std::string> dns;  // set by hand; empty: from DHCP
    IPv6Setting ipv6;
    bool web = false, secureWeb = false, socks = false, autoConfig = false;
    std::vector<std::string> bypass;

    static Service make(std::string name, std::string device, bool enabled,
                        std::vector<std::string> dns, IPv6Setting ipv6) {
      Service service;
      service.name = std::move(name);
      service.device = std::move(device);
      service.enabled = enabled;
      service.dns = std::move(dns);
      service.ipv6 = std::move(ipv6);
      return service;
    }
  };

  std::vector<Service> services;
  std::set<std::string> failingSets;
  bool scutilHTTP = false;  // a proxy in force outside the services (scutil --proxy)

  Service& service(const std::string& name);
  // The set commands run so far, as "option service args...".
  std::vector<std::string> sets() const;

  CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;

 private:
  CommandResult answer(const std::vector<std::string>& arguments);

  mutable std::mutex lock_;
  std::vector<std::string> sets_;
};

}  // namespace pelorin::testlab
