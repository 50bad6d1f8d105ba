#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/temp_directory.h"

namespace pelorin::testlab {

// One IPv4 UDP datagram seen on a link, with its payload bytes.
struct CapturedDatagram {
  std::string source;  // dotted IPv4
  std::string destination;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::vector<std::uint8_t> payload;
  // No: a fragment, or cut short by the capture; `payload` holds what came.
  bool complete = true;
};

// Reads the IPv4 UDP datagrams of a pcap file (Ethernet or raw IP links, as
// tcpdump writes them); everything else in the file is skipped. Throws
// std::runtime_error when the file is no pcap file.
std::vector<CapturedDatagram> readUdpDatagrams(const std::string& pcapPath);

// tcpdump writing every packet it sees on one interface of a namespace to a
// pcap file, from construction to stop(), so that tests can look at the
// bytes: `tcpdump -nn -U --immediate-mode -s 0 -i <interface> -w <file>
// [filter]`. Ready (the capture runs) when the constructor returns; stopped
// by its own pid.
class UdpCapture {
 public:
  // Throws std::runtime_error when tcpdump does not start listening.
  UdpCapture(const NetworkNamespace& space, const std::string& interface,
             const std::string& filter = "udp");
  ~UdpCapture();
  UdpCapture(const UdpCapture&) = delete;
  UdpCapture& operator=(const UdpCapture&) = delete;

  // Waits `settleSeconds` for packets still in flight, stops tcpdump and
  // returns the UDP datagrams it saw. Later calls return the same list.
  const std::vector<CapturedDatagram>& stop(double settleSeconds = 0.2);

  // tcpdump's own messages, for failure messages.
  std::string messages() const;

 private:
  TempDirectory directory_;
  BackgroundProgram program_;
  bool stopped_ = false;
  std::vector<CapturedDatagram> datagrams_;
};

}  // namespace pelorin::testlab
