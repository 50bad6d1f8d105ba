#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin {

class FileStoring;

// The six directories of the service side, absolute and without a final "/".
struct EnginePaths {
  std::string supportDirectory;   // state, secrets, language, ledger, DNS state file
  std::string binDirectory;       // the system's own programs (openfortivpn)
  std::string runDirectory;       // the daemon's socket and instance lock
  std::string logDirectory;       // the watchdog log and the connection logs
  std::string resolverDirectory;  // per-domain resolver files of the core's split-DNS back end
  std::string wireGuardSocketDirectory;  // control sockets of the user-space WireGuard

  // The Linux table: /var/lib/pelorin, /usr/lib/pelorin, /run/pelorin,
  // /var/log/pelorin, /etc/resolver, /var/run/wireguard. Built once, shared
  // read-only.
  static const EnginePaths& linuxDefaults();

  // Every directory as `root` followed by its path, for a daemon run under a
  // root directory (tests). No separator is added and nothing is normalised.
  EnginePaths underRoot(const std::string& root) const;

  // Derived paths: plain concatenations, no normalisation.
  std::string openfortivpnExecutable() const { return binDirectory + "/openfortivpn"; }
  std::string dnsStateFile() const { return supportDirectory + "/dns-state.json"; }

  friend bool operator==(const EnginePaths&, const EnginePaths&) = default;
};

// The directories the service creates, and the mode it creates each with:
// the state directory is the service's alone, the run directory is open for
// the socket's clients, the log directory for the service's group.
enum class EngineDirectory : unsigned char { state, run, log };

std::uint32_t modeOf(EngineDirectory directory);
const std::string& pathOf(const EnginePaths& paths, EngineDirectory directory);

// Creates the directory (and its missing parents) with its mode when it is
// missing. An existing directory is left exactly as it is, never loosened or
// tightened. Answers why it could not be created, or none.
std::optional<std::string> createEngineDirectory(FileStoring& files, const EnginePaths& paths,
                                                 EngineDirectory directory);

}  // namespace pelorin
