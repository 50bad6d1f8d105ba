#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/file_descriptor.h"
#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// The service manager's side of the notify socket: a datagram socket bound
// at a path of the test (reachable from every network namespace).
class NotifyListener {
 public:
  explicit NotifyListener(std::string path);
  const std::string& path() const { return path_; }
  // The next notice, or none within the time.
  std::optional<std::string> next(double seconds = 30);

 private:
  std::string path_;
  FileDescriptor socket_;
};

// One run of a program with extra environment variables, its standard
// output and error in a file, and its exit status. Killed and reaped with
// the object when still running. A program that ran an engine whose session
// made a move its life cycle does not allow (the line a debug build stops
// with) fails the test that ran it, whatever the test then looked at.
class ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& argv, std::string outputPath,
             const std::vector<std::string>& extraEnvironment = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // The exit code (a negative signal number when a signal ended it), or
  // none while it still runs after the time given.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(40));
  std::string output() const;

 private:
  std::string outputPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// What a namespace holds of the network: IPv4 and IPv6 routes of every
// table, the rules, the links and the IPv6 switch, to compare before and
// after a run of the service.
std::string networkDump(const NetworkNamespace& space);

}  // namespace pelorin::testlab
