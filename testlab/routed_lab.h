#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/net/ipv4_subnet.h"
#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// The routed lab of testlab/lab.sh, built by that script, so that what a
// test does can be repeated by hand with the same commands:
//
//   client  client0 192.0.2.2/24    ---  router0 192.0.2.1/24     router
//   router  router1 198.51.100.1/24 ---  server0 198.51.100.2/24  server
//
// The router forwards IPv4 and answers DNS on 192.0.2.1:53 (dnsmasq, zone
// lab.test: router.lab.test, server.lab.test and the extra records; nothing
// is forwarded); programs started with `ip netns exec` in the client use it
// through their resolv.conf. The client's and the server's default routes
// go through the router. Every link is up when the constructor returns.
// The lab is removed with the object; after a crash the next test program's
// first namespace sweeps it away.
class RoutedLab {
 public:
  enum class Role { client, router, server };

  struct Options {
    int clientMTU = 1500;  // both ends of the client-router link
    int serverMTU = 1500;  // both ends of the router-server link
    std::vector<std::pair<std::string, IPv4Address>> records;  // extra DNS names
    bool dns = true;                                           // dnsmasq on the router
  };

  static const IPv4Address clientAddress;        // 192.0.2.2 on client0
  static const IPv4Address routerClientAddress;  // 192.0.2.1 on router0
  static const IPv4Address routerServerAddress;  // 198.51.100.1 on router1
  static const IPv4Address serverAddress;        // 198.51.100.2 on server0
  static constexpr int prefixLength = 24;
  static constexpr const char* clientInterface = "client0";
  static constexpr const char* routerClientInterface = "router0";
  static constexpr const char* routerServerInterface = "router1";
  static constexpr const char* serverInterface = "server0";

  // Throws std::runtime_error with the script's output when the lab does
  // not come up (nothing of it is left then).
  explicit RoutedLab(Options options);
  RoutedLab() : RoutedLab(Options{}) {}
  ~RoutedLab();
  RoutedLab(const RoutedLab&) = delete;
  RoutedLab& operator=(const RoutedLab&) = delete;

  // The lab's name ("pel-<pid>-<n>"); `PELORIN_LAB=<name> lab.sh exec ...`
  // reaches it by hand while the test waits.
  const std::string& name() const { return name_; }
  const NetworkNamespace& client() const { return *client_; }
  const NetworkNamespace& router() const { return *router_; }
  const NetworkNamespace& server() const { return *server_; }
  const NetworkNamespace& space(Role role) const;

  // A tun interface in the role's namespace, with the address, set up
  // (it has no carrier until a program attaches to it).
  void addTun(Role role, const std::string& interface, IPv4Subnet address) const;

  // The command line that runs the lab script for this lab.
  std::vector<std::string> script(const std::vector<std::string>& arguments) const;

  // The script's path.
  static std::string scriptPath();

 private:
  std::string name_;
  std::unique_ptr<NetworkNamespace> client_, router_, server_;
};

}  // namespace pelorin::testlab
