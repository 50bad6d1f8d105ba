#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::testlab {

// Why the lab's namespaces cannot be made on this machine, as
// `<labScript> shortfall` says it. Header only, for the benchmark programs
// that do not link the lab library; tests ask labShortfall()
// (requirements.h).
struct LabShortfall {
  std::string reason;
  // The computer's set-up keeps them out: its root is no mount point (a
  // chroot into a plain folder), which no package mends. Otherwise making
  // them failed for another cause (no permission, a missing program), and
  // the reason is that error.
  bool setUp = false;
};

namespace lab_shortfall_detail {
// A word for the shell, in single quotes.
inline std::string shellWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
}  // namespace lab_shortfall_detail

// Asks the lab script now; it reads the mount table given (a test's), or
// the process's own when that is empty.
inline std::optional<LabShortfall> labScriptShortfall(const std::string& labScript,
                                                      const std::string& mountTable = {}) {
  using lab_shortfall_detail::shellWord;
  std::string command = "bash " + shellWord(labScript) + " shortfall";
  if (!mountTable.empty()) command += " " + shellWord(mountTable);
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return LabShortfall{"cannot run " + labScript, false};
  std::string reason;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) reason += chunk.data();
  const int status = ::pclose(pipe);
  if (status == 0) return std::nullopt;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = labScript + " shortfall failed";
  // Status 1 says the set-up; anything else (2, the shell's own, a signal)
  // is an error.
  return LabShortfall{reason, WIFEXITED(status) && WEXITSTATUS(status) == 1};
}

// The same, asked once of the lab script beside this header.
inline const std::optional<LabShortfall>& checkoutLabShortfall() {
  static const std::optional<LabShortfall> shortfall =
      labScriptShortfall((std::filesystem::path(__FILE__).parent_path() / "lab.sh").string());
  return shortfall;
}

// For a benchmark's State::SkipWithError: "not here: " and the reason where
// the set-up keeps the lab out (tools/run_benchmark.py lists it as not run
// here), the error alone, which fails the run, for any other cause; none
// when the lab can be made.
inline std::optional<std::string> labBenchmarkError() {
  const std::optional<LabShortfall>& missing = checkoutLabShortfall();
  if (!missing) return std::nullopt;
  return (missing->setUp ? "not here: " : "") + missing->reason;
}

}  // namespace pelorin::testlab
