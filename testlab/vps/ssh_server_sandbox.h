#pragma once

#include <optional>
#include <string>

#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/veth_pair.h"
#include "testlab/vps/vps_sandbox.h"

namespace pelorin::testlab {

// The stand-in VPS with a real OpenSSH server on kServerAddress:22 that lets
// a uid-0 account in with a password, and a client namespace at
// kClientAddress linked to it by a veth pair: what an SSH client run from the
// client namespace sees as the user's fresh server. sshd is stopped, by its
// pid, with the object. Needs root, sshd, and what VPSSandbox needs.
class SSHServerSandbox {
 public:
  static constexpr const char* kServerAddress = "10.200.0.2";
  static constexpr const char* kClientAddress = "10.200.0.1";

  SSHServerSandbox(std::string account, std::string password);
  ~SSHServerSandbox();
  SSHServerSandbox(const SSHServerSandbox&) = delete;
  SSHServerSandbox& operator=(const SSHServerSandbox&) = delete;

  // What keeps the sandbox from being made here (root, sshd, the programs
  // the server script runs), by the tests' one rule; none when it can be.
  static std::optional<Shortfall> shortfall();

  // Gives the server a new host key and starts sshd again.
  void newHostKey();
  void stopSSHD();
  // Runs a shell command inside the VPS and returns its output; throws with
  // the command's output when it fails.
  std::string inside(const std::string& command);

  VPSSandbox& vps() { return vps_; }
  NetworkNamespace& client() { return client_; }
  const std::string& account() const { return account_; }
  const std::string& password() const { return password_; }
  // A folder of the test's own for the client's scratch files, and the
  // known-hosts file a client may keep there.
  std::string scratch() const { return folder_.file("scratch"); }
  std::string knownHosts() const { return folder_.file("exit/known_hosts"); }

 private:
  std::string account_;
  std::string password_;
  TempDirectory folder_;
  VPSSandbox vps_;
  NetworkNamespace client_;
  VethPair link_;
};

}  // namespace pelorin::testlab
