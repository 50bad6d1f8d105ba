/*
 * Starts dnsmasq inside a network namespace, configured wholly by its command line, and returns
 * once its UDP socket is visible. The records become options, the namespace wraps the command, and
 * the constructor then polls the process's own socket table until the address appears or the
 * program ends. The pid file, the log and the captured output share one temporary directory, which
 * is declared before the program because the program's arguments need its path.
 */
#include "testlab/dnsmasq_server.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Whether the process has a UDP socket bound to the address and port, as its
// own network namespace sees it (/proc/<pid>/net shows the namespace of that
// process). The kernel prints the address as the in-memory 32-bit word.
bool bindsUdpPort(pid_t pid, IPv4Address address, std::uint16_t port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", htonl(address.value), port);
  std::istringstream table(readFile("/proc/" + std::to_string(pid) + "/net/udp"));
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local == wanted) return true;
  }
  return false;
}

std::vector<std::string> commandLine(const std::string& directory, IPv4Address address,
                                     std::uint16_t port, const DnsRecords& records) {
  // The first options keep the host's own configuration, hosts file and resolvers out of the
  // answers. --bind-interfaces makes dnsmasq bind the exact address instead of the wildcard, which
  // bindsUdpPort() relies on to find it.
  std::vector<std::string> argv{
      "dnsmasq",
      "--keep-in-foreground",
      "--conf-file=/dev/null",
      "--no-hosts",
      "--no-resolv",
      "--no-poll",
      "--bind-interfaces",
      "--listen-address=" + address.description(),
      "--port=" + std::to_string(port),
      "--pid-file=" + directory + "/dnsmasq.pid",
      "--log-facility=" + directory + "/dnsmasq.log",
      "--log-queries",
      "--user=root",
  };
  for (const auto& zone : records.localZones) argv.push_back("--local=/" + zone + "/");
  for (const auto& record : records.addresses) {
    argv.push_back("--host-record=" + record.name + "," + record.address.description() + "," +
                   std::to_string(record.ttl));
  }
  for (const auto& alias : records.aliases) {
    argv.push_back("--cname=" + alias.alias + "," + alias.target + "," + std::to_string(alias.ttl));
  }
  return argv;
}

}  // namespace

DnsmasqServer::DnsmasqServer(const NetworkNamespace& space, IPv4Address address, std::uint16_t port,
                             const DnsRecords& records)
    : program_(space.wrap(commandLine(directory_.path().string(), address, port, records)),
               directory_.file("output.log")) {
  // Ready once it listens; a program that ended will never listen.
  bool listening = false;
  waitUntil([&] {
    listening = bindsUdpPort(program_.pid(), address, port);
    return listening || !program_.isRunning();
  });
  if (!listening) {
    // Gathered before the throw, which destroys the directory object along with the other members.
    const std::string output = readFile(directory_.file("output.log")) + log();
    program_.stop();
    throw std::runtime_error("dnsmasq did not start: " + output);
  }
}

DnsmasqServer::~DnsmasqServer() {
  program_.stop();
}

std::string DnsmasqServer::log() const {
  return readFile(directory_.file("dnsmasq.log"));
}

}  // namespace pelorin::testlab
