#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testlab/daemon/service_process.h"
#include "testlab/fake_system_tool.h"
#include "testlab/lab_process.h"
#include "testlab/routed_lab.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// The routed lab with a wireguard-go exit server (testlab/exit_server.sh) in
// the server namespace, and the service in the client namespace through
// pelorin-lab-launch: a private /run, a /dev/ppp of its own, the fake
// openfortivpn as its own, a resolv.conf naming systemd-resolved's stub and
// the fake resolvectl in /usr/bin. The exit and the internal profile
// (testlab/daemon/lab_profiles.h) are set through pelorinctl. Ready when
// constructed: the exit server runs and the client's link-local route is
// there. Its folder is open to every user to pass through, so that other
// users reach the service's socket.
class ConnectedLab {
 public:
  // The build's programs the lab runs.
  struct Programs {
    std::string daemon, ctl, launch, profiles, fakeOpenfortivpn;
    std::string exitServer;  // testlab/exit_server.sh
  };

  explicit ConnectedLab(Programs programs);
  ~ConnectedLab();
  ConnectedLab(const ConnectedLab&) = delete;
  ConnectedLab& operator=(const ConnectedLab&) = delete;

  const RoutedLab& lab() const { return lab_; }
  std::string file(const std::string& name) const { return root_.file(name); }
  std::string serviceRoot() const { return root_.file("service"); }
  std::string socket() const { return serviceRoot() + "/run/pelorin/daemon.sock"; }
  std::string note() const { return serviceRoot() + "/run/pelorin/protection-removed.txt"; }

  // The service's command line, with more options.
  std::vector<std::string> service(const std::vector<std::string>& options = {}) const;

  // One more link for systemd-resolved to report (the fake resolvectl's
  // state: "index", "name", "dns", "domains", "defaultRoute"), before the
  // service starts; the kernel need not have it.
  void addResolvedLink(const JSONValue& link) const;

  // The links' DNS servers, domains and default-route flags (as resolved
  // reports them: the one set, or the one it derives).
  std::string dnsRecords() const;
  std::string dump() const { return networkDump(lab_.client()) + dnsRecords(); }

  // pelorinctl as root.
  ProgramResult ctl(const std::vector<std::string>& arguments) const;
  // Both connections, through `pelorinctl request -` as root.
  ProgramResult configure() const;
  std::string status() const { return ctl({"status"}).output; }
  // Whether root's status shows the connection (`kind`: "выход",
  // "внутренний") connected.
  bool connected(const std::string& id, const std::string& kind) const;

  // The own (protocol 157) routes of main for the exit's halves, and
  // whether the exit's interface is there.
  std::string exitHalves() const;
  bool exitInterface() const;

  // The service's children still running: its openfortivpn, and any
  // wireguard-go in the client's namespace (the exit server's runs in the
  // server's), each as "program pid".
  std::vector<std::string> leftoverChildren() const;

 private:
  Programs programs_;
  RoutedLab lab_;
  TempDirectory root_;
  FakeSystemTool resolvectl_{"resolvectl"};
  std::string serverKey_, clientKey_;
  std::unique_ptr<ProgramRun> exitServer_;
};

}  // namespace pelorin::testlab
