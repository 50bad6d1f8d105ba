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
  // Takes over a namespace made by someone else (the lab script), which is
  // then removed with the object like one made here.
  explicit NetworkNamespace(std::string existingName);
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

  // A fresh name "pel-<pid>-<n>", unique in this machine while this program
  // runs; the first call sweeps stale namespaces. Names made from it with a
  // suffix ("pel-<pid>-<n>-client") are swept alike. Where the machine cannot
  // hold the lab's namespaces (labShortfall), it ends the running test as a
  // skip with the reason (endTestFor): every namespace and routed lab starts
  // here.
  static std::string freshName();

  // Removes "pel-" namespaces whose program no longer runs, with what the
  // lab keeps for them (/etc/netns/<name>, /run/pelorin-lab/<name>). Called
  // once per test program by the first namespace; safe to call again.
  static void sweepStale();

 private:
  std::string name_;
};

}  // namespace pelorin::testlab
