/*
 * Builds small pcap files byte by byte and checks what readUdpDatagrams makes of them, then
 * captures one datagram sent over a real link. The helpers nest: ipv4 wraps a payload, ethernet
 * wraps the packet, and pcapFile puts the records behind a global header, so a test can spoil a
 * single layer. The live test needs root, tcpdump and socat, and sends between two namespaces.
 */
#include "testlab/udp_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/veth_pair.h"

namespace pelorin::testlab::udp_capture_test {
namespace {

using Bytes = std::string;

// Copies the value as it lies in memory; the magic number goes through here too and so tells a
// reader the byte order.
Bytes little32(std::uint32_t value) {
  Bytes bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// Network order, high byte first: 51820 is 0xCA6C and becomes CA 6C.
Bytes big16(std::uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

// A pcap file (microseconds, this machine's byte order) of the given link
// type; each record is {captured bytes, original length}.
Bytes pcapFile(std::uint32_t linkType, const std::vector<std::pair<Bytes, std::size_t>>& records) {
  Bytes file = little32(0xa1b2c3d4) + Bytes{2, 0, 4, 0} + little32(0) + little32(0) +
               little32(262144) + little32(linkType);
  for (const auto& [bytes, length] : records) {
    // The captured size comes before the original one; an original above the captured size marks a
    // packet cut by the capture.
    file += little32(1) + little32(0) + little32(static_cast<std::uint32_t>(bytes.size())) +
            little32(static_cast<std::uint32_t>(length));
    file += bytes;
  }
  return file;
}

// An IPv4 packet from 192.0.2.2 to 198.51.100.2 of the protocol, with the
// fragment field and the UDP ports 40000 > 51820 when it is UDP.
Bytes ipv4(std::uint8_t protocol, const Bytes& payload, std::uint16_t fragment = 0) {
  // The UDP header goes in front whatever the fragment field says, so a later fragment has to be
  // told by its offset: 0x0010 is 16 units of 8 bytes, while 0x2000 is the more-fragments flag at
  // offset 0.
  Bytes transport = payload;
  if (protocol == 17) {
    transport = big16(40000) + big16(51820) +
                big16(static_cast<std::uint16_t>(8 + payload.size())) + big16(0) + payload;
  }
  // The total length counts the 20 header bytes: an 11-byte UDP payload gives 20 + 8 + 11 = 39.
  // Both checksums stay zero, so these packets suit only a reader that does not verify them.
  return Bytes{0x45, 0} + big16(static_cast<std::uint16_t>(20 + transport.size())) + big16(1) +
         big16(fragment) + Bytes{64, static_cast<char>(protocol)} + big16(0) +
         Bytes{static_cast<char>(192), 0, 2, 2} + Bytes{static_cast<char>(198), 51, 100, 2} +
         transport;
}

Bytes ethernet(const Bytes& packet, std::uint16_t type = 0x0800) {
  return Bytes(12, '\x02') + big16(type) + packet;
}

TEST(UdpCaptureTest, ReadsUdpPayloadsAndSkipsEverythingElse) {
  TempDirectory folder;
  // The length is given because the payload holds zero bytes, at which a plain C string would end.
  const Bytes payload("\x01\x00\x00\x00masked?", 11);
  const Bytes udp = ethernet(ipv4(17, payload));
  writeWholeFile(folder.file("capture.pcap"),
                 pcapFile(1, {
                                 {udp, udp.size()},
                                 {ethernet(ipv4(6, "tcp bytes")), 0},
                                 {ethernet(Bytes(28, '\0'), 0x0806), 0},  // ARP
                                 // the first fragment of a longer datagram
                                 {ethernet(ipv4(17, "first part", 0x2000)), 0},
                                 // a later fragment: no UDP header at all
                                 {ethernet(ipv4(17, "rest", 0x0010)), 0},
                                 // cut by the capture length
                                 {udp.substr(0, udp.size() - 3), udp.size()},
                             }));
  const std::vector<CapturedDatagram> datagrams = readUdpDatagrams(folder.file("capture.pcap"));
  // Stops here on a wrong count, as the checks below index the list. The whole datagram, the first
  // fragment and the cut one remain.
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_EQ(datagrams[0].source, "192.0.2.2");
  EXPECT_EQ(datagrams[0].destination, "198.51.100.2");
  EXPECT_EQ(datagrams[0].sourcePort, 40000);
  EXPECT_EQ(datagrams[0].destinationPort, 51820);
  EXPECT_EQ(Bytes(datagrams[0].payload.begin(), datagrams[0].payload.end()), payload);
  EXPECT_TRUE(datagrams[0].complete);
  EXPECT_FALSE(datagrams[1].complete) << "a first fragment";
  EXPECT_FALSE(datagrams[2].complete) << "cut by the capture";
  // The cut took 3 of the 11 payload bytes.
  EXPECT_EQ(datagrams[2].payload.size(), 8u);

  // Raw IP links carry no Ethernet header.
  const Bytes raw = ipv4(17, "x");
  writeWholeFile(folder.file("raw.pcap"), pcapFile(101, {{raw, raw.size()}}));
  ASSERT_EQ(readUdpDatagrams(folder.file("raw.pcap")).size(), 1u);

  // Longer than the 24-byte global header, so the content must give it away, not the size.
  writeWholeFile(folder.file("text"), "not a capture at all, but long enough");
  EXPECT_THROW(readUdpDatagrams(folder.file("text")), std::runtime_error);
}

TEST(UdpCaptureTest, CapturesTheBytesSentOverALink) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("tcpdump");
  PELORIN_REQUIRE_TOOL("socat");
  NetworkNamespace left, right;
  VethPair link({&left, "left0", {*IPv4Address::parse("192.0.2.1"), 24}},
                {&right, "right0", {*IPv4Address::parse("192.0.2.2"), 24}});
  // Started before the send, or the datagram could pass unseen.
  UdpCapture capture(left, "left0", "udp port 9999");
  ASSERT_TRUE(left.exec({"bash", "-c",
                         "printf 'hello\\0world' | socat -u - UDP4-SENDTO:192.0.2.2:9999,"
                         "sourceport=9998"})
                  .ok());
  const std::vector<CapturedDatagram>& datagrams = capture.stop(0.5);
  ASSERT_EQ(datagrams.size(), 1u) << capture.messages();
  EXPECT_EQ(datagrams[0].sourcePort, 9998);
  EXPECT_EQ(Bytes(datagrams[0].payload.begin(), datagrams[0].payload.end()),
            Bytes("hello\0world", 11));
}

}  // namespace
}  // namespace pelorin::testlab::udp_capture_test
