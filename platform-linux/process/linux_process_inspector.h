#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process_inspecting.h"

namespace pelorin {

// How long a leftover has to go after SIGTERM, and after SIGKILL.
struct LeftoverGrace {
  std::chrono::milliseconds afterTerm{3000};
  std::chrono::milliseconds afterKill{2000};
};

// Ends a child a previous run left behind, but only when the process runs
// one of the product's own programs: its program file lies directly in the
// product's program directory, or is one of the other program files the
// product runs (the system's wireguard-go), and has one of the expected
// names. The program file is known by its path or, where the process's
// path is written from another mount namespace's root (a leftover seen from
// a cleanup that runs in a namespace or chroot of its own), by being the
// same file. Given the start the ledger recorded, the process must also be
// the one that started then (the 22nd field of its stat file, clock ticks
// since boot), and not a later one given the same id. That is checked
// before each signal and while waiting: a process that has gone, or whose
// id now runs another program file or another process, counts as gone.
// Keeps no state; any thread may call it.
class LinuxProcessInspector final : public ProcessInspecting {
 public:
  using SignalSender = std::function<int(std::int32_t processIdentifier, int signalNumber)>;
  using Grace = LeftoverGrace;

  // `binDirectory` loses one trailing "/"; the sender defaults to kill(2).
  // `programFiles` are full paths of programs outside `binDirectory` that
  // the product starts.
  LinuxProcessInspector(std::string procRoot, std::string binDirectory,
                        SignalSender sendSignal = {}, std::vector<std::string> programFiles = {},
                        Grace grace = {});

  // The start in the process's stat file (none below id 2, or when the
  // file cannot be read).
  std::optional<std::uint64_t> startOf(std::int32_t processIdentifier) override;
  // When the process runs `binDirectory`/<one of the names>, or one of
  // `programFiles` whose file name is one of the names (and, with
  // `started`, started then): SIGTERM, with SIGCONT after it so that a
  // stopped leftover takes it, then SIGKILL when it is still there after
  // `afterTerm`; ended once it has gone (a process that has ended and waits
  // to be reaped has gone). A signal that cannot be sent to a process that
  // is still ours leaves it running. Process ids below 2 are never
  // signalled.
  LeftoverEnding endLeftover(std::int32_t processIdentifier,
                             const std::vector<std::string>& programNames,
                             std::optional<std::uint64_t> started = std::nullopt) override;

  // The program file of the process (a file replaced or removed since the
  // start keeps its path), or none.
  std::optional<std::string> executablePath(std::int32_t processIdentifier) const;

 private:
  std::string procRoot_;
  std::string binDirectory_;
  SignalSender sendSignal_;
  std::vector<std::string> programFiles_;
  Grace grace_;

  // The name of the product's program the process runs, when it runs one
  // of the names (and, with `started`, is the process that started then).
  std::optional<std::string> ownProgram(std::int32_t processIdentifier,
                                        const std::vector<std::string>& programNames,
                                        std::optional<std::uint64_t> started) const;
  std::optional<std::uint64_t> readStart(std::int32_t processIdentifier) const;
  // Yes when the process's program file is the same file as `path`.
  bool runsFile(std::int32_t processIdentifier, const std::string& path) const;
  // Yes when the process is no longer ours within the time.
  bool goneWithin(std::int32_t processIdentifier, const std::vector<std::string>& programNames,
                  std::optional<std::uint64_t> started, std::chrono::milliseconds limit) const;
};

}  // namespace pelorin
