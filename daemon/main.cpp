// pelorin-daemon: the root service that owns the computer's network state
// and serves the Unix socket of the agent and pelorinctl.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "core/protocol/build_version.h"
#include "platform-linux/daemon/daemon_options.h"
#include "platform-linux/daemon/daemon_runtime.h"

int main(int argc, char** argv) {
  using pelorin::DaemonOptions;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto parsed = DaemonOptions::parse(arguments);
  if (const auto* error = std::get_if<DaemonOptions::UsageError>(&parsed)) {
    std::cerr << "pelorin-daemon: " << error->description << "\n" << DaemonOptions::usage() << "\n";
    return pelorin::DaemonRuntime::Exit::usage;
  }
  const DaemonOptions& options = std::get<DaemonOptions>(parsed);
  if (options.mode == DaemonOptions::Mode::version) {
    std::cout << pelorin::kBuildVersion << "\n";
    return 0;
  }
  if (options.mode == DaemonOptions::Mode::help) {
    std::cout << DaemonOptions::usage() << "\n";
    return 0;
  }
  const int code = pelorin::DaemonRuntime::run(options);
  // The engine's threads may still run: end without waiting for them.
  std::fflush(nullptr);
  std::_Exit(code);
}
