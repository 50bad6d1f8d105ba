#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch/work_queue.h"
#include "core/platform/command_running.h"
#include "core/platform/file_storing.h"
#include "core/platform/wireguard_driving.h"
#include "core/store/engine_paths.h"
#include "platform-linux/network/system_programs.h"

namespace pelorin {

// The exit's WireGuard in the kernel: one interface of link type
// "wireguard", made with `ip`, configured with `wg setconf` through a
// short-lived key file, and supervised as if it were a process: the handle
// counts as running while the interface exists with the index it was made
// with, and reports its end once (1 when it vanished, 0 after terminate, 9
// after kill).
class KernelWireGuardDriver final : public WireGuardDriving,
                                    public std::enable_shared_from_this<KernelWireGuardDriver> {
 public:
  struct Tools {
    std::string ip = systemProgramPath("ip");
    std::string wg = systemProgramPath("wg");
    std::string modprobe = systemProgramPath("modprobe");
  };
  using IndexReader = std::function<std::optional<std::int64_t>(const std::string& name)>;

  struct Parts {
    std::shared_ptr<CommandRunning> commands;
    std::shared_ptr<FileStoring> files;
    EnginePaths paths;  // `runDirectory` holds the key folder
    Tools tools;
    std::string interface = "pelorin-wg";
    std::string linkType = "wireguard";
    std::string sysfsRoot = "/sys/class/net";
    IndexReader linkIndexReader;                                // replaces the sysfs read when set
    std::function<bool(const std::string& path)> isExecutable;  // default: the file system's test
    double pollInterval = 1.0;
    // Where the liveness checks run and the end is reported; default: a
    // queue "com.pelorin.kernel-wireguard" of the driver's own.
    std::shared_ptr<WorkQueue> queue;
  };

  static std::shared_ptr<KernelWireGuardDriver> make(Parts parts);

  std::string backendName() const override { return "WireGuard"; }
  std::string interfaceName() const override { return parts_.interface; }
  // Throws WireGuardStartError with the reason.
  std::shared_ptr<WireGuardTunnel> start(const UUID& session, LineHandler onLine,
                                         ExitHandler onExit) override;
  std::vector<std::string> removeLeftovers() override { return removePreviousRun(); }
  bool inKernel() const override { return true; }

  // Removes "pelorin-" interfaces of the link type and stale key files; one
  // line per removal or failure. Never fails.
  std::vector<std::string> removePreviousRun();

  std::optional<std::int64_t> linkIndex(const std::string& name) const;
  std::optional<std::string> deviceType(const std::string& name) const;
  CommandResult deleteLink(const std::string& name) const;
  const Parts& parts() const { return parts_; }

 private:
  explicit KernelWireGuardDriver(Parts parts) : parts_(std::move(parts)) {}
  void createLink(const LineHandler& onLine) const;
  CommandResult createCommand() const;

  Parts parts_;
};

}  // namespace pelorin
