// The README's sandbox (tools/sandbox.sh), with the interface on a private
// X server and without it: it brings the service up in the routed lab with
// an exit and an internal profile (with the interface, given to the agent,
// which pushes them to the service), both connect, the window shows both
// connected, and once it stops, by Ctrl-C, by a TERM or by itself, nothing
// of it is left: no namespace, no folder, no process, no socket of
// wireguard-go.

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
#include "testlab/test_files.h"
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
    // A process that ends while it is read leaves a short or empty line.
    std::string line = testlab::readWholeFile("/proc/" + pid + "/cmdline");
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

// The line of the output that starts with the text (after its indent), or
// empty.
std::string lineStarting(const std::string& output, const std::string& start) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, start.size(), start) == 0) return line;
  }
  return "";
}

// The path the script names after the text, up to the line's end.
std::string pathAfter(const std::string& output, const std::string& text) {
  const std::string line = lineStarting(output, text);
  return line.empty() ? "" : line.substr(line.find(text) + text.size());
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
#define REQUIRE_SANDBOX_TOOLS()             \
  PELORIN_REQUIRE_ROOT();                   \
  PELORIN_REQUIRE(testlab::labShortfall()); \
  PELORIN_REQUIRE_TOOL("wireguard-go");     \
  PELORIN_REQUIRE_TOOL("wg");               \
  PELORIN_REQUIRE_TOOL("dnsmasq");          \
  PELORIN_REQUIRE_TOOL("python3")
// And the private X server of the interface.
#define REQUIRE_SANDBOX_DISPLAY_TOOLS() \
  REQUIRE_SANDBOX_TOOLS();              \
  PELORIN_REQUIRE_TOOL("Xvfb");         \
  PELORIN_REQUIRE_TOOL("xauth")

// With the interface on a private X server of the sandbox's own: no display
// of the machine is reached.
const std::vector<std::string> kWithInterface{"DISPLAY=", "XAUTHORITY=", "PELORIN_SANDBOX_NO_UI="};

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

TEST(SandboxScript, WithTheInterfaceStopsOnceTheWindowShowsBothConnected) {
  REQUIRE_SANDBOX_DISPLAY_TOOLS();
  testlab::TempDirectory scratch;
  testlab::ProgramRun sandbox({"bash", kScript, kBuild, "--until-connected"},
                              scratch.file("sandbox.out"), kWithInterface);
  ASSERT_EQ(sandbox.wait(std::chrono::seconds(240)), 0) << sandbox.output();
  const std::string output = sandbox.output();
  EXPECT_NE(output.find("The agent gave the service both connections"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Both connections are connected, and the window shows both connected."),
            std::string::npos)
      << output;
  // The rows as the window shows them: title, kind, status text and tone.
  for (const std::string row :
       {"window: Лаб-выход (exit) — Подключено", "window: Лаб-офис (internal) — Подключено"}) {
    const std::string line = lineStarting(output, row);
    EXPECT_NE(line.find("[good]"), std::string::npos) << row << "\n" << output;
  }
  EXPECT_NE(output.find(" выход — connected, pelorin-wg"), std::string::npos) << output;
  EXPECT_NE(output.find(" внутренний — connected, ppp0"), std::string::npos) << output;
  // The window's last picture, beside the removed sandbox; kept with the
  // build's artefacts for a look.
  const std::string picture = pathAfter(output, "The interface's screen is saved as ");
  ASSERT_FALSE(picture.empty()) << output;
  std::ifstream file(picture, std::ios::binary);
  std::string head(8, '\0');
  file.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << picture;
  std::error_code error;
  fs::create_directories(kBuild + "/artefacts/sandbox", error);
  fs::copy_file(picture, kBuild + "/artefacts/sandbox/window-connected.png",
                fs::copy_options::overwrite_existing, error);
  fs::remove(picture, error);
  expectNothingLeft(sandbox.pid(), output);
}

TEST(SandboxScript, TermWithTheInterfaceLeavesNothingBehind) {
  REQUIRE_SANDBOX_DISPLAY_TOOLS();
  testlab::TempDirectory scratch;
  testlab::ProgramRun sandbox({"bash", kScript, kBuild}, scratch.file("sandbox.out"),
                              kWithInterface);
  ASSERT_TRUE(testlab::waitUntil(
      [&] {
        const std::string output = sandbox.output();
        return output.find(" выход — connected") != std::string::npos &&
               output.find(" внутренний — connected") != std::string::npos;
      },
      std::chrono::seconds(180)))
      << sandbox.output();
  // The script alone, as a service manager or `kill` ends it.
  sandbox.signal(SIGTERM);
  EXPECT_TRUE(sandbox.wait(std::chrono::seconds(120)).has_value()) << sandbox.output();
  const std::string output = sandbox.output();
  const std::string picture = pathAfter(output, "The interface's screen is saved as ");
  std::error_code error;
  if (!picture.empty()) fs::remove(picture, error);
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
