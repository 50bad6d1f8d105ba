#pragma once

#include <memory>
#include <string>

#include "core/config/exit_profile.h"
#include "core/engine/engine_environment.h"
#include "core/net/ipv4_address.h"
#include "platform-linux/routes/linux_route_manager.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/fake_system_tool.h"
#include "testlab/lab_process.h"
#include "testlab/namespace_worker.h"

namespace pelorin::testlab {

// The exit of the routed lab for real: what the exit's lab tests and the
// handshake benchmark share.

// One `get` over the control socket of wireguard-go's `interface` in the
// calling thread's /var/run/wireguard; empty while it does not answer. Wait
// for this, not for the socket's file: wireguard-go binds it a moment before
// it listens, and `wg` that finds it refusing removes it as a dead one's.
std::string wireGuardControlState(const std::string& interface);

// wireguard-go (Debian) as the exit server on the lab's server: interface
// `wg-lab-exit`, 10.66.66.1/24, port 51820, the client's key its one peer
// (10.66.66.2/32). Runs from the server's worker (give that worker a private
// /run, so that its control socket stays apart from the machine's); stopped
// by its own pid with the object.
class WireGuardExitServer {
 public:
  static constexpr const char* interface = "wg-lab-exit";
  static constexpr int port = 51820;
  static const IPv4Address tunnelAddress;  // 10.66.66.1, the server's end
  static const IPv4Address clientAddress;  // 10.66.66.2, the peer's

  // Up and configured when constructed; throws std::runtime_error when it
  // does not come up. The program's output goes to `logPath`.
  WireGuardExitServer(NamespaceWorker& server, const std::string& logPath,
                      const std::string& privateKey, const std::string& clientPublicKey);
  WireGuardExitServer(const WireGuardExitServer&) = delete;
  WireGuardExitServer& operator=(const WireGuardExitServer&) = delete;

  pid_t pid() const { return program_.pid(); }
  // Removes the peer and adds it again: its session and the time of its
  // last handshake are gone, so the next handshake shows as the first.
  void forgetSession();
  // Whether the peer has completed a handshake since it was added, as the
  // server's control socket says (no program is started for it).
  bool handshakeDone();

 private:
  NamespaceWorker& server_;
  std::string configPath_;
  std::string clientPublicKey_;
  BackgroundProgram program_;
};

// The engine's services with the real Linux parts, for an engine on the
// lab's client: the Linux route manager, network probe and command runner,
// the user-space WireGuard driver (wireguard-go and wg), the DNS forwarder on
// 127.0.0.1:53, and a fake nmcli that names the lab's router as the client's
// gateway and DNS. Every other service is the EngineLab's fake. The route
// manager runs `ip` through `routeCommands` when one is given (a test's
// recorder around the real runner).
struct LabExitServices {
  std::unique_ptr<FakeSystemTool> nmcli;
  std::shared_ptr<LinuxRouteManager> routes;
  EngineEnvironment::Members members;
};
// The route manager runs `routeCommands` (the real runner when none) and
// puts the exit's block in at once through `exitBlocking` (netlink when none).
LabExitServices labExitServices(const EngineLab& parts,
                                std::shared_ptr<CommandRunning> routeCommands = nullptr,
                                std::shared_ptr<KernelExitBlocking> exitBlocking = nullptr);

// The computer's IPv6 switches for real in `services`, in place of the
// EngineLab's fake: the lab's client link is its one physical link (listed
// in a folder of its own under the parts' root), switched in the namespace
// of the thread the engine runs on (the client's worker).
void switchIPv6ForReal(LabExitServices& services, const EngineLab& parts);

// The exit profile that reaches WireGuardExitServer: unmasked, tunnel
// address 10.66.66.2/32, the server's tunnel address as its DNS.
ExitProfile labExitProfile(const UUID& id, const std::string& serverPublicKey);

}  // namespace pelorin::testlab
