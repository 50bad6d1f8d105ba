/*
 * Works out the paths and the interface command the agent uses, without creating or opening any of
 * those files. An explicit option wins over the environment, which wins over a built-in default,
 * and some paths derive from earlier ones, so the order of assignments in make matters.
 */
#include "agent/app/agent_locations.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "agent/platform/autostart_entry.h"
#include "core/log/log_files.h"

namespace pelorin {

std::string AgentLocations::homeDirectory(const std::map<std::string, std::string>& environment) {
  auto found = environment.find("HOME");
  if (found != environment.end() && found->second.starts_with("/")) return found->second;
  // Backs the strings that `entry` points to, so it must live until pw_dir has been copied into
  // the returned string.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no record, leaving `result` null, hence both
  // checks; the root directory is the last resort.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return "/";
}

std::string AgentLocations::configDirectoryFor(
    const std::map<std::string, std::string>& environment, const std::string& home) {
  // A relative value is treated as unset, otherwise the files would move with the working
  // directory.
  auto found = environment.find("XDG_CONFIG_HOME");
  if (found != environment.end() && found->second.starts_with("/")) {
    return found->second + "/pelorin";
  }
  return home + "/.config/pelorin";
}

AgentLocations AgentLocations::make(const LinuxAgentOptions& options,
                                    const std::map<std::string, std::string>& environment,
                                    const std::string& home) {
  AgentLocations locations;
  locations.home = home;
  locations.configDirectory = configDirectoryFor(environment, home);
  locations.profiles = options.profiles.value_or(locations.configDirectory + "/profiles.json");
  locations.userChoseSecretsFile = options.secretsFile.has_value();
  locations.secretsFile = options.secretsFile.value_or(locations.configDirectory + "/secrets.json");
  // The device record stays beside a secrets file the user chose: /tmp/s.json gives
  // /tmp/device.json, unless the device file has an option of its own.
  if (options.secretsFile) {
    const std::string parent = std::filesystem::path(*options.secretsFile).parent_path().string();
    locations.keyDirectory = parent.empty() ? "." : parent;
  } else {
    locations.keyDirectory = locations.configDirectory;
  }
  locations.deviceFile = options.deviceFile.value_or(locations.keyDirectory + "/device.json");
  // The service writes each user's logs into a folder of that user's.
  locations.logDirectory = LogFiles::ownerDirectory(
      options.logDirectory.value_or(LogFiles::defaultDirectory()), ::getuid());
  locations.autostartDirectory = AutostartEntry::directory(environment, home);
  // An empty command from the option or the variable is kept as given; the default applies when
  // neither is present.
  if (options.uiCommand) {
    locations.uiCommand = *options.uiCommand;
  } else if (auto found = environment.find("PELORIN_UI_COMMAND"); found != environment.end()) {
    locations.uiCommand = found->second;
  } else {
    locations.uiCommand = "pelorin-ui --background";
  }
  return locations;
}

}  // namespace pelorin
