/*
 * Waits for child processes, reaps them and stops those that overrun. Waiting leaves an ended
 * child unreaped, so its status stays available until reap() collects it.
 */
#include "core/process/child_wait.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "core/base/thread_name.h"

namespace pelorin::ChildWait {

namespace {

// Keeps the conversion to clock ticks in range: 64-bit nanoseconds hold about 9.2e9 s.
constexpr double kLongestWaitSeconds = 1e9;  // about 31 years
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr double kSignalGraceSeconds = 2.0;

}  // namespace

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // NaN too
  if (seconds > kLongestWaitSeconds) seconds = kLongestWaitSeconds;
  auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  return std::chrono::steady_clock::now() + span;
}

bool hasEnded(std::int32_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child as a zombie, so its pid cannot be reused before reap().
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // No such child any more (reaped elsewhere, or SIGCHLD ignored): it is
    // gone, and waiting longer would only run into the time limit.
    return errno == ECHILD;
  }
  // With WNOHANG a running child also gives success, but `si_pid` stays 0.
  return info.si_pid != 0;
}

bool waitForEnd(std::int32_t pid, double seconds) {
  auto until = deadlineAfter(seconds);
  while (true) {
    // Checked before the deadline, so even a limit of 0 looks once.
    if (hasEnded(pid)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void waitForEnd(std::int32_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

// Gives the exit code, or the signal's number for a killed child.
std::int32_t reap(std::int32_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return -1;
}

void reapLater(std::int32_t pid) {
  std::thread([pid] {
    ThreadName::set("pelorin.process-reap");
    waitForEnd(pid);
    reap(pid);
  }).detach();
}

// Takes up to about 4 s, 2 s after each signal, and does not itself call reap().
bool stopOverrunning(std::int32_t pid, const BoundedWait& wait) {
  ::kill(pid, SIGTERM);
  if (wait(pid, kSignalGraceSeconds)) return true;
  ::kill(pid, SIGKILL);
  return wait(pid, kSignalGraceSeconds);
}

}  // namespace pelorin::ChildWait
