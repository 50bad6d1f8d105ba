#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process_inspecting.h"

namespace pelorin {

// Stops a child a previous run left behind, but only when the process runs
// one of the product's own programs: its program file lies directly in the
// product's program directory, or is one of the other program files the
// product runs (the system's wireguard-go), and has one of the expected
// names. Keeps no state; any thread may call it.
class LinuxProcessInspector final : public ProcessInspecting {
 public:
  using SignalSender = std::function<int(std::int32_t processIdentifier, int signalNumber)>;

  // `binDirectory` loses one trailing "/"; the sender defaults to kill(2).
  // `programFiles` are full paths of programs outside `binDirectory` that
  // the product starts.
  LinuxProcessInspector(std::string procRoot, std::string binDirectory,
                        SignalSender sendSignal = {}, std::vector<std::string> programFiles = {});

  // SIGTERM to the process when it runs `binDirectory`/<one of the names>,
  // or one of `programFiles` whose file name is one of the names; true when
  // the signal was sent. Process ids below 2 are never signalled.
  bool terminateLeftover(std::int32_t processIdentifier,
                         const std::vector<std::string>& programNames) override;

  // The program file of the process (a file replaced or removed since the
  // start keeps its path), or none.
  std::optional<std::string> executablePath(std::int32_t processIdentifier) const;

 private:
  std::string procRoot_;
  std::string binDirectory_;
  SignalSender sendSignal_;
  std::vector<std::string> programFiles_;
};

}  // namespace pelorin
