/*
 * Drives the lab script through child processes: "up" in the constructor, "down" in the destructor
 * and "tun" on request. One fresh name ties the steps together: it reaches the script as
 * PELORIN_LAB and, with a role added, names the three namespaces. The namespace objects are
 * therefore made only once "up" has succeeded.
 */
#include "testlab/routed_lab.h"

#include <stdexcept>

#include "testlab/lab_process.h"

#ifndef PELORIN_LAB_SCRIPT
#error "PELORIN_LAB_SCRIPT must name testlab/lab.sh"
#endif

namespace pelorin::testlab {

const IPv4Address RoutedLab::clientAddress = IPv4Address::fromOctets(192, 0, 2, 2);
const IPv4Address RoutedLab::routerClientAddress = IPv4Address::fromOctets(192, 0, 2, 1);
const IPv4Address RoutedLab::routerServerAddress = IPv4Address::fromOctets(198, 51, 100, 1);
const IPv4Address RoutedLab::serverAddress = IPv4Address::fromOctets(198, 51, 100, 2);

std::string RoutedLab::scriptPath() {
  return PELORIN_LAB_SCRIPT;
}

// env sets PELORIN_LAB for the child alone, so several labs can live in one process.
std::vector<std::string> RoutedLab::script(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"env", "PELORIN_LAB=" + name_, "bash", scriptPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

RoutedLab::RoutedLab(Options options) : name_(NetworkNamespace::freshName()) {
  std::vector<std::string> arguments{"up", "--client-mtu", std::to_string(options.clientMTU),
                                     "--server-mtu", std::to_string(options.serverMTU)};
  for (const auto& [host, address] : options.records) {
    arguments.insert(arguments.end(), {"--record", host + "=" + address.description()});
  }
  if (!options.dns) arguments.push_back("--no-dns");
  const ProgramResult up = runProgram(script(arguments), 60);
  // The destructor does not run when the constructor throws, so whatever a failed "up" left is
  // taken down here.
  if (!up.ok()) {
    runProgram(script({"down"}), 30);
    throw std::runtime_error("the routed lab did not come up: " + up.output);
  }
  client_ = std::make_unique<NetworkNamespace>(name_ + "-client");
  router_ = std::make_unique<NetworkNamespace>(name_ + "-router");
  server_ = std::make_unique<NetworkNamespace>(name_ + "-server");
}

RoutedLab::~RoutedLab() {
  runProgram(script({"down"}), 30);
}

const NetworkNamespace& RoutedLab::space(Role role) const {
  switch (role) {
    case Role::client:
      return client();
    case Role::router:
      return router();
    case Role::server:
      return server();
  }
  // Reached only by a value cast to Role from outside its enumerators.
  throw std::invalid_argument("unknown lab role");
}

void RoutedLab::addTun(Role role, const std::string& interface, IPv4Subnet address) const {
  // Indexed by Role's value, so the order must follow the enumerators: Role::server is 2 and gives
  // "server".
  static constexpr const char* names[] = {"client", "router", "server"};
  runOrThrow(script({"tun", names[static_cast<int>(role)], interface, address.description()}));
}

}  // namespace pelorin::testlab
