#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/command_running.h"
#include "core/platform/file_storing.h"
#include "core/platform/kernel_link_setting.h"
#include "core/platform/process_launching.h"
#include "core/platform/wireguard_driving.h"
#include "core/socket/socket_connecting.h"
#include "core/store/engine_paths.h"

namespace pelorin {

// The programs the user-space driver runs.
struct WireGuardGoTools {
  std::string wireguardGo = "/usr/bin/wireguard-go";
  std::string wg = "/usr/bin/wg";
  std::string ip = "/usr/sbin/ip";
};

// wireguard-go's log lines as the connection log shows them: its own date
// and time removed (the log adds its own), the ~35 "Routine: ... started/
// stopped" lines of every start and stop dropped (none). Other lines pass
// unchanged.
namespace WireGuardGoOutput {
std::optional<std::string> filter(const std::string& line);
}

// The exit's WireGuard in user space: wireguard-go for one interface,
// configured and read through its control socket (`wg setconf` and
// `wg show <if> dump` only when the socket takes no connection). Private and preshared keys never
// appear on a command line, in an environment, in a log line or in a failure text. Immutable after
// construction.
class WireGuardGoDriver final : public WireGuardDriving,
                                public std::enable_shared_from_this<WireGuardGoDriver> {
 public:
  struct Parts {
    // The plain launcher: wireguard-go needs no PPP.
    std::shared_ptr<ProcessLaunching> processes;
    std::shared_ptr<FileStoring> files;
    std::shared_ptr<CommandRunning> commands;
    std::shared_ptr<SocketConnecting> sockets;
    // The tunnel's address, MTU and up asked of the kernel directly; ip runs
    // when there is none or the kernel does not take them.
    std::shared_ptr<KernelLinkSetting> links;
    // `runDirectory` holds the key folder; `wireGuardSocketDirectory` must be
    // where wireguard-go and wg put and look for control sockets.
    EnginePaths paths;
    WireGuardGoTools tools;
    std::string interface = "pelorin-wg";
    std::function<bool(const std::string& path)> isExecutable;  // default: the file system's test
    std::string tunDevice = "/dev/net/tun";
    std::string sysfsRoot = "/sys/class/net";
  };

  static std::shared_ptr<WireGuardGoDriver> make(Parts parts);

  std::string backendName() const override { return "wireguard-go"; }
  std::string interfaceName() const override { return parts_.interface; }
  std::shared_ptr<WireGuardTunnel> start(const UUID& session, LineHandler onLine,
                                         ExitHandler onExit) override;
  // The interface a killed run's wireguard-go still holds: deleting it
  // ends that wireguard-go as soon as it runs on. The ledger names the
  // process as well, and the recovery ends it there (a stopped one too). A
  // start clears a leftover interface or socket itself as well.
  std::vector<std::string> removeLeftovers() override;
  bool inKernel() const override { return false; }

  const Parts& parts() const { return parts_; }
  std::string socketPath() const;
  // Whether the control socket answers a connection (and closes it again).
  bool socketAnswers() const;
  // The peers' state asked of the control socket ("get=1"), within
  // `limit` seconds: the outer none when the socket does not take the
  // connection, the inner none when it gave no valid answer.
  std::optional<std::optional<WireGuardUAPI::Response>> askPeerState(double limit) const;
  // A "set=1" request (WireGuardPeerConfig::uapiSetText) told to the
  // control socket within `limit` seconds: the outer none when the socket
  // does not take the connection, the inner none when it gave no valid
  // answer, else wireguard-go's error number (0: taken).
  std::optional<std::optional<std::int32_t>> tellControlSocket(std::string_view request,
                                                               double limit) const;
  CommandResult run(const std::string& program, const std::vector<std::string>& arguments,
                    double limit) const;
  std::optional<TunnelFailure> runIp(const std::vector<std::string>& arguments) const;
  // The failure of `ip <arguments>` that ended with `result`.
  TunnelFailure ipFailure(const std::vector<std::string>& arguments,
                          const CommandResult& result) const;
  // The steps (ip's arguments each, "-4" first or not at all) in one run of
  // `ip -4 -batch` through a short-lived file in the key folder: its result
  // (status 0 when every step was done), none when the file could not be
  // written.
  std::optional<CommandResult> runIpBatch(const std::vector<std::vector<std::string>>& steps) const;

 private:
  explicit WireGuardGoDriver(Parts parts) : parts_(std::move(parts)) {}
  void removeLeftoverInterface(const LineHandler& onLine) const;
  // The control socket's answer to `request`, up to its "errno=" line
  // (whatever came when it ended early or `limit` seconds passed); none
  // when the socket takes no connection.
  std::optional<std::string> exchange(std::string_view request, double limit) const;

  Parts parts_;
};

}  // namespace pelorin
