/*
 * Runs tcpdump in a namespace with its output going to a text file, and turns that text into
 * packets after the capture has ended. The constructor waits for tcpdump's banner in the file, so
 * that traffic sent afterwards is seen. stop() ends the program before it reads the file, parses
 * it once and keeps the list; count() goes through stop() and so ends the capture as well. Parsing
 * works from left to right: time, link header, addresses, summary.
 */
#include "testlab/packet_capture.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testlab/test_files.h"

namespace pelorin::testlab {

namespace {

using CaptureClock = std::chrono::steady_clock;

// "a.b.c.d.port" -> "a.b.c.d"; anything else unchanged.
std::string withoutPort(const std::string& endpoint) {
  int dots = 0;
  for (char c : endpoint) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return endpoint;
  }
  if (dots != 4) return endpoint;
  return endpoint.substr(0, endpoint.rfind('.'));
}

bool isMAC(const std::string& word) {
  if (word.size() != 17) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    // The positions 2, 5, 8, 11 and 14 must hold colons, and the other twelve hex digits.
    if (i % 3 == 2 ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "SRC > DST: summary" of the network layer; ARP lines have no "> ".
void readAddresses(const std::string& rest, CapturedPacket& packet) {
  const std::size_t arrow = rest.find(" > ");
  // Searching from the arrow skips the source, and asking for a colon with a space after it passes
  // over the colons inside an IPv6 destination.
  const std::size_t colon = arrow == std::string::npos ? arrow : rest.find(": ", arrow);
  // A space before the arrow means that the text in front is not a single address, so the whole
  // text becomes the summary.
  if (arrow == std::string::npos || colon == std::string::npos || rest.find(' ') < arrow) {
    packet.summary = rest;
    return;
  }
  packet.source = rest.substr(0, arrow);
  packet.destination = rest.substr(arrow + 3, colon - arrow - 3);
  packet.summary = rest.substr(colon + 2);
}

}  // namespace

std::string CapturedPacket::sourceAddress() const {
  return withoutPort(source);
}

std::string CapturedPacket::destinationAddress() const {
  return withoutPort(destination);
}

std::optional<CapturedPacket> CapturedPacket::parse(const std::string& line) {
  // Every packet line begins with the time of day "HH:MM:SS.micro ".
  const std::size_t space = line.find(' ');
  // A time such as "12:34:56.789012" puts the first space at 15. A line without a space gives npos
  // and fails this first test, so the fixed positions are read only in lines long enough for them.
  if (space != 15 || line[2] != ':' || line[5] != ':' || line[8] != '.') return std::nullopt;
  CapturedPacket packet;
  packet.line = line;
  std::string rest = line.substr(space + 1);
  const std::string firstWord = rest.substr(0, rest.find(' '));
  if (isMAC(firstWord)) {
    // "<src> > <dst>, ethertype IPv4 (0x0800), length 98: <network layer>"
    packet.sourceMAC = firstWord;
    // Two addresses of 17 characters and an arrow of 3 make 37, with the second address starting
    // at 20.
    if (rest.size() < 37 || rest.compare(17, 3, " > ") != 0) return std::nullopt;
    packet.destinationMAC = rest.substr(20, 17);
    const std::size_t type = rest.find(", ethertype ");
    const std::size_t length = rest.find(", length ");
    if (type == std::string::npos || length == std::string::npos || length < type)
      return std::nullopt;
    const std::string typeText = rest.substr(type + 12, length - type - 12);
    // "IPv4 (0x0800)" is cut at the space to "IPv4", the same text that the branches without a
    // link header set.
    packet.etherType = typeText.substr(0, typeText.find(' '));
    const std::size_t colon = rest.find(": ", length);
    if (colon == std::string::npos) return std::nullopt;
    const std::string lengthText = rest.substr(length + 9, colon - length - 9);
    const auto [end, error] =
        std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), packet.length);
    // from_chars stops at the first character that is no digit without calling it an error, so the
    // end is compared too: "98x" is refused.
    if (error != std::errc() || end != lengthText.data() + lengthText.size()) return std::nullopt;
    rest = rest.substr(colon + 2);
  } else if (rest.rfind("ip: ", 0) == 0 || rest.rfind("IP ", 0) == 0) {
    packet.etherType = "IPv4";
    rest = rest.substr(rest.find(' ') + 1);
  } else if (rest.rfind("ip6: ", 0) == 0 || rest.rfind("IP6 ", 0) == 0) {
    packet.etherType = "IPv6";
    rest = rest.substr(rest.find(' ') + 1);
  } else {
    return std::nullopt;
  }
  readAddresses(rest, packet);
  return packet;
}

PacketCapture::PacketCapture(const NetworkNamespace& space, const std::string& interface,
                             const std::string& filter) {
  // -e prints the link header and -nn keeps addresses and ports numeric, as parse expects. -l and
  // --immediate-mode bring packets to the file without waiting for a buffer to fill.
  std::vector<std::string> argv{"tcpdump", "-nn", "-e", "-l", "--immediate-mode", "-i", interface};
  if (!filter.empty()) argv.push_back(filter);
  program_ = BackgroundProgram(space.wrap(argv), directory_.file("capture.txt"));
  const auto deadline = CaptureClock::now() + std::chrono::seconds(10);
  while (output().find("listening on ") == std::string::npos) {
    // When tcpdump exits early, for instance over a bad filter, the wait ends at once instead of
    // after 10 s, and its own message goes into the exception.
    if (!program_.isRunning() || CaptureClock::now() > deadline) {
      program_.stop();
      throw std::runtime_error("tcpdump did not start: " + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PacketCapture::~PacketCapture() {
  program_.stop();
}

std::string PacketCapture::output() const {
  return readWholeFile(directory_.file("capture.txt"));
}

const std::vector<CapturedPacket>& PacketCapture::stop(double settleSeconds) {
  if (stopped_) return packets_;
  std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
  program_.stop();
  stopped_ = true;
  std::istringstream lines(output());
  std::string line;
  while (std::getline(lines, line)) {
    if (auto packet = CapturedPacket::parse(line)) packets_.push_back(std::move(*packet));
  }
  return packets_;
}

std::size_t PacketCapture::count(const std::function<bool(const CapturedPacket&)>& test) {
  std::size_t matching = 0;
  for (const auto& packet : stop()) matching += test(packet) ? 1 : 0;
  return matching;
}

}  // namespace pelorin::testlab
