#include "core/process/command_execution.h"

#include <gtest/gtest.h>

#include "core/process/child_environment.h"

namespace pelorin {
namespace {

CommandExecution::Request request(std::string script, std::size_t outputLimit) {
  CommandExecution::Request made;
  made.executable = "/bin/sh";
  made.arguments = {"-c", std::move(script)};
  made.environment = ChildEnvironment::standard();
  made.timeLimitSeconds = 30;
  made.outputLimitBytes = outputLimit;
  return made;
}

// Output beyond the bound is read and dropped: the command is never blocked
// on a full pipe, ends with its own status, and each stream keeps its first
// bytes.
TEST(CommandExecution, KeepsAtMostTheBoundOfEachStream) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t limit;
    int status;
    std::string output;
    std::string errorOutput;
  };
  const Case cases[] = {
      {"both streams far beyond the bound",
       "head -c 5000000 /dev/zero | tr '\\0' a >&2 & head -c 5000000 /dev/zero | tr '\\0' b; wait; "
       "exit 4",
       1000, 4, std::string(1000, 'b'), std::string(1000, 'a')},
      {"exactly the bound", "printf 12345; printf 678 >&2", 5, 0, "12345", "678"},
      {"nothing kept", "printf lost; printf lost >&2", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = CommandExecution::run(request(c.script, c.limit));
    EXPECT_EQ(result, (CommandResult{c.status, c.output, c.errorOutput}));
  }
}

TEST(CommandExecution, ABoundCuttingACharacterLeavesAReplacement) {
  const CommandResult result = CommandExecution::run(request("printf 'a\\320\\266'", 2));
  EXPECT_EQ(result.output, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace pelorin
