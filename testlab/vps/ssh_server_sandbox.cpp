/*
 * Puts a real sshd with a password account into a VPSSandbox and links it to a client namespace.
 * The constructor adds the account, writes the sshd configuration and then calls newHostKey, which
 * needs that file to start the server. Stopping goes through the pid file named in the same
 * configuration. The folder with these files must be visible under the same path inside the VPS.
 */
#include "testlab/vps/ssh_server_sandbox.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/net/ipv4_subnet.h"
#include "testlab/test_files.h"

namespace pelorin::testlab {

namespace {

IPv4Subnet subnet(const std::string& address) {
  return IPv4Subnet{*IPv4Address::parse(address), 24};
}

}  // namespace

SSHServerSandbox::SSHServerSandbox(std::string account, std::string password)
    : account_(std::move(account)),
      password_(std::move(password)),
      link_({&client_, "plc0", subnet(kClientAddress)},
            {&vps_.network(), "plv0", subnet(kServerAddress)}) {
  // The password goes in on standard input, which keeps it out of the process list.
  const auto hash = vps_.run({"openssl", "passwd", "-6", "-stdin"}, password_ + "\n");
  if (hash.status != 0) {
    throw std::runtime_error("the password cannot be hashed: " + hash.combinedOutput());
  }
  std::string hashText = hash.output;
  while (!hashText.empty() && hashText.back() == '\n') hashText.pop_back();
  // The single quotes keep the shell from expanding the dollar signs of the hash; an account name
  // must therefore hold no single quote.
  inside("printf '%s\\n' '" + account_ + ":x:0:0:test:/root:/bin/bash' >> /etc/passwd && " +
         "printf '%s\\n' '" + account_ + ":" + hashText + ":19000:0:99999:7:::' >> /etc/shadow");
  writeWholeFile(folder_.file("sshd_config"),
                 std::string("ListenAddress ") + kServerAddress + ":22\nHostKey " +
                     folder_.file("host_key") +
                     "\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                     "PermitRootLogin yes\nUsePAM no\nStrictModes no\nPidFile " +
                     folder_.file("sshd.pid") + "\n");
  newHostKey();
}

SSHServerSandbox::~SSHServerSandbox() {
  stopSSHD();
}

std::optional<Shortfall> SSHServerSandbox::shortfall() {
  const bool inCI = runningInCI();
  if (auto missing = VPSSandbox::shortfall()) return missing;
  for (const char* tool : {"ssh", "wireguard-go", "nft", "openssl", "/usr/sbin/sshd"}) {
    if (auto missing = toolShortfall(tool, inCI)) return missing;
  }
  return std::nullopt;
}

void SSHServerSandbox::newHostKey() {
  stopSSHD();
  // ssh-keygen would ask before overwriting an existing key.
  std::filesystem::remove(folder_.file("host_key"));
  std::filesystem::remove(folder_.file("host_key.pub"));
  inside("ssh-keygen -q -t ed25519 -N '' -f " + folder_.file("host_key"));
  inside("/usr/sbin/sshd -f " + folder_.file("sshd_config") + " -E " + folder_.file("sshd.log"));
}

void SSHServerSandbox::stopSSHD() {
  std::ifstream in(folder_.file("sshd.pid"));
  int pid = 0;
  // A missing or unreadable pid file signals nothing. Zero or a negative number would reach whole
  // process groups.
  if (in >> pid && pid > 0) {
    // Only the sshd this sandbox started: its pid file is ours.
    ::kill(pid, SIGTERM);
    // Signal 0 only asks whether the process exists. Waits up to 100 * 20 ms = 2 s, so that the
    // port is normally free for the next sshd.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::filesystem::remove(folder_.file("sshd.pid"));
}

std::string SSHServerSandbox::inside(const std::string& command) {
  const auto result = vps_.run({"bash", "-c", command});
  if (result.status != 0) {
    throw std::runtime_error("in the VPS sandbox: " + command + "\n" + result.combinedOutput());
  }
  return result.output;
}

}  // namespace pelorin::testlab
