// pelorinctl: sends one request to pelorin-daemon's socket and prints the
// answer.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "core/protocol/daemon_socket_transport.h"
#include "platform-linux/ctl/pelorin_ctl.h"

namespace {

// Writes straight to the descriptor, so nothing sits in a stdio buffer that the closing _Exit
// would drop unflushed. One write may take only part of the line, hence the loop; on an error the
// rest is given up silently.
void writeLine(int descriptor, const std::string& text) {
  const std::string line = text + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t sent = ::write(descriptor, line.data() + written, line.size() - written);
    if (sent <= 0) return;
    written += static_cast<std::size_t>(sent);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using pelorin::PelorinCtl;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto parsed = PelorinCtl::parse(arguments);
  // A string here means the arguments were refused; std::get below would throw if this case did
  // not return first.
  if (const auto* message = std::get_if<std::string>(&parsed)) {
    writeLine(STDERR_FILENO, "pelorinctl: " + *message + "\n" + PelorinCtl::usage());
    return PelorinCtl::wrongArguments;
  }
  const PelorinCtl& ctl = std::get<PelorinCtl>(parsed);
  // Answered before a transport is made, so help needs no running service. The whole command must
  // match: further words after "help" go on to run.
  if (ctl.command == std::vector<std::string>{"--help"} ||
      ctl.command == std::vector<std::string>{"help"}) {
    writeLine(STDOUT_FILENO, PelorinCtl::usage());
    return PelorinCtl::success;
  }
  // The callback keeps a reference to `ctl`, which lives inside `parsed` and so lasts until the
  // process ends.
  auto transport = pelorin::DaemonSocketTransport::fromSocketPath(
      ctl.socketPath,
      [&ctl](const pelorin::HelperRequest& request) { return ctl.timeoutFor(request); });
  const int code = ctl.run(
      *transport, [] { return PelorinCtl::readStandardInput(STDIN_FILENO); }, {},
      [](const std::string& text) { writeLine(STDOUT_FILENO, text); },
      [](const std::string& text) { writeLine(STDERR_FILENO, text); });
  // The transport's reader thread may still wait on the socket.
  std::_Exit(code);
}
