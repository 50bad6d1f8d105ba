#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/launch_request.h"

// The one routine that starts every child process. Spawns on several threads
// run side by side where the C library closes a child's descriptors for it
// (closefrom), else one at a time. A child gets exactly the environment it
// is given, inherits no descriptor but 0, 1 and 2, starts with an empty
// signal mask and with the terminating signals reset to their default action.
namespace pelorin::PosixSpawn {

// A spawn that failed; prints as its description alone.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

// What a successful spawn hands back. The child-side descriptors
// (`childInput`, `outputWriter`, `errorWriter`) are already closed in the
// parent; callers use the pid, `inputWriter`, `outputReader` and
// `errorReader`, and own those descriptors.
struct Child {
  std::int32_t processIdentifier = 0;
  std::int32_t childInput = -1;    // read end of the input pipe, or /dev/null
  std::int32_t inputWriter = -1;   // write end of the input pipe; -1 when the child reads /dev/null
  std::int32_t outputReader = -1;  // read end of the output pipe
  std::int32_t errorReader = -1;   // read end of the error pipe; -1 when errors are merged
  std::int32_t outputWriter = -1;
  std::int32_t errorWriter = -1;  // equals outputWriter when merged
};

// Starts `executable` (an absolute path, not searched in PATH) with the
// arguments and exactly `environment`. With `withInput` the child reads a
// pipe whose write end the caller gets, otherwise /dev/null. With
// `mergeErrors` standard error goes into the output pipe. Throws Failure:
// "pipe: ..." or "/dev/null: ..." with the system's text, or the text of
// posix_spawn's error number alone (a missing program gives ENOENT's text).
// A NUL byte in the path, an argument or the environment, or a variable
// name that is empty or holds "=", is refused with EINVAL's text. With
// `newSession` the child leads a session and process group of its own, with
// no controlling terminal (where the system allows it).
Child spawn(const std::string& executable, const std::vector<std::string>& arguments,
            const EnvironmentVariables& environment, bool withInput, bool mergeErrors,
            bool newSession = false);

// Writes all bytes to the descriptor and closes it (when not negative).
// A reader that went away (EPIPE) stops the writing quietly: SIGPIPE is
// blocked on this thread while writing and a pending one is consumed, so
// it never reaches the process.
void writeInput(std::string_view bytes, std::int32_t descriptor);

// The same writing, leaving the descriptor open.
void writeAll(std::string_view bytes, std::int32_t descriptor);

// Ignores SIGPIPE for the whole process, once. Every spawn calls it, so a
// child's closed input can never kill the caller.
void ignoreBrokenPipes();

// The open descriptors of this process as "/proc/self/fd" lists them (the
// close-on-spawn fallback where the C library cannot close a range).
std::vector<std::int32_t> openDescriptors();

}  // namespace pelorin::PosixSpawn
