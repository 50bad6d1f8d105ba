#pragma once

#include <map>
#include <optional>
#include <string>

#include "agent/app/linux_agent_options.h"

namespace pelorin {

// Where the agent keeps and finds its files, from its options and
// environment.
struct AgentLocations {
  std::string home;
  std::string configDirectory;
  std::string profiles;
  std::string secretsFile;
  bool userChoseSecretsFile = false;
  std::string keyDirectory;
  std::string deviceFile;
  std::string logDirectory;
  std::string autostartDirectory;
  std::string uiCommand;

  // HOME when it is an absolute path, else the system's home of the user.
  static std::string homeDirectory(const std::map<std::string, std::string>& environment);
  // XDG_CONFIG_HOME (absolute) or <home>/.config, then "/pelorin".
  static std::string configDirectoryFor(const std::map<std::string, std::string>& environment,
                                        const std::string& home);

  static AgentLocations make(const LinuxAgentOptions& options,
                             const std::map<std::string, std::string>& environment,
                             const std::string& home);
};

}  // namespace pelorin
