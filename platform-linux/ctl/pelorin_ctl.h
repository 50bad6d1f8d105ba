#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/protocol/engine_snapshot.h"
#include "core/protocol/helper_request.h"
#include "core/protocol/helper_transport.h"
#include "core/protocol/route_probe_report.h"

namespace pelorin {

// The control tool: one command line, one request to the daemon, its
// answer printed as a short text or as JSON, and an exit code scripts can
// rely on. Writes to no stream itself: its texts go to the callbacks.
struct PelorinCtl {
  // The exit codes.
  enum Exit : int {
    success = 0,
    refused = 1,         // the daemon answered failure, or another transport failure
    wrongArguments = 2,  // the command line or the command's arguments
    noService = 69,      // the daemon is not running
    noAccess = 77,       // the socket or the daemon refused this user
  };

  using Reader = std::function<std::optional<std::string>()>;
  using Output = std::function<void(const std::string& text)>;

  std::string socketPath = defaultSocketPath();
  std::optional<double> timeout;
  std::vector<std::string> command;  // the command word and its arguments

  static std::string defaultSocketPath();
  static std::string usage();

  // The options before the command word, then the command; an error message
  // for a wrong command line.
  static std::variant<PelorinCtl, std::string> parse(const std::vector<std::string>& arguments);
  // The whole input as text (invalid UTF-8 replaced); none when empty, or
  // longer than 8 MiB.
  static std::optional<std::string> readStandardInput(int descriptor);

  // The request the command stands for, or an error message.
  std::variant<HelperRequest, std::string> makeRequest(const Reader& input) const;
  // Whether the request carries a password or key (any of them not empty).
  static bool carriesSecrets(const HelperRequest& request);
  // Written to the error stream when `request` was given such a request in
  // its argument, which every user of the computer can read; it still goes.
  static std::string secretsInArgumentWarning();

  // Runs the command; its exit code. `protectionNote` may be empty: then the
  // note beside the socket is read.
  int run(HelperTransport& transport, const Reader& input, const Reader& protectionNote,
          const Output& output, const Output& error) const;

  // The seconds a request may wait: `timeout` for every request when given,
  // otherwise the transport's standard rule.
  double timeoutFor(const HelperRequest& request) const;

  std::optional<std::string> readProtectionNote() const;

  // The exit code of a transport failure, by its code (its text follows the
  // service's language): no access from the socket or the service, no service.
  static int exitCodeForFailure(const HelperTransportFailure& failure);

  static std::string statusSummary(const EngineSnapshot& snapshot);
  static std::string physicalText(const EngineSnapshot& snapshot);
  static std::string snapshotJSON(const EngineSnapshot& snapshot);
  static std::string probeJSON(const RouteProbeReport& report);
};

}  // namespace pelorin
