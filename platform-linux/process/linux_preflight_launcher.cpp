/*
 * Puts checks in front of another launcher: first the requested program, then pppd, then the PPP
 * device, the only check that may run modprobe. A failed check throws before the inner launcher is
 * reached, so no child has been started by then. The file checks, the wait and the log go through
 * functions in the settings.
 */
#include "platform-linux/process/linux_preflight_launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/base/text_joining.h"
#include "core/text/l10n.h"
#include "platform-linux/process/linux_launch_error.h"

namespace pelorin {

namespace {

bool preflightIsExecutable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Since lstat does not follow links, a dangling symlink counts as existing too.
bool preflightExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

LinuxPreflightLauncher::LinuxPreflightLauncher(std::shared_ptr<ProcessLaunching> inner,
                                               std::shared_ptr<CommandRunning> commands,
                                               Settings settings)
    : inner_(std::move(inner)), commands_(std::move(commands)), settings_(std::move(settings)) {
  // Calling an empty std::function throws std::bad_function_call, so every hook left empty gets a
  // default here.
  if (!settings_.isExecutable) settings_.isExecutable = preflightIsExecutable;
  if (!settings_.exists) settings_.exists = preflightExists;
  if (!settings_.pause) {
    settings_.pause = [](double seconds) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
  }
  if (!settings_.log) settings_.log = [](const std::string&) {};
}

std::shared_ptr<ManagedProcess> LinuxPreflightLauncher::launch(const LaunchRequest& request,
                                                               OutputLineHandler onLine,
                                                               ExitHandler onExit) {
  if (!settings_.isExecutable(request.executable)) {
    throw LinuxLaunchError(
        tr("не найден %@: пакет pelorin установлен не полностью, переустановите его",
           request.executable));
  }
  if (!settings_.isExecutable(settings_.pppd)) {
    throw LinuxLaunchError(tr("pppd не установлен: выполните sudo apt install ppp"));
  }
  ensurePPP();
  return inner_->launch(request, std::move(onLine), std::move(onExit));
}

void LinuxPreflightLauncher::ensurePPP() {
  if (settings_.exists(settings_.pppDevice)) return;
  std::vector<std::string> failures;
  for (const std::string module : {"ppp_generic", "ppp_async"}) {
    const CommandResult result = commands_->run(settings_.modprobe, {module}, 20);
    // A failure is only noted, never thrown here: the device decides, and the launch goes on if it
    // appears although modprobe failed.
    if (result.status == 0) continue;
    std::string detail = result.combinedOutput();
    if (detail.empty()) detail = tr("код %@", result.status);
    failures.push_back("modprobe " + module + ": " + detail);
  }
  // Ten pauses of 0.1 s at most, about a second. The look comes before each pause, so a device
  // already there costs no wait; the check below covers the tenth pause.
  for (int look = 0; look < 10 && !settings_.exists(settings_.pppDevice); ++look)
    settings_.pause(0.1);
  if (settings_.exists(settings_.pppDevice)) {
    settings_.log("Пелорин: загружены модули ppp_generic и ppp_async");
    return;
  }
  // Brings its own leading space, because the message puts it straight after the device path.
  const std::string noted = failures.empty() ? "" : " (" + joinText(failures, "; ") + ")";
  throw LinuxLaunchError(tr("в ядре нет PPP: нет %@%@. Нужны модули ppp_generic и ppp_async",
                            settings_.pppDevice, noted));
}

}  // namespace pelorin
