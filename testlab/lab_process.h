#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pelorin::testlab {

// What a finished program left: its exit status (negative signal number when
// a signal ended it, 127 when it could not start) and its standard output
// and standard error, merged.
struct ProgramResult {
  int status = -1;
  std::string output;

  bool ok() const { return status == 0; }
};

// Runs a program (looked up in PATH) to its end; a program still running
// after the time limit is killed and reports status -9.
ProgramResult runProgram(const std::vector<std::string>& argv, double timeLimitSeconds = 30);

// Runs a program and throws std::runtime_error with its output when it fails.
std::string runOrThrow(const std::vector<std::string>& argv, double timeLimitSeconds = 30);

// The standard output of a fixed shell command of the test itself (run with
// /bin/sh), or none when it failed.
std::optional<std::string> shellOutput(const std::string& command);

// A program that runs in the background until stop() or destruction. Its
// output goes to a file (or is dropped).
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  // Throws std::runtime_error when the program cannot be started.
  BackgroundProgram(const std::vector<std::string>& argv,
                    const std::string& outputPath = "/dev/null");
  BackgroundProgram(BackgroundProgram&& other) noexcept;
  BackgroundProgram& operator=(BackgroundProgram&& other) noexcept;
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram() { stop(); }

  pid_t pid() const { return pid_; }
  // Yes until the program ended (reaps it when it has).
  bool isRunning();
  // SIGTERM to this program's pid, SIGKILL after the grace time; reaps it.
  void stop(double graceSeconds = 3);

 private:
  pid_t pid_ = -1;
  bool reaped_ = true;
};

}  // namespace pelorin::testlab
