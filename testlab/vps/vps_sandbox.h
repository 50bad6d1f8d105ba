#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/command_result.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// A stand-in VPS for the exit-server script (vps-sandbox.sh): a network
// namespace of its own plus a private mount namespace whose /etc, /usr/local
// and /var/log are overlays kept in a temporary folder, so the script may
// write where a server's files live while this machine's stay untouched.
// Real bash, ip, wg, wg-quick (over wireguard-go), nft, iptables, ss and the
// compiler run inside; systemctl, journalctl, apt-get, dpkg, dpkg-query,
// cc, ufw and firewall-cmd are stubs, and so is sysctl for keys the sandbox
// cannot set (machine-wide values), whose logs and settings are files in
// stubDirectory():
//   systemctl.log, apt-get.log      every call, one a line
//   sysctl.log                      every write of a stubbed sysctl key
//   sysctl-<key>                    present: the value of that key
//   apt-mode                        "fail" or "fail-update"
//   dpkg-audit                      what "dpkg --audit" prints
//   missing                         packages dpkg-query reports missing
//   cc-fails                        present: the compiler fails
//   fail-<unit>                     present: starting that unit fails
//   units/<unit>.active             present: that unit runs (firewalld.active)
//   ufw.log, firewall-cmd.log       every call of those two
//   ufw-active                      present: ufw is on (else "inactive")
// Everything started inside is stopped, by pid, with the sandbox. Needs root.
class VPSSandbox {
 public:
  // A sandbox with a network namespace of its own.
  VPSSandbox();
  // A sandbox in another lab's namespace (the routed lab's server), which
  // must outlive it; only what runs in the sandbox's mounts is stopped with it.
  explicit VPSSandbox(const NetworkNamespace& network);
  ~VPSSandbox();
  VPSSandbox(const VPSSandbox&) = delete;
  // What keeps a sandbox from being made here: root, or overlays over /etc
  // in a mount namespace of its own, which a chroot or container may refuse
  // (the reason says so; the sandbox never runs on the real system instead).
  static std::optional<Shortfall> shortfall();
  VPSSandbox& operator=(const VPSSandbox&) = delete;

  const NetworkNamespace& network() const { return *network_; }
  std::filesystem::path stubDirectory() const;

  // Runs a program inside the sandbox as root, with the given standard input.
  CommandResult run(const std::vector<std::string>& argv,
                    std::optional<std::string> input = std::nullopt,
                    double timeLimitSeconds = 60) const;
  // Feeds the script to "bash -s" the way sshd does, SSH_CONNECTION set.
  CommandResult runScript(const std::string& script,
                          const std::string& sshConnection = "198.51.100.9 50000 203.0.113.7 22",
                          double timeLimitSeconds = 300) const;
  // Pastes the text into an interactive shell (`shell`, e.g. bash --norc -i)
  // on a pseudo-terminal inside the sandbox, as a user pastes into a
  // terminal window, a line at each prompt of the shell, then types "exit";
  // `output` is what the terminal showed (input echoed, CR LF line ends, the
  // prompts set to a mark of their own).
  CommandResult pasteIntoTerminal(const std::vector<std::string>& shell, const std::string& text,
                                  double timeLimitSeconds = 300) const;
  // A file of the sandbox (inside its mounts), or none when it is missing.
  std::optional<std::string> file(const std::string& path) const;
  // A stub setting or log; writeStubFile makes the setting.
  std::string stubFile(const std::string& name) const;
  void writeStubFile(const std::string& name, const std::string& content) const;
  // The systemctl calls since the last call of this function.
  std::vector<std::string> takeSystemctlCalls() const;

 private:
  void create(bool shared);

  std::unique_ptr<NetworkNamespace> ownNetwork_;
  const NetworkNamespace* network_;
  TempDirectory folder_;
};

}  // namespace pelorin::testlab
