#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelorin {

// The agent's command line. Values are used exactly as written; what an
// absent option falls back to is the assembly's business.
struct LinuxAgentOptions {
  enum class Mode { serve, version, help };

  // A command line that cannot be read: one Russian line.
  struct UsageError {
    std::string description;
    friend bool operator==(const UsageError&, const UsageError&) = default;
  };

  Mode mode = Mode::serve;
  std::string daemonSocket = "/run/pelorin/daemon.sock";
  std::optional<std::string> profiles;
  std::optional<std::string> secretsFile;
  std::optional<std::string> deviceFile;
  std::optional<std::string> siteHost;
  std::optional<std::string> logDirectory;
  std::optional<std::string> uiCommand;

  // The arguments after the program's name. Options and their values are
  // separate arguments, compared exactly; the last mode option wins; the
  // first unreadable argument stops reading.
  static std::variant<LinuxAgentOptions, UsageError> parse(
      const std::vector<std::string>& arguments);

  // The Russian usage text, without a final line feed.
  static std::string_view usageText();

  friend bool operator==(const LinuxAgentOptions&, const LinuxAgentOptions&) = default;
};

}  // namespace pelorin
