/*
 * Builds a real WireGuard exit for the routed lab, at both ends. On the server's side it starts
 * wireguard-go on a namespace worker, waits for its control socket, then sets keys, address and
 * link. On the client's side it starts from the EngineLab's fakes and replaces those the exit
 * needs with the Linux parts. The exit profile takes its endpoint, tunnel address and DNS from the
 * server's constants, so the two ends agree. Handshakes are observed through the server's control
 * socket.
 */
#include "testlab/engine/exit_lab.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/backends/wireguard/wireguard_go_driver.h"
#include "core/crypto/wireguard_key.h"
#include "core/dns/dns_forwarder.h"
#include "core/platform/wireguard_driving.h"
#include "core/socket/unix_socket_connector.h"
#include "core/store/local_file_store.h"
#include "platform-linux/network/linux_network_probe.h"
#include "platform-linux/network/linux_network_settings.h"
#include "platform-linux/network/netlink_link_setting.h"
#include "platform-linux/process/posix_command_runner.h"
#include "platform-linux/process/posix_process_launcher.h"
#include "testlab/routed_lab.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::testlab {

std::string wireGuardControlState(const std::string& interface) {
  const std::string path = "/var/run/wireguard/" + interface + ".sock";
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure is zeroed and one byte is held back, so the path stays terminated; a longer one
  // would be cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  std::string reply;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    // The blank line ends the request. Seven bytes are sent: the array's terminating zero is left
    // out by the - 1.
    const char request[] = "get=1\n\n";
    if (::write(socket, request, sizeof(request) - 1) ==
        static_cast<ssize_t>(sizeof(request) - 1)) {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::read(socket, buffer, sizeof(buffer))) > 0) {
        reply.append(buffer, static_cast<std::size_t>(got));
        // The reply also ends with a blank line, and the server may keep the connection open after
        // it, so waiting for end of file could block. The test is on the whole reply, so an ending
        // split between two reads is still found.
        if (reply.ends_with("\n\n")) break;
      }
    }
  }
  ::close(socket);
  return reply;
}

const IPv4Address WireGuardExitServer::tunnelAddress = IPv4Address::fromOctets(10, 66, 66, 1);
const IPv4Address WireGuardExitServer::clientAddress = IPv4Address::fromOctets(10, 66, 66, 2);

WireGuardExitServer::WireGuardExitServer(NamespaceWorker& server, const std::string& logPath,
                                         const std::string& privateKey,
                                         const std::string& clientPublicKey)
    : server_(server), configPath_(logPath + ".conf"), clientPublicKey_(clientPublicKey) {
  program_ = server_.call([&] {
    // env replaces itself with wireguard-go, and foreground mode keeps that from handing over to a
    // child, so the process started here remains the server and its pid stays valid.
    return BackgroundProgram({"env", "WG_PROCESS_FOREGROUND=1", "wireguard-go", "-f", interface},
                             logPath);
  });
  // The socket that answers, not its file: wireguard-go binds it a moment
  // before it listens, and `wg` that finds it refusing takes it for a dead
  // one's, removes it and reports no WireGuard at all.
  if (!waitUntil(
          [&] { return server_.call([] { return !wireGuardControlState(interface).empty(); }); }))
    throw std::runtime_error("wireguard-go did not open its control socket");
  writeWholeFile(configPath_, "[Interface]\nPrivateKey = " + privateKey +
                                  "\nListenPort = " + std::to_string(port) +
                                  "\n\n[Peer]\nPublicKey = " + clientPublicKey +
                                  "\nAllowedIPs = " + clientAddress.description() + "/32\n");
  ::chmod(configPath_.c_str(), 0600);
  // setconf needs the interface to exist already, hence the wait above. It sets keys, port and
  // peers but no address, so the address and link state are set with ip afterwards.
  server_.execOrThrow({"wg", "setconf", interface, configPath_});
  server_.execOrThrow({"ip", "addr", "add", tunnelAddress.description() + "/24", "dev", interface});
  server_.execOrThrow({"ip", "link", "set", interface, "up"});
}

// The peer comes back from the file the constructor wrote, with the same key and allowed address,
// so the client needs no new settings.
void WireGuardExitServer::forgetSession() {
  server_.execOrThrow({"wg", "set", interface, "peer", clientPublicKey_, "remove"});
  server_.execOrThrow({"wg", "setconf", interface, configPath_});
}

// Asked on the server's worker, because the control socket lies in that worker's /var/run. A reply
// that does not parse counts as no handshake.
bool WireGuardExitServer::handshakeDone() {
  const std::string state = server_.call([] { return wireGuardControlState(interface); });
  const std::optional<WireGuardUAPI::Response> answer = WireGuardUAPI::parseGet(state);
  return answer && std::any_of(answer->peers.begin(), answer->peers.end(),
                               [](const auto& peer) { return peer.lastHandshake.has_value(); });
}

LabExitServices labExitServices(const EngineLab& parts,
                                std::shared_ptr<CommandRunning> routeCommands,
                                std::shared_ptr<KernelExitBlocking> exitBlocking) {
  LabExitServices services;
  services.nmcli = std::make_unique<FakeSystemTool>("nmcli");
  // Scripted with the client's interface alone, its gateway and DNS both the lab router. The tools
  // below hold just the program's path, so the object itself is kept in the returned services.
  services.nmcli->setState({{"devices",
                             {{RoutedLab::clientInterface,
                               {{"IP4.DNS", {RoutedLab::routerClientAddress.description()}},
                                {"IP4.GATEWAY", RoutedLab::routerClientAddress.description()}}}}}});
  LinuxTools tools;
  // Exits with failure at once, so these parts get no answer from a system bus.
  tools.busctl = "/bin/false";
  tools.nmcli = services.nmcli->path();
  auto commands = std::make_shared<PosixCommandRunner>();
  services.routes = std::make_shared<LinuxRouteManager>(
      routeCommands ? routeCommands : commands, tools,
      [](const std::string& name) { return name == RoutedLab::clientInterface; },
      [](const std::string&) {}, [] { return now(); }, parts.root.path().string(), nullptr, nullptr,
      exitBlocking ? std::move(exitBlocking) : std::make_shared<NetlinkExitBlocking>());
  // Starts with the EngineLab's fakes; a member not assigned below stays fake. That includes the
  // scripted process launcher, which is why the WireGuard driver gets a real launcher of its own.
  EngineEnvironment::Members members = parts.members();
  members.routes = services.routes;
  members.commands = commands;
  // Only the lab's client link counts as physical, and the external address is asked of a single
  // lab name.
  members.network = std::make_shared<LinuxNetworkProbe>(
      commands, tools, LinuxInterfaceClassifier{"/sys/class/net", {RoutedLab::clientInterface}},
      [](const std::string&) {}, std::vector<ExternalIP::Endpoint>{{"echo.lab.test", "/"}});
  WireGuardGoDriver::Parts driver;
  driver.processes = std::make_shared<PosixProcessLauncher>();
  driver.files = std::make_shared<LocalFileStore>();
  driver.commands = commands;
  driver.sockets = std::make_shared<UnixSocketConnector>();
  // As the daemon assembles it: the tunnel's address and link go to the
  // kernel of the engine's namespace.
  driver.links = std::make_shared<NetlinkLinkSetting>();
  driver.paths = EnginePaths::linuxDefaults();
  // The driver's run directory is moved under the test's root; its other paths keep the Linux
  // defaults.
  driver.paths.runDirectory = parts.root.file("run");
  driver.tools = {"/usr/bin/wireguard-go", "/usr/bin/wg", "/usr/sbin/ip"};
  members.wireGuard = WireGuardGoDriver::make(std::move(driver));
  members.dns = std::make_shared<DNSForwarder>(IPv4Address::fromOctets(127, 0, 0, 1), 53,
                                               DNSForwarderTiming::standard(), false);
  parts.files->createDirectory(parts.paths.supportDirectory, 0700);
  parts.files->createDirectory(parts.paths.logDirectory, 0750);
  services.members = std::move(members);
  return services;
}

// Changes only the settings member, so call it before an engine is made from these services.
void switchIPv6ForReal(LabExitServices& services, const EngineLab& parts) {
  const std::string links = parts.root.file("links");
  // An empty folder named after the link stands in for its entry in /sys/class/net, so the
  // classifier lists this link and not the machine's others.
  std::filesystem::create_directories(links + "/" + RoutedLab::clientInterface);
  services.members.settings = std::make_shared<LinuxNetworkSettings>(
      LinuxInterfaceClassifier{links, {RoutedLab::clientInterface}}, std::make_shared<ProcSysctl>(),
      "/proc/sys/net/ipv6/conf", std::make_shared<PosixCommandRunner>(),
      LinuxTools{.nmcli = services.nmcli->path()}, [](const std::string&) {});
}

// Carries only the server's public key. The caller must give the engine the private key whose
// public half the server was constructed with, or no handshake completes.
ExitProfile labExitProfile(const UUID& id, const std::string& serverPublicKey) {
  ExitProfile profile;
  profile.id = id;
  profile.name = "Lab";
  profile.endpointHost = RoutedLab::serverAddress.description();
  profile.endpointPort = WireGuardExitServer::port;
  profile.serverPublicKey = serverPublicKey;
  profile.tunnelAddress = WireGuardExitServer::clientAddress.description() + "/32";
  profile.dnsServers = {WireGuardExitServer::tunnelAddress.description()};
  profile.mask = false;
  return profile;
}

}  // namespace pelorin::testlab
