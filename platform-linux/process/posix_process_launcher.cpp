/*
 * Starts a child through WatchedChild, turns a failed start into a localised LinuxLaunchError, and
 * delivers any input before handing the child back.
 */
#include "platform-linux/process/posix_process_launcher.h"

#include "core/process/posix_spawn.h"
#include "core/text/l10n.h"
#include "platform-linux/process/linux_launch_error.h"

namespace pelorin {

std::shared_ptr<ManagedProcess> PosixProcessLauncher::launch(const LaunchRequest& request,
                                                             OutputLineHandler onLine,
                                                             ExitHandler onExit) {
  WatchedChild::Started started;
  try {
    started = WatchedChild::start(request, std::move(onLine), std::move(onExit));
  } catch (const PosixSpawn::Failure& failure) {
    throw LinuxLaunchError(tr("не запустился %@: %@", request.executable, failure.description()));
  }
  // Reached only after a successful start. An input that is present but empty still goes through
  // writeInput.
  if (request.standardInput) PosixSpawn::writeInput(*request.standardInput, started.inputWriter);
  return std::move(started.child);
}

}  // namespace pelorin
