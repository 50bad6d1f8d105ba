/*
 * Captures a link's traffic with tcpdump and decodes the resulting pcap file into UDP datagrams.
 * The constructor starts the program and waits until it listens, and stop() ends it and passes the
 * file to readUdpDatagrams(). That function walks the records, strips the link header and leaves
 * each packet to readIPv4(), which accepts or rejects it. The capture and its messages lie in the
 * object's own temporary folder.
 */
#include "testlab/udp_capture.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "testlab/test_files.h"

namespace pelorin::testlab {

namespace {

// The two magic numbers differ in the resolution of the time stamps, which are not read here, so
// both are accepted.
constexpr std::uint32_t kMicroseconds = 0xa1b2c3d4;
constexpr std::uint32_t kNanoseconds = 0xa1b23c4d;
constexpr std::uint32_t kEthernet = 1;
constexpr std::uint32_t kRawIP = 101;
constexpr std::uint32_t kRawIPv4 = 228;

std::uint32_t swapped(std::uint32_t value) {
  return __builtin_bswap32(value);
}

std::uint16_t bigEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::string dotted(const std::uint8_t* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

// The datagram in one IPv4 packet of `size` captured bytes, when it is UDP;
// `cut` says the capture kept less than the packet had.
bool readIPv4(const std::uint8_t* packet, std::size_t size, bool cut, CapturedDatagram& out) {
  if (size < 20 || packet[0] >> 4 != 4) return false;
  // The low four bits count 32-bit words: a first byte of 0x45 means version 4 and a header of 5 *
  // 4 = 20 bytes.
  const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  if (header < 20 || size < header || packet[9] != 17) return false;
  const std::uint16_t fragment = bigEndian16(packet + 6);
  const bool moreFragments = (fragment & 0x2000) != 0;
  const std::uint16_t offset = fragment & 0x1fff;
  if (offset != 0) return false;  // later fragments carry no UDP header
  const std::size_t total = bigEndian16(packet + 2);
  const std::uint8_t* udp = packet + header;
  // The IP total length leaves out Ethernet padding: with 46 bytes captured, a total of 33 and a
  // header of 20, 13 are available. Taking at least the header's size keeps the subtraction from
  // wrapping when the total is smaller.
  const std::size_t available = std::min(size, std::max(total, header)) - header;
  if (available < 8) return false;
  out.source = dotted(packet + 12);
  out.destination = dotted(packet + 16);
  out.sourcePort = bigEndian16(udp);
  out.destinationPort = bigEndian16(udp + 2);
  const std::size_t udpLength = bigEndian16(udp + 4);
  // The UDP length includes its own 8-byte header; a smaller value counts as no payload rather
  // than wrapping around.
  const std::size_t payload = udpLength >= 8 ? udpLength - 8 : 0;
  const std::size_t kept = std::min(payload, available - 8);
  out.payload.assign(udp + 8, udp + 8 + kept);
  out.complete = !cut && !moreFragments && kept == payload;
  return true;
}

}  // namespace

std::vector<CapturedDatagram> readUdpDatagrams(const std::string& pcapPath) {
  const std::string file = readWholeFile(pcapPath);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  if (file.size() < 24) throw std::runtime_error("no pcap file: " + pcapPath);
  std::uint32_t magic = 0;
  std::memcpy(&magic, bytes, 4);
  bool swap = false;
  // The file is in its writer's byte order. A magic number that matches only when swapped means
  // every header word needs swapping too.
  if (magic != kMicroseconds && magic != kNanoseconds) {
    if (swapped(magic) != kMicroseconds && swapped(magic) != kNanoseconds)
      throw std::runtime_error("no pcap file: " + pcapPath);
    swap = true;
  }
  // Checks no bounds: the callers make sure that four bytes are there.
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes + at, 4);
    return swap ? swapped(value) : value;
  };
  const std::uint32_t linkType = word(20) & 0x0fffffff;
  std::vector<CapturedDatagram> datagrams;
  std::size_t at = 24;
  while (at + 16 <= file.size()) {
    const std::size_t captured = word(at + 8);
    const std::size_t length = word(at + 12);
    at += 16;
    // The loop condition keeps at within the file, so this subtraction cannot wrap.
    if (captured > file.size() - at) break;  // a record cut off at the end
    const std::uint8_t* packet = bytes + at;
    // Moves on before the packet is judged, so that each continue below lands on the next record.
    at += captured;
    std::size_t skip = 0;
    if (linkType == kEthernet) {
      // The type field follows two 6-byte addresses. Only plain IPv4 passes; a VLAN-tagged frame
      // has another type here and is skipped.
      if (captured < 14 || bigEndian16(packet + 12) != 0x0800) continue;
      skip = 14;
    } else if (linkType != kRawIP && linkType != kRawIPv4) {
      continue;
    }
    CapturedDatagram datagram;
    if (readIPv4(packet + skip, captured - skip, captured < length, datagram))
      datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

UdpCapture::UdpCapture(const NetworkNamespace& space, const std::string& interface,
                       const std::string& filter) {
  // "-Z root": tcpdump keeps root's rights, so it may write into the test's
  // private folder.
  std::vector<std::string> argv{"tcpdump", "-nn",     "-U", "--immediate-mode",
                                "-s",      "0",       "-Z", "root",
                                "-i",      interface, "-w", directory_.file("capture.pcap")};
  if (!filter.empty()) argv.push_back(filter);
  program_ = BackgroundProgram(space.wrap(argv), directory_.file("messages.txt"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // tcpdump reports this once the capture is open, and packets sent earlier could be missed. An
  // early exit or ten seconds without the line ends the wait.
  while (messages().find("listening on ") == std::string::npos) {
    if (!program_.isRunning() || std::chrono::steady_clock::now() > deadline) {
      program_.stop();
      throw std::runtime_error("tcpdump did not start: " + messages());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

UdpCapture::~UdpCapture() {
  // Comes before the members are destroyed, so tcpdump is told to stop before its folder is
  // removed.
  program_.stop();
}

std::string UdpCapture::messages() const {
  return readWholeFile(directory_.file("messages.txt"));
}

const std::vector<CapturedDatagram>& UdpCapture::stop(double settleSeconds) {
  if (stopped_) return datagrams_;
  std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
  // The file is read only after tcpdump has been stopped, so that its last packets are in it.
  program_.stop();
  stopped_ = true;
  datagrams_ = readUdpDatagrams(directory_.file("capture.pcap"));
  return datagrams_;
}

}  // namespace pelorin::testlab
