#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// One packet as `tcpdump -nn -e` prints it. On Ethernet-like links the
// line carries the link header ("<mac> > <mac>, ethertype IPv4 (0x0800),
// length 98: ..."); on tun links ("ip: ...") it has none, and the MAC
// fields stay empty.
struct CapturedPacket {
  std::string sourceMAC;
  std::string destinationMAC;
  std::string etherType;    // "IPv4", "ARP", "IPv6"; "IPv4" on tun links
  int length = 0;           // frame length; 0 when the line gives none
  std::string source;       // "192.0.2.2" or, with a port, "192.0.2.2.53"
  std::string destination;  // likewise
  std::string summary;      // the rest: "ICMP echo request, id 1, seq 1, length 64"
  std::string line;         // the whole line

  // The address part of `source` / `destination` (an IPv4 address with a
  // port loses the port).
  std::string sourceAddress() const;
  std::string destinationAddress() const;

  // Reads one line of tcpdump's output; none for lines that describe no
  // packet (the "listening on" banner, the statistics at the end).
  static std::optional<CapturedPacket> parse(const std::string& line);
};

// tcpdump on one interface of a namespace, from construction to stop():
// `tcpdump -nn -e -l --immediate-mode -i <interface> [filter]`. Ready (the
// capture runs) when the constructor returns; stopped by its own pid.
class PacketCapture {
 public:
  // `filter` is a pcap filter expression ("icmp", "udp port 53"), or empty.
  // Throws std::runtime_error when tcpdump does not start listening.
  PacketCapture(const NetworkNamespace& space, const std::string& interface,
                const std::string& filter = "");
  ~PacketCapture();
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  // Waits `settleSeconds` for packets still in flight, stops tcpdump and
  // returns every packet it saw. Later calls return the same list.
  const std::vector<CapturedPacket>& stop(double settleSeconds = 0.2);

  // The packets of stop() that satisfy the test.
  std::size_t count(const std::function<bool(const CapturedPacket&)>& test);

  // The raw output so far, for failure messages.
  std::string output() const;

 private:
  TempDirectory directory_;
  BackgroundProgram program_;
  bool stopped_ = false;
  std::vector<CapturedPacket> packets_;
};

}  // namespace pelorin::testlab
