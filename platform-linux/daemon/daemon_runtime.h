#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time_point.h"
#include "core/platform/file_storing.h"
#include "core/store/engine_paths.h"
#include "platform-linux/daemon/daemon_options.h"
#include "platform-linux/engine/linux_engine_parts.h"

namespace pelorin {

class DaemonServer;
class TunnelEngine;

// The routines that run the service on Linux, in the order the daemon
// program calls them (`run`): directories, log lines, the assembly of the
// engine's platform services, the start and cleanup sequences, and the stop
// path that SIGTERM and SIGINT start.
namespace DaemonRuntime {

// Syslog priorities of the service's own lines.
inline constexpr int kInfo = 6;
inline constexpr int kWarning = 4;

// The version and protocol the service names in its start line.
inline constexpr const char* kProtocolVersion = "3";

// The program's exit codes.
namespace Exit {
inline constexpr int ok = 0;
inline constexpr int failed = 1;  // a cleanup or a stop that did not finish in time
inline constexpr int usage = 64;
inline constexpr int software = 70;  // the socket server stopped accepting
inline constexpr int cantCreate = 73;
inline constexpr int alreadyRunning = 75;
inline constexpr int noPermission = 77;
}  // namespace Exit

// Makes a stop run once.
class StopFlag {
 public:
  // Sets the flag; true when it was set already.
  bool trip() {
    std::lock_guard guard(lock_);
    return std::exchange(tripped_, true);
  }
  bool isTripped() {
    std::lock_guard guard(lock_);
    return tripped_;
  }

 private:
  std::mutex lock_;
  bool tripped_ = false;
};

// One line of the service's log: for systemd's journal "<priority>text",
// otherwise "YYYY-MM-DD hh:mm:ss  pelorin-daemon: text"; with its line feed.
std::string logLine(const std::string& text, int priority, bool journal, TimePoint time);
// Writes the line to standard error in one write (journal form when
// JOURNAL_STREAM is set). Any thread may call it.
void writeLogLine(const std::string& text, int priority = kInfo);
// The log of the platform objects and the server: priority 6.
std::function<void(const std::string&)> logCallback();

// Creates the state (0700), run (0755) and log (0750, the group's)
// directories and proves each writable; the message of the first failure.
// With a root (the service's --root), every folder below it is made
// without following a link, and a link where one should be is refused, the
// root included; the root and every folder the service uses below it (those
// three and, where they are, the bin, resolver and WireGuard socket
// folders) must be the service's user's own, or the message names the
// first that is not.
std::optional<std::string> prepareDirectories(
    const EnginePaths& paths, const std::string& group, FileStoring& files,
    const std::optional<std::string>& root = std::nullopt);

// The Linux platform parts with every engine service in place: what the
// Linux assembly builds, and for each service it leaves out, the platform's
// own.
LinuxEngineParts makeEngineParts(const DaemonOptions& options,
                                 std::function<void(const std::string&)> log);

// The end of a cleanup, after the ledger work finished or its time ran out:
// the log line, the note when the cleanup removed protections (also when the
// ledger work ran past its limit, since the protections were gone before
// it), and the exit code. `stillRunning` names the previous run's processes
// the cleanup could not end: the cleanup then failed, and says which.
int finishCleanup(bool inTime, const std::vector<std::string>& stillRunning,
                  const std::vector<std::string>& protections, const EnginePaths& paths,
                  FileStoring& files, bool broadcast);

// The service or the cleanup, as the options say; the exit code. The
// service does not return: the stop path ends the process.
int run(const DaemonOptions& options);

}  // namespace DaemonRuntime
}  // namespace pelorin
