/*
 * Checks the child environment, the choice of a machine name and the layout of the agent's files.
 * The inputs are maps, options and a fake file reader, so results hardly depend on the computer
 * running the tests; the user's id and home directory are the exceptions.
 */
#include "agent/app/agent_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "agent/app/agent_locations.h"
#include "core/log/log_files.h"

namespace pelorin::agent_environment_test {
namespace {

using Variables = AgentEnvironment::Variables;

// Whole maps are compared, so a variable that leaks through fails a case just as a missing one
// does.
TEST(AgentEnvironment, ChildrenGetTheSessionVariablesAndAClearPath) {
  struct Case {
    const char* name;
    Variables agent;
    Variables children;
  };
  // The expected tail of each PATH; it also pins the order of the standard entries.
  const std::string standard = "/usr/bin:/bin:/usr/sbin:/sbin";
  const Case cases[] = {
      {"own entries first, relative and repeated ones dropped",
       {{"PATH", "/opt/bin::/usr/bin:bin"}},
       {{"PATH", "/opt/bin:/usr/bin:/bin:/usr/sbin:/sbin"}, {"LANG", "C.UTF-8"}}},
      {"LC_ALL alone keeps LANG away",
       {{"LC_ALL", "de_DE.UTF-8"}},
       {{"PATH", standard}, {"LC_ALL", "de_DE.UTF-8"}}},
      {"session variables pass, others and empty ones do not",
       {{"DISPLAY", ""},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"SSH_AUTH_SOCK", "/tmp/agent"},
        {"TERM", "xterm"},
        {"LANG", "ru_RU.UTF-8"},
        {"LC_TIME", "en_GB.UTF-8"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}},
       {{"PATH", standard},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"LANG", "ru_RU.UTF-8"},
        {"LC_TIME", "en_GB.UTF-8"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AgentEnvironment::forChildren(c.agent), c.children) << c.name;
}

// Each row gives the raw text of the two files and the name expected from them. The padded board
// name shows that trimming happens before the name is returned, and the rows ending in "Linux"
// have both candidates rejected.
TEST(AgentEnvironment, MachineModelSkipsPlaceholdersAndOverlongNames) {
  struct Case {
    const char* product;
    const char* board;
    const char* model;
  };
  // One character over the limit of 60. It is declared before the table because a row keeps a
  // pointer into it.
  const std::string sixtyOne(61, 'x');
  const Case cases[] = {
      {"To Be Filled By O.E.M.\n", " X570 AORUS ELITE \n", "X570 AORUS ELITE"},
      {"", "", "Linux"},
      {sixtyOne.c_str(), "N/A", "Linux"},
      {"ThinkPad X1 Carbon Gen 9", "20XW", "ThinkPad X1 Carbon Gen 9"},
      {"System Product Name", "Default string", "Linux"},
  };
  for (const Case& c : cases) {
    // Stands in for the file system: the path's ending decides which of the two texts is returned.
    EXPECT_EQ(AgentEnvironment::machineModel([&](const std::string& path) {
                return std::string(path.ends_with("product_name") ? c.product : c.board);
              }),
              c.model);
  }
}

TEST(AgentLocations, FilesFollowTheOptionsAndTheEnvironment) {
  LinuxAgentOptions options;
  // A relative XDG_CONFIG_HOME is ignored, so the paths below fall back to .config under the home
  // directory.
  AgentLocations plain =
      AgentLocations::make(options, {{"XDG_CONFIG_HOME", "relative/dir"}}, "/home/u");
  EXPECT_EQ(plain.secretsFile, "/home/u/.config/pelorin/secrets.json");
  EXPECT_EQ(plain.profiles, "/home/u/.config/pelorin/profiles.json");
  EXPECT_EQ(plain.deviceFile, "/home/u/.config/pelorin/device.json");
  EXPECT_FALSE(plain.userChoseSecretsFile);
  EXPECT_EQ(plain.uiCommand, "pelorin-ui --background");
  // The agent reads its user's own folder of the service's log directory.
  EXPECT_EQ(plain.logDirectory, LogFiles::ownerDirectory("/var/log/pelorin", ::getuid()));
  EXPECT_EQ(plain.autostartDirectory, "/home/u/.config/autostart");

  options.secretsFile = "/tmp/s.json";
  // With no device file option, the device record follows the chosen secrets file into its
  // directory, not the configuration directory.
  EXPECT_EQ(AgentLocations::make(options, {}, "/h").deviceFile, "/tmp/device.json");
  options.secretsFile = "s.json";
  const AgentLocations relative = AgentLocations::make(options, {{"PELORIN_UI_COMMAND", ""}}, "/h");
  // A bare file name has no parent path, so the directory becomes "." and the result stays
  // relative to the working directory.
  EXPECT_EQ(relative.deviceFile, "./device.json");
  EXPECT_TRUE(relative.userChoseSecretsFile);
  // A variable that is set but empty still counts as a choice and replaces the default command.
  EXPECT_EQ(relative.uiCommand, "");
  options.uiCommand = "mine";
  EXPECT_EQ(AgentLocations::make(options, {{"PELORIN_UI_COMMAND", "theirs"}}, "/h").uiCommand,
            "mine");

  EXPECT_EQ(AgentLocations::homeDirectory({{"HOME", "/home/x"}}), "/home/x");
  // A relative HOME leads to the system's user record, which differs between machines, so just the
  // leading slash is checked.
  EXPECT_TRUE(AgentLocations::homeDirectory({{"HOME", "relative"}}).starts_with("/"));
}

}  // namespace
}  // namespace pelorin::agent_environment_test
