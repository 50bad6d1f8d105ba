#include "testlab/vps/vps_sandbox.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/process/child_environment.h"
#include "core/process/command_execution.h"

#ifndef PELORIN_VPS_SANDBOX_SCRIPT
#error "PELORIN_VPS_SANDBOX_SCRIPT must name testlab/vps/vps-sandbox.sh"
#endif

namespace pelorin::testlab {
namespace {

CommandResult runSandboxScript(std::vector<std::string> arguments, std::optional<std::string> input,
                               double timeLimitSeconds) {
  CommandExecution::Request request;
  request.executable = "/bin/bash";
  request.arguments = {PELORIN_VPS_SANDBOX_SCRIPT};
  // The arguments stay separate words, so this step needs no shell quoting.
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  request.environment = ChildEnvironment::standard();
  request.input = std::move(input);
  request.timeLimitSeconds = timeLimitSeconds;
  return CommandExecution::run(request);
}

// A file that cannot be opened reads as empty text, not as an error.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<Shortfall> VPSSandbox::shortfall() {
  // Root and unshare are checked first because the mount probe below needs both.
  if (auto missing = rootShortfall(haveRoot(), runningInCI())) return missing;
  for (const char* tool : {"unshare", "nsenter"}) {
    if (auto missing = toolShortfall(tool, runningInCI())) return missing;
  }
  // Tried once, in a mount namespace that ends with the try.
  static const std::optional<Shortfall> overlays = []() -> std::optional<Shortfall> {
    TempDirectory scratch;
    std::filesystem::create_directories(scratch.path() / "upper");
    std::filesystem::create_directories(scratch.path() / "work");
    CommandExecution::Request request;
    request.executable = "/usr/bin/unshare";
    // With sh -c the word after the command becomes $0 and the scratch path $1. Private
    // propagation keeps the mounts from reaching the machine's own /etc and /run, and && makes
    // status 0 mean that both mounts worked.
    request.arguments = {"--mount",
                         "--propagation",
                         "private",
                         "/bin/sh",
                         "-c",
                         "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$1/upper,"
                         "workdir=$1/work\" /etc && mount -t tmpfs tmpfs /run",
                         "vps-sandbox-probe",
                         scratch.path().string()};
    request.environment = ChildEnvironment::standard();
    request.timeLimitSeconds = 30;
    const CommandResult tried = CommandExecution::run(request);
    if (tried.status == 0) return std::nullopt;
    return Shortfall{
        "the VPS sandbox needs a mount namespace of its own (which a chroot into a "
        "folder that is no mount refuses) with an overlay over /etc and a /run of its "
        "own, which this computer does not give (a chroot or container?): " +
            tried.combinedOutput(),
        WhenMissing::skip};
  }();
  return overlays;
}

// Owns its network; network_ merely points at it and relies on ownNetwork_ being initialized
// first.
VPSSandbox::VPSSandbox()
    : ownNetwork_(std::make_unique<NetworkNamespace>()), network_(ownNetwork_.get()) {
  create(false);
}

// Borrows the caller's network by pointer, so that network must outlive the sandbox.
VPSSandbox::VPSSandbox(const NetworkNamespace& network) : network_(&network) {
  create(true);
}

void VPSSandbox::create(bool shared) {
  std::vector<std::string> arguments = {"create", (folder_.path() / "vps").string(),
                                        network_->name()};
  if (shared) arguments.push_back("shared");
  const auto made = runSandboxScript(std::move(arguments), {}, 30);
  if (made.status != 0) {
    throw std::runtime_error("VPS sandbox not made: " + made.combinedOutput());
  }
}

// Runs while folder_ still exists, as members go after this body. The result is ignored: a
// destructor has no good way to report failure.
VPSSandbox::~VPSSandbox() {
  runSandboxScript({"destroy", (folder_.path() / "vps").string()}, {}, 30);
}

std::filesystem::path VPSSandbox::stubDirectory() const {
  return folder_.path() / "vps" / "stub";
}

// For example, {"cat", "--", "/etc/passwd"} reaches the script as: run, the folder, cat, --,
// /etc/passwd. A failing command is reported in the result's status.
CommandResult VPSSandbox::run(const std::vector<std::string>& argv,
                              std::optional<std::string> input, double timeLimitSeconds) const {
  std::vector<std::string> arguments = {"run", (folder_.path() / "vps").string()};
  arguments.insert(arguments.end(), argv.begin(), argv.end());
  return runSandboxScript(std::move(arguments), std::move(input), timeLimitSeconds);
}

CommandResult VPSSandbox::runScript(const std::string& script, const std::string& sshConnection,
                                    double timeLimitSeconds) const {
  // bash -s reads the script from standard input, so a command in it that reads standard input
  // would swallow the lines that follow.
  return run({"env", "SSH_CONNECTION=" + sshConnection, "bash", "-s"}, script, timeLimitSeconds);
}

CommandResult VPSSandbox::pasteIntoTerminal(const std::vector<std::string>& shell,
                                            const std::string& text,
                                            double timeLimitSeconds) const {
  const std::filesystem::path driver =
      std::filesystem::path(PELORIN_VPS_SANDBOX_SCRIPT).parent_path() / "paste-into-terminal.py";
  // The driver gets the shell's command line as its arguments and the text to paste on standard
  // input.
  std::vector<std::string> argv = {"python3", driver.string()};
  argv.insert(argv.end(), shell.begin(), shell.end());
  return run(argv, text, timeLimitSeconds);
}

std::optional<std::string> VPSSandbox::file(const std::string& path) const {
  const auto result = run({"cat", "--", path});
  // Any failure of cat gives no value, not just a missing file; an existing empty file gives an
  // empty string.
  if (result.status != 0) return std::nullopt;
  return result.output;
}

std::string VPSSandbox::stubFile(const std::string& name) const {
  return readAll(stubDirectory() / name);
}

void VPSSandbox::writeStubFile(const std::string& name, const std::string& content) const {
  std::ofstream(stubDirectory() / name, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> VPSSandbox::takeSystemctlCalls() const {
  const std::filesystem::path log = stubDirectory() / "systemctl.log";
  std::istringstream text(readAll(log));
  std::vector<std::string> calls;
  for (std::string line; std::getline(text, line);) calls.push_back(line);
  // Empties the log after reading, so the next call returns only what was logged since. A log that
  // does not exist yet yields an empty list.
  std::ofstream(log, std::ios::trunc);
  return calls;
}

}  // namespace pelorin::testlab
