#pragma once
// What the service's benchmarks share: programs run to their end, and the
// service in the routed lab through testlab/service_lab.sh. The benchmark
// defines PELORIN_SOURCE_DIR.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pelorin::bench {

// Whether a run's output file keeps what it held (a log of several runs) or
// holds this run's output alone.
enum class OutputFile { append, replace };

// Starts a program, its standard input from `inputPath` when one is given,
// its output and errors into `outputPath`; its process id, or -1.
inline pid_t startProgram(const std::vector<std::string>& argv, const std::string& outputPath,
                          const std::string& inputPath = "",
                          OutputFile mode = OutputFile::replace) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!inputPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(
      &actions, 1, outputPath.c_str(),
      O_WRONLY | O_CREAT | (mode == OutputFile::append ? O_APPEND : O_TRUNC), 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Waits for a program that startProgram started; its exit code, or -1.
inline int waitFor(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs a program to its end, its standard input from `inputPath` when one is
// given, its output and errors into `outputPath`; its exit code, or -1.
inline int runToEnd(const std::vector<std::string>& argv, const std::string& outputPath,
                    const std::string& inputPath = "", OutputFile mode = OutputFile::replace) {
  return waitFor(startProgram(argv, outputPath, inputPath, mode));
}

inline std::string serviceLabScript() {
  return std::string(PELORIN_SOURCE_DIR) + "/testlab/service_lab.sh";
}

struct ServiceLabStart {
  bool started = false;    // service_lab.sh start succeeded
  bool connected = false;  // both connections came up within a minute
  pid_t daemonPid = -1;
};

// Starts the service of `build` in a lab in `root` (the lab named by
// PELORIN_LAB) and waits, a minute at most, asking every `poll`, until both of
// its connections are up. What the script prints goes to the two files.
inline ServiceLabStart startServiceLab(const std::string& build, const std::string& root,
                                       const std::string& startOutput,
                                       const std::string& statusOutput,
                                       std::chrono::milliseconds poll, OutputFile mode) {
  ServiceLabStart start;
  if (runToEnd({"bash", serviceLabScript(), "start", build, root}, startOutput, "", mode) != 0) {
    return start;
  }
  start.started = true;
  std::ifstream pid(root + "/lab/daemon.pid");
  pid >> start.daemonPid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (runToEnd({"bash", serviceLabScript(), "connected", build, root}, statusOutput, "", mode) ==
        0) {
      start.connected = true;
      return start;
    }
    std::this_thread::sleep_for(poll);
  }
  return start;
}

// Stops the lab in `root` and everything in it.
inline void stopServiceLab(const std::string& root) {
  runToEnd({"bash", serviceLabScript(), "stop", root}, "/dev/null");
}

}  // namespace pelorin::bench
