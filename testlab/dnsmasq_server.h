#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// What a lab DNS server answers. Names under a local zone that no record
// names get NXDOMAIN; nothing is ever forwarded anywhere.
struct DnsRecords {
  struct A {
    std::string name;
    IPv4Address address;
    std::uint32_t ttl = 300;
  };
  struct CNAME {
    std::string alias;
    std::string target;
    std::uint32_t ttl = 300;
  };

  std::vector<A> addresses;
  std::vector<CNAME> aliases;
  std::vector<std::string> localZones;  // e.g. "lab.test"
};

// dnsmasq (from dnsmasq-base, never the system service) running inside a
// namespace, listening on one address and port with the given records.
// Stopped by its own pid when the object goes away; ready when constructed.
class DnsmasqServer {
 public:
  DnsmasqServer(const NetworkNamespace& space, IPv4Address address, std::uint16_t port,
                const DnsRecords& records);
  ~DnsmasqServer();

  pid_t pid() const { return program_.pid(); }
  // dnsmasq's own log (queries included), for failure messages.
  std::string log() const;
  void stop() { program_.stop(); }

 private:
  TempDirectory directory_;
  BackgroundProgram program_;
};

}  // namespace pelorin::testlab
