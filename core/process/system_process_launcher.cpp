/*
 * Starts a program through WatchedChild, feeds its input, and hands back a process object that may
 * own one descriptor: the write end of the child's input. Reading of output is already running
 * when the input is written. Stopping goes through closeStopInput first and falls back to a signal
 * when no input is kept.
 */
#include "core/process/system_process_launcher.h"

#include <unistd.h>

#include "core/process/posix_spawn.h"

namespace pelorin {

std::shared_ptr<ManagedProcess> SystemProcessLauncher::launch(const LaunchRequest& request,
                                                              OutputLineHandler onLine,
                                                              ExitHandler onExit) {
  WatchedChild::Started started;
  try {
    started = WatchedChild::start(request, std::move(onLine), std::move(onExit));
  } catch (const PosixSpawn::Failure& failure) {
    throw LaunchError(request.executable + ": " + failure.description());
  }

  std::int32_t stopInput = -1;
  if (request.standardInput) {
    if (request.stopsOnInputClose) {
      // The writer must stay open here, because closing it later is what tells the child to stop.
      // In the other branch stopInput remains -1, so terminate sends a signal.
      PosixSpawn::writeAll(*request.standardInput, started.inputWriter);
      stopInput = started.inputWriter;
    } else {
      PosixSpawn::writeInput(*request.standardInput, started.inputWriter);
    }
  }
  return std::make_shared<SystemManagedProcess>(std::move(started.child), stopInput);
}

SystemManagedProcess::SystemManagedProcess(std::shared_ptr<WatchedChild> process,
                                           std::int32_t stopInput)
    : process_(std::move(process)), stopInput_(stopInput) {}

SystemManagedProcess::~SystemManagedProcess() {
  // A holder that never calls terminate still releases the descriptor here, and a child that stops
  // at end of input then stops too.
  closeStopInput();
}

void SystemManagedProcess::terminate() {
  if (!process_->isRunning()) return;
  // Only the first call closes the input; a second call on a child that is still running finds
  // none kept and sends SIGTERM.
  if (!closeStopInput()) process_->terminate();
}

bool SystemManagedProcess::closeStopInput() {
  // Check, close and reset form one step, so two threads cannot both close the same number, which
  // may already belong to another file.
  std::lock_guard guard(inputLock_);
  if (stopInput_ < 0) return false;
  ::close(stopInput_);
  stopInput_ = -1;
  return true;
}

}  // namespace pelorin
