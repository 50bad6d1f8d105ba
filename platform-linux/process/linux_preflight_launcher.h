#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/platform/command_running.h"
#include "core/platform/process_launching.h"
#include "platform-linux/network/system_programs.h"

namespace pelorin {

// The launcher of the Linux engine's long-running children. It starts a
// child only when the program is executable, pppd is installed and the
// kernel's PPP device exists (loading ppp_generic and ppp_async when it is
// missing); a refused launch throws LinuxLaunchError with a text telling the
// user what to install, and starts nothing. Otherwise the request goes to
// the inner launcher unchanged. Keeps no state between launches.
class LinuxPreflightLauncher final : public ProcessLaunching {
 public:
  struct Settings {
    std::string modprobe = systemProgramPath("modprobe");
    std::string pppd = systemProgramPath("pppd");
    std::string pppDevice = "/dev/ppp";
    std::function<bool(const std::string&)> isExecutable;  // default: an executable regular file
    std::function<bool(const std::string&)> exists;        // default: anything stands at the path
    std::function<void(double seconds)> pause;             // default: sleeps the calling thread
    std::function<void(const std::string&)> log;           // default: nothing
  };

  LinuxPreflightLauncher(std::shared_ptr<ProcessLaunching> inner,
                         std::shared_ptr<CommandRunning> commands, Settings settings);

  std::shared_ptr<ManagedProcess> launch(const LaunchRequest& request, OutputLineHandler onLine,
                                         ExitHandler onExit) override;

  // Returns when the PPP device exists, at once or after loading the
  // modules; throws LinuxLaunchError otherwise.
  void ensurePPP();

 private:
  std::shared_ptr<ProcessLaunching> inner_;
  std::shared_ptr<CommandRunning> commands_;
  Settings settings_;
};

}  // namespace pelorin
