#include "testlab/veth_pair.h"

#include <stdexcept>
#include <string>

#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace {

void configure(const VethPair::End& end, int mtu) {
  const std::string& space = end.space->name();
  runOrThrow({"ip", "-n", space, "link", "set", end.interfaceName, "mtu", std::to_string(mtu)});
  runOrThrow(
      {"ip", "-n", space, "addr", "add", end.address.description(), "dev", end.interfaceName});
  runOrThrow({"ip", "-n", space, "link", "set", end.interfaceName, "up"});
}

// The kernel's view of the end: its operational state and carrier, from
// the namespace's own /sys ("up" and "1" once it passes packets). Read there
// rather than from "ip link", which also names the peer's namespace and
// stumbles over namespaces other tests remove meanwhile.
std::string linkState(const VethPair::End& end) {
  const std::string folder = "/sys/class/net/" + end.interfaceName + "/";
  return end.space->exec({"cat", folder + "operstate", folder + "carrier"}).output;
}

// Whether the kernel has taken the carrier in: until then the end drops
// what is sent through it.
bool isUp(const std::string& state) {
  return state == "up\n1\n";
}

// Waits until the end passes packets.
void awaitUp(const VethPair::End& end) {
  if (!waitUntil([&] { return isUp(linkState(end)); })) {
    throw std::runtime_error("veth end " + end.interfaceName +
                             " did not come up: " + linkState(end));
  }
}

}  // namespace

VethPair::VethPair(End first, End second, int mtu)
    : first_(std::move(first)), second_(std::move(second)) {
  if (!first_.space || !second_.space)
    throw std::invalid_argument("a veth end needs its namespace");
  runOrThrow({"ip", "-n", first_.space->name(), "link", "add", first_.interfaceName, "type", "veth",
              "peer", "name", second_.interfaceName, "netns", second_.space->name()});
  configure(first_, mtu);
  configure(second_, mtu);
  awaitUp(first_);
  awaitUp(second_);
}

}  // namespace pelorin::testlab
