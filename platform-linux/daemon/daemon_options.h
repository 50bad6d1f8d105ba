#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/store/engine_paths.h"

namespace pelorin {

// The daemon's command line.
struct DaemonOptions {
  enum class Mode { run, cleanup, version, help };

  // A command line the daemon refuses, with the reason.
  struct UsageError {
    std::string description;
    friend bool operator==(const UsageError&, const UsageError&) = default;
  };

  Mode mode = Mode::run;
  std::optional<std::string> socketPath;
  std::string group = "pelorin";
  std::optional<std::string> root;
  bool afterFailure = false;
  std::vector<std::string> assumePhysical;

  // Reads the arguments after the program name; the first fault ends it.
  static std::variant<DaemonOptions, UsageError> parse(const std::vector<std::string>& arguments);
  static std::string usage();

  // The service's directories, moved under `root` when one is given.
  EnginePaths paths() const;
  // The socket file: `socketPath`, or the run directory's "daemon.sock".
  std::string socket() const;
  // The group the socket file gets; none leaves it unchanged.
  std::optional<std::string> socketGroup() const;
  // The group whose members the service admits.
  std::string admittedGroup() const;

  friend bool operator==(const DaemonOptions&, const DaemonOptions&) = default;
};

}  // namespace pelorin
