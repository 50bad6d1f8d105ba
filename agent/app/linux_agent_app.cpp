/*
 * Parses the command line and takes one of three ways: prints the version, prints the usage, or
 * hands over to `serve`. A refused line, the version and the help call `done` before `run`
 * returns; serve mode takes `done` over and calls it when the session ends.
 */
#include "agent/app/linux_agent_app.h"

#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "agent/app/agent_environment.h"
#include "core/protocol/build_version.h"

namespace pelorin::LinuxAgentApp {

namespace {

// A pipe may accept only part of the text, so the loop goes on after the bytes already taken: 3 of
// 10 written leaves 7 for the next call. An error or a zero count drops the rest silently.
void writeOut(std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(1, text.data() + written, text.size() - written);
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

}  // namespace

void run(const std::vector<std::string>& arguments, const Environment& environment,
         WorkQueue& mainQueue, std::function<void(int)> done) {
  ::signal(SIGPIPE, SIG_IGN);
  const auto parsed = LinuxAgentOptions::parse(arguments);
  if (const auto* refused = std::get_if<LinuxAgentOptions::UsageError>(&parsed)) {
    AgentEnvironment::log(refused->description + "\n" +
                          std::string(LinuxAgentOptions::usageText()));
    done(Exit::usage);
    return;
  }
  const LinuxAgentOptions& options = std::get<LinuxAgentOptions>(parsed);
  switch (options.mode) {
    case LinuxAgentOptions::Mode::version:
      writeOut(std::string(kBuildVersion) + "\n");
      done(Exit::success);
      return;
    case LinuxAgentOptions::Mode::help:
      writeOut(std::string(LinuxAgentOptions::usageText()) + "\n");
      done(Exit::success);
      return;
    case LinuxAgentOptions::Mode::serve:
      serve(options, environment, mainQueue, std::move(done));
      return;
  }
}

}  // namespace pelorin::LinuxAgentApp
