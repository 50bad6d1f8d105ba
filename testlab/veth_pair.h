#pragma once

#include <string>

#include "core/net/ipv4_subnet.h"
#include "testlab/network_namespace.h"

namespace pelorin::testlab {

// A veth pair between two namespaces, each end with its address. Both ends
// pass packets when the constructor returns: it waits until the kernel
// reports each one up with its carrier (a link set up a moment ago may still
// drop the first packets, and a test that sends one would then flake).
// Both ends are made inside the namespaces, never in the machine's own
// network; they vanish with their namespaces. Use addresses from the
// documentation ranges (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24).
class VethPair {
 public:
  struct End {
    const NetworkNamespace* space = nullptr;
    std::string interfaceName;  // at most 15 bytes
    IPv4Subnet address;
  };

  VethPair(End first, End second, int mtu = 1500);

  const End& first() const { return first_; }
  const End& second() const { return second_; }

 private:
  End first_;
  End second_;
};

}  // namespace pelorin::testlab
