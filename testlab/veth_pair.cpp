#include "testlab/veth_pair.h"

#include <stdexcept>

namespace pelorin::testlab {

namespace {

void configure(const VethPair::End& end, int mtu) {
  const std::string& space = end.space->name();
  runOrThrow({"ip", "-n", space, "link", "set", end.interfaceName, "mtu", std::to_string(mtu)});
  runOrThrow(
      {"ip", "-n", space, "addr", "add", end.address.description(), "dev", end.interfaceName});
  runOrThrow({"ip", "-n", space, "link", "set", end.interfaceName, "up"});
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
}

}  // namespace pelorin::testlab
