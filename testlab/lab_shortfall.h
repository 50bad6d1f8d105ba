#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::testlab {

// Why the lab's namespaces cannot be made on this machine (a chroot into a
// plain folder), as `<labScript> shortfall` says it; none when they can.
// Header only, for the benchmark programs that do not link the lab library;
// tests ask labShortfall() (requirements.h).
inline std::optional<std::string> labShortfallReason(const std::string& labScript) {
  const std::string command = "bash '" + labScript + "' shortfall 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run " + labScript;
  std::string reason;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) reason += chunk.data();
  const int status = ::pclose(pipe);
  if (status == 0) return std::nullopt;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = labScript + " shortfall failed";
  return reason;
}

// The same, asked once of the lab script beside this header.
inline const std::optional<std::string>& checkoutLabShortfall() {
  static const std::optional<std::string> reason =
      labShortfallReason((std::filesystem::path(__FILE__).parent_path() / "lab.sh").string());
  return reason;
}

}  // namespace pelorin::testlab
