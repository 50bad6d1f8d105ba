#pragma once

#include <memory>

#include "core/net/ipv4_address.h"
#include "testlab/dnsmasq_server.h"
#include "testlab/http_echo_server.h"
#include "testlab/network_namespace.h"
#include "testlab/veth_pair.h"

namespace pelorin::testlab {

// Two private namespaces joined by a veth pair whose MTU is 1400: the
// "client" end h3c0 with 192.0.2.1/24 and the "server" end h3s0 with
// 192.0.2.2/24. Tests run probes inside the client namespace with `run`.
struct ProbeLab {
  static constexpr int kMTU = 1400;
  static IPv4Address clientAddress() { return IPv4Address::fromOctets(192, 0, 2, 1); }
  static IPv4Address serverAddress() { return IPv4Address::fromOctets(192, 0, 2, 2); }
  static constexpr const char* kClientInterface = "h3c0";

  NetworkNamespace client;
  NetworkNamespace server;
  VethPair link{{&client, kClientInterface, IPv4Subnet{clientAddress(), 24}},
                {&server, "h3s0", IPv4Subnet{serverAddress(), 24}},
                kMTU};
};

}  // namespace pelorin::testlab
