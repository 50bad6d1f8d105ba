// The README's sandbox (tools/sandbox.sh) without the interface: it brings
// the service up in the routed lab with an exit and an internal profile,
// both connect, and once it stops, by Ctrl-C or by itself, nothing of it is
// left: no namespace, no folder, no process, no socket of wireguard-go.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testlab/daemon/service_process.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

namespace pelorin::sandbox_script_test {
namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(PELORIN_SOURCE_DIR) + "/tools/sandbox.sh";
const std::string kBuild = PELORIN_BUILD_DIR;

std::set<std::string> entries(const std::string& folder, const std::string& prefix = "") {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

// Processes whose command line names the path.
std::vector<std::string> processesNaming(const std::string& path) {
  std::vector<std::string> found;
  for (const std::string& pid : entries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file("/proc/" + pid + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(file)), {});
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    if (line.find(path) != std::string::npos) found.push_back(pid + ": " + line);
  }
  return found;
}

// The sandbox's folder, from its first lines.
std::string sandboxRoot(const std::string& output) {
  const std::string mark = "; log: ";
  const auto at = output.find(mark);
  if (at == std::string::npos) return "";
  const auto end = output.find("/daemon.log", at);
  return end == std::string::npos ? "" : output.substr(at + mark.size(), end - at - mark.size());
}

std::string describe(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

// Nothing of the sandbox that the script with this pid ran is left: its
// lab's namespaces and files, its folder, its processes, and no socket of
// its wireguard-go programs in the machine's /run.
void expectNothingLeft(pid_t script, const std::string& output) {
  const std::string lab = "pel-sandbox-" + std::to_string(script);
  EXPECT_EQ(describe(entries("/var/run/netns", lab + "-")), "");
  EXPECT_EQ(describe(entries("/etc/netns", lab + "-")), "");
  EXPECT_FALSE(fs::exists("/run/pelorin-lab/" + lab));
  EXPECT_FALSE(fs::exists("/var/run/wireguard/pelorin-wg.sock"));
  EXPECT_FALSE(fs::exists("/var/run/wireguard/wg-lab-exit.sock"));
  const std::string root = sandboxRoot(output);
  ASSERT_FALSE(root.empty()) << output;
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(::testing::PrintToString(processesNaming(root)), "{}");
  EXPECT_NE(output.find("Sandbox removed."), std::string::npos) << output;
}

// Root and the programs of the lab's servers; skips or fails the test.
#define REQUIRE_SANDBOX_TOOLS()         \
  PELORIN_REQUIRE_ROOT();               \
  PELORIN_REQUIRE_TOOL("wireguard-go"); \
  PELORIN_REQUIRE_TOOL("wg");           \
  PELORIN_REQUIRE_TOOL("dnsmasq");      \
  PELORIN_REQUIRE_TOOL("python3")

TEST(SandboxScript, StopsByItselfOnceBothConnectionsAreConnected) {
  REQUIRE_SANDBOX_TOOLS();
  testlab::TempDirectory scratch;
  testlab::ProgramRun sandbox({"bash", kScript, kBuild, "--until-connected"},
                              scratch.file("sandbox.out"), {"PELORIN_SANDBOX_NO_UI=1"});
  ASSERT_EQ(sandbox.wait(std::chrono::seconds(240)), 0) << sandbox.output();
  const std::string output = sandbox.output();
  EXPECT_NE(output.find("Both connections are connected."), std::string::npos) << output;
  EXPECT_NE(output.find(" выход — connected, pelorin-wg"), std::string::npos) << output;
  EXPECT_NE(output.find(" внутренний — connected, ppp0"), std::string::npos) << output;
  expectNothingLeft(sandbox.pid(), output);
}

TEST(SandboxScript, CtrlCLeavesNothingBehind) {
  REQUIRE_SANDBOX_TOOLS();
  testlab::TempDirectory scratch;
  // A session of its own, as a terminal gives: Ctrl-C reaches the whole
  // foreground process group.
  testlab::ProgramRun sandbox({"setsid", "bash", kScript, kBuild}, scratch.file("sandbox.out"),
                              {"PELORIN_SANDBOX_NO_UI=1"});
  ASSERT_TRUE(testlab::waitUntil(
      [&] {
        const std::string output = sandbox.output();
        return output.find(" выход — connected") != std::string::npos &&
               output.find(" внутренний — connected") != std::string::npos;
      },
      std::chrono::seconds(180)))
      << sandbox.output();
  ASSERT_EQ(::kill(-sandbox.pid(), SIGINT), 0);
  EXPECT_TRUE(sandbox.wait(std::chrono::seconds(120)).has_value()) << sandbox.output();
  expectNothingLeft(sandbox.pid(), sandbox.output());
}

}  // namespace
}  // namespace pelorin::sandbox_script_test
