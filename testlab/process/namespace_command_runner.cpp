#include "testlab/process/namespace_command_runner.h"

#include "testlab/requirements.h"

namespace pelorin::testlab {

CommandResult NamespaceCommandRunner::run(const std::string& executable,
                                          const std::vector<std::string>& arguments,
                                          double timeLimitSeconds) {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv = space_.wrap(argv);
  return runner_.run(findProgram(argv.front()).value_or(argv.front()),
                     std::vector<std::string>(argv.begin() + 1, argv.end()), timeLimitSeconds);
}

}  // namespace pelorin::testlab
