#pragma once

#include <cstdint>
#include <string>

#include "core/platform/command_result.h"

// The results a command runner makes up itself, shared by every runner.
namespace pelorin::CommandOutcome {

// Status -1: the program did not start; the error output is the path, ": "
// and the reason.
CommandResult notStarted(const std::string& executable, const std::string& reason);

// Status -2: the time limit passed. The output is what the program wrote
// so far; the error output is "%@: нет ответа за %@ с" with the path and the
// limit in whole seconds (2.5 gives 2). Standard error is not reported.
CommandResult timedOut(const std::string& executable, const std::string& output,
                       double timeLimitSeconds);

// The time limit with its fraction dropped (NaN counts as 0).
std::int64_t wholeSeconds(double seconds);

}  // namespace pelorin::CommandOutcome
