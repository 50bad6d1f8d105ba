#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/base/file_descriptor.h"
#include "testlab/lab_process.h"

namespace pelorin::testlab {

// A private network namespace that lives as long as the object. Its name is
// "pel-<pid>-<n>", so namespaces that a crashed run left behind can be told
// apart from everything else on the machine: the first namespace a test
// program makes sweeps away "pel-" namespaces whose program is gone (and
// stops the processes still running inside them). The loopback interface is
// up. Needs root.
class NetworkNamespace {
 public:
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs a program inside the namespace (`ip netns exec`).
  ProgramResult exec(const std::vector<std::string>& argv, double timeLimitSeconds = 30) const;
  std::string execOrThrow(const std::vector<std::string>& argv, double timeLimitSeconds = 30) const;
  // The argv that runs a program inside the namespace, for background programs.
  std::vector<std::string> wrap(const std::vector<std::string>& argv) const;

  // Runs `work` on a thread of its own that has entered the namespace, and
  // waits for it; sockets it opens belong to the namespace for good, so
  // they can be used from any thread afterwards. Exceptions come back here.
  void run(const std::function<void()>& work) const;

  // A socket of the namespace (socket(2) arguments); throws on failure.
  FileDescriptor socket(int domain, int type, int protocol = 0) const;

  // Removes "pel-" namespaces whose program no longer runs. Called once per
  // test program by the first namespace; safe to call again.
  static void sweepStale();

 private:
  std::string name_;
};

}  // namespace pelorin::testlab
