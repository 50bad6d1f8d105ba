// A stand-in for openfortivpn on machines without PPP in the kernel. It takes
// the command line the daemon gives openfortivpn, reads the password from
// standard input, prints openfortivpn's and pppd's real phrases in their real
// order, and brings up a tun interface whose peer answers ping and DNS.
//
// Each run is recorded in <program>.d/runs/<pid>.json (arguments, the bytes
// read from standard input, pid; mode 0600). The scenario comes from
// <program>.d/<username>.scenario, else <program>.d/default.scenario, else
// the built-in scenario the username names ("ok", "kick-4", "noif-2",
// "exit-3", ...). A built-in scenario that waits some seconds before its
// turn ("kick-4": the gateway closes the session 4 s after the tunnel came
// up) waits for the cue instead when named with "cue" ("kick-cue"), so that
// a test on virtual time says when the moment comes. "cert" refuses the
// gateway's certificate, printing its digest, unless the command line
// trusts that digest: then it connects as "ok" does. Scenario steps, one a
// line:
//   out <text>            a line on standard output
//   err <text>            a line on standard error (pppd's lines)
//   sleep <seconds>       a pause that SIGTERM cuts short once the tun is up
//   await <name>          until the file <program>.d/<name> exists (the
//                         cue; taken away when seen), cut short like sleep
//   tun <name> <address> [peer]   create the tun, address it, set it up
//   tun-noaddr <name>     create the tun without an address
//   tun-down              remove the tun
//   icmp on|off           answer ping through the tun or not
//   dns <name> <address>  answer A queries for the name through the tun
//   tcp-open <address> <port>   answer TCP SYNs to that port with SYN-ACK
//   wait                  until SIGTERM
//   exit <code>
// Before the first tun SIGTERM ends the program at once, as openfortivpn
// does before its I/O loop; after it SIGTERM prints the shutdown lines,
// removes the tun and exits with 0. When <program>.d/logout-delay holds a
// number of milliseconds, the logout from the gateway takes that long, as
// a real gateway's answer may.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Stays at -1 until makeTun opens it, which marks the two phases: without the pipe SIGTERM has its
// default effect, with it the signal becomes a byte. That byte is never read back, so once it is
// there every later poll of the pipe reports the SIGTERM again.
int signalPipe[2] = {-1, -1};
std::atomic<bool> answerPing{true};
// The steps on the main thread fill both tables while the responder thread looks names and ports
// up in them.
std::mutex dnsLock;
std::map<std::string, std::uint32_t> dnsRecords;
std::set<std::pair<std::uint32_t, std::uint16_t>> openPorts;  // under dnsLock
// Needs no lock because of the order of calls: it is set before the responder starts and closed
// after the responder has been joined.
int tunDescriptor = -1;
std::string tunName;
std::atomic<bool> responderStop{false};
std::thread responder;
std::string home;  // <program>.d

void writeLine(int fd, const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // One write may take only part of the line, hence the loop. An error drops the rest of the
    // line without a report.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void out(const std::string& text) {
  writeLine(1, text);
}
void err(const std::string& text) {
  writeLine(2, text);
}

void onTerminate(int) {
  const char byte = 1;
  // A signal handler may call only async-signal-safe functions. write is one; printing the
  // shutdown lines or joining the responder from here would not be allowed.
  [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// Waits up to `seconds` (forever when negative); true when SIGTERM came.
bool waitForTerminate(double seconds) {
  // Before the first tun there is nothing to poll, so this is a plain sleep or an endless pause,
  // and SIGTERM ends the program by its default action without coming back here.
  if (signalPipe[0] < 0) {
    if (seconds < 0) {
      for (;;) ::pause();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return false;
  }
  pollfd poller{signalPipe[0], POLLIN, 0};
  // poll counts in milliseconds: 0.02 s becomes 20, and -1 waits without a limit.
  const int timeout = seconds < 0 ? -1 : static_cast<int>(seconds * 1000);
  while (true) {
    const int ready = ::poll(&poller, 1, timeout);
    if (ready > 0) return true;
    if (ready == 0) return false;
    // SIGTERM's own handler can interrupt the poll. Trying again then finds the byte the handler
    // wrote and returns true.
    if (errno != EINTR) return false;
  }
}

// Runs a program to its end and gives its exit code, or -1 when it could not be started or was
// ended by a signal. The first argument must be a path, since posix_spawn does not search PATH.
int runTool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal that arrives meanwhile must not leave the child unreaped, so an interrupted wait is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ipTool() {
  return ::access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
}

// The Internet checksum of IPv4, ICMP and TCP: big-endian 16-bit words are added, carries are
// folded back in and the result is inverted. The bytes 45 00 00 1C add up to 0x451C and give
// 0xBAE3. `sum` brings in words from elsewhere, such as TCP's pseudo-header. A checksum field
// inside the data must be zero beforehand.
std::uint16_t checksum(const std::uint8_t* data, std::size_t length, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < length; i += 2)
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (length % 2) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void putChecksum(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

void swapAddresses(std::uint8_t* packet) {
  // An IPv4 header holds the source in bytes 12 to 15 and the destination in bytes 16 to 19.
  for (int i = 0; i < 4; ++i) std::swap(packet[12 + i], packet[16 + i]);
}

// Turns a DNS query for a known name into its answer; false for other packets.
bool answerDNS(std::vector<std::uint8_t>& packet, std::size_t headerLength) {
  std::uint8_t* udp = packet.data() + headerLength;
  // The UDP header takes 8 bytes and the DNS header 12; a shorter packet has no question to read.
  if (packet.size() < headerLength + 8 + 12) return false;
  if ((udp[2] << 8 | udp[3]) != 53) return false;
  std::uint8_t* dns = udp + 8;
  const std::size_t dnsLength = packet.size() - headerLength - 8;
  // The question follows the DNS header as labels, each after its length byte, up to a zero: 4
  // "corp" 4 "test" 0 is read as "corp.test".
  std::size_t at = 12;
  std::string name;
  while (at < dnsLength && dns[at] != 0) {
    const std::size_t label = dns[at];
    // A label has at most 63 bytes; larger values are compression pointers or reserved and are not
    // followed. The second test keeps the label within the packet.
    if (label > 63 || at + 1 + label > dnsLength) return false;
    if (!name.empty()) name += ".";
    name.append(reinterpret_cast<const char*>(dns + at + 1), label);
    at += 1 + label;
  }
  if (at + 5 > dnsLength) return false;
  // The zero that ends the name, two bytes of type and two of class make 5.
  const std::size_t questionEnd = at + 5;
  const bool wantsA = dns[at + 1] == 0 && dns[at + 2] == 1;
  std::uint32_t address = 0;
  bool known = false;
  {
    std::lock_guard guard(dnsLock);
    // DNS names ignore case, so the query is lowered before the lookup. The table keeps names as
    // the scenario wrote them, which means a `dns` step has to use lower case to be found.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = dnsRecords.find(name);
    if (found != dnsRecords.end()) {
      known = true;
      address = found->second;
    }
  }
  // Whatever followed the question, such as an EDNS record, is cut off, and the counts set below
  // describe just what is left: one question and at most one answer.
  packet.resize(headerLength + 8 + questionEnd);
  dns = packet.data() + headerLength + 8;
  dns[2] = 0x81;
  // The low four bits are the result: 0 for a known name, 3 (no such name) otherwise. A known name
  // asked for another type than A gets 0 with no answer record, which tells the client that the
  // name exists.
  dns[3] = known ? 0x80 : 0x83;
  dns[4] = 0;
  dns[5] = 1;
  dns[6] = 0;
  dns[7] = known && wantsA ? 1 : 0;
  for (int i = 8; i < 12; ++i) dns[i] = 0;
  if (known && wantsA) {
    // The record begins with a pointer to offset 12, the name in the question, instead of
    // repeating it. Then come type A, class IN, a lifetime of 60 s and the 4 address bytes, high
    // byte first.
    const std::uint8_t answer[] = {0xC0,
                                   12,
                                   0,
                                   1,
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,
                                   60,
                                   0,
                                   4,
                                   static_cast<std::uint8_t>(address >> 24),
                                   static_cast<std::uint8_t>(address >> 16),
                                   static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address)};
    packet.insert(packet.end(), std::begin(answer), std::end(answer));
  }
  // The insert may have moved the packet's storage, so the pointer is taken again.
  udp = packet.data() + headerLength;
  std::swap(udp[0], udp[2]);
  std::swap(udp[1], udp[3]);
  // UDP's length includes its own 8-byte header. The IPv4 total length is left to respond().
  const std::size_t udpLength = packet.size() - headerLength;
  udp[4] = static_cast<std::uint8_t>(udpLength >> 8);
  udp[5] = static_cast<std::uint8_t>(udpLength & 0xFF);
  udp[6] = 0;
  udp[7] = 0;  // no UDP checksum over IPv4
  return true;
}

// Turns a TCP SYN to an open port into the SYN-ACK that accepts it (no
// options); false for other packets.
bool answerSYN(std::vector<std::uint8_t>& packet, std::size_t headerLength) {
  if (packet.size() < headerLength + 20) return false;
  std::uint8_t* tcp = packet.data() + headerLength;
  const std::uint8_t flags = tcp[13];
  if ((flags & 0x02) == 0 || (flags & 0x10) != 0) return false;  // a SYN, not a SYN-ACK
  // The address is built as one number, high byte first, the same form in which parseAddress
  // delivers the entries of openPorts.
  const std::uint32_t destination = static_cast<std::uint32_t>(packet[16] << 24 | packet[17] << 16 |
                                                               packet[18] << 8 | packet[19]);
  const std::uint16_t port = static_cast<std::uint16_t>(tcp[2] << 8 | tcp[3]);
  {
    std::lock_guard guard(dnsLock);
    if (!openPorts.contains({destination, port})) return false;
  }
  // A SYN uses up one sequence number, so the acknowledgement is theirs plus one. The sum is
  // unsigned and wraps from 0xFFFFFFFF to 0, as TCP's numbers do.
  const std::uint32_t theirs =
      static_cast<std::uint32_t>(tcp[4] << 24 | tcp[5] << 16 | tcp[6] << 8 | tcp[7]) + 1;
  // Options and data of the SYN are dropped; the reply is a bare header of 20 bytes, which the 5
  // words written to tcp[12] state.
  packet.resize(headerLength + 20);
  tcp = packet.data() + headerLength;
  std::swap(tcp[0], tcp[2]);
  std::swap(tcp[1], tcp[3]);
  // A fixed starting number is enough because no connection is kept: the client's later segments
  // carry no SYN and get no answer.
  const std::uint32_t ours = 0x50454C00;
  for (int i = 0; i < 4; ++i) {
    tcp[4 + i] = static_cast<std::uint8_t>(ours >> (24 - 8 * i));
    tcp[8 + i] = static_cast<std::uint8_t>(theirs >> (24 - 8 * i));
  }
  tcp[12] = 5 << 4;
  // SYN (0x02) and ACK (0x10) together.
  tcp[13] = 0x12;
  tcp[14] = 0xFF;
  tcp[15] = 0xFF;
  tcp[18] = tcp[19] = 0;
  // The field takes part in the sum below and still holds the checksum of the SYN.
  putChecksum(tcp + 16, 0);
  // The pseudo-header: both addresses (swapped later, and the sum does not
  // mind their order), the protocol and the segment's length.
  std::uint32_t pseudo = 6 + 20;
  for (int i = 12; i < 20; i += 2)
    pseudo += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
  putChecksum(tcp + 16, checksum(tcp, 20, pseudo));
  // Without the options the packet may be shorter, so the total length is written anew before
  // respond() computes the header checksum over it.
  packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
  packet[3] = static_cast<std::uint8_t>(packet.size() & 0xFF);
  return true;
}

// The gateway's side of the tun, on a thread of its own. Each pass reads one packet, turns it into
// its reply in the same buffer and writes it back to the same descriptor; a packet that nobody
// here answers is dropped. It reads tunDescriptor, so it has to end before that is closed.
void respond() {
  std::vector<std::uint8_t> packet(65536);
  while (!responderStop) {
    pollfd poller{tunDescriptor, POLLIN, 0};
    // The limit of 100 ms lets the loop notice responderStop on an idle link, which bounds how
    // long removeTun waits in its join.
    if (::poll(&poller, 1, 100) <= 0) continue;
    // The previous pass cut the buffer to its packet's size; without this the next read would be
    // truncated to it.
    packet.resize(65536);
    const ssize_t length = ::read(tunDescriptor, packet.data(), packet.size());
    if (length < 20) continue;
    packet.resize(static_cast<std::size_t>(length));
    if ((packet[0] >> 4) != 4) continue;
    // The low half of the first byte counts 32-bit words: 0x45 means 5 words, a header of 20
    // bytes.
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (packet.size() < headerLength + 8) continue;
    const std::uint8_t protocol = packet[9];
    // ICMP type 8 is an echo request and type 0 its reply. Identifier, sequence number and data
    // stay as they came, which is how ping matches the reply to its request.
    if (protocol == 1 && packet[headerLength] == 8 && answerPing) {
      packet[headerLength] = 0;
      putChecksum(packet.data() + headerLength + 2, 0);
      putChecksum(packet.data() + headerLength + 2,
                  checksum(packet.data() + headerLength, packet.size() - headerLength));
    } else if (protocol == 6 && answerSYN(packet, headerLength)) {
    } else if (protocol == 17 && answerDNS(packet, headerLength)) {
      // The answer usually differs in length from the query, so the total length follows it. An
      // echo reply keeps its length, and answerSYN sets its own.
      packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
      packet[3] = static_cast<std::uint8_t>(packet.size() & 0xFF);
    } else {
      continue;
    }
    swapAddresses(packet.data());
    packet[8] = 64;
    putChecksum(packet.data() + 10, 0);
    // This comes last because the header checksum covers the length and the time to live changed
    // above.
    putChecksum(packet.data() + 10, checksum(packet.data(), headerLength));
    [[maybe_unused]] ssize_t written = ::write(tunDescriptor, packet.data(), packet.size());
  }
}

bool makeTun(const std::string& name) {
  tunDescriptor = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tunDescriptor < 0) return false;
  ifreq request{};
  // IFF_TUN carries IP packets without a link header, and IFF_NO_PI leaves out the kernel's 4-byte
  // prefix, so byte 0 of a read is the IP version that respond() checks.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  // The request starts zeroed and at most IFNAMSIZ - 1 characters are copied, so a long name is
  // cut and still ends in a zero.
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(tunDescriptor, TUNSETIFF, &request) != 0) return false;
  tunName = name;
  responder = std::thread(respond);
  // From here on SIGTERM is openfortivpn's orderly shutdown.
  if (::pipe2(signalPipe, O_CLOEXEC) == 0) {
    // The pipe exists before the handler is installed, so the handler finds a valid descriptor to
    // write to.
    struct sigaction action {};
    action.sa_handler = onTerminate;
    ::sigaction(SIGTERM, &action, nullptr);
  }
  return true;
}

// Takes the interface away: the tun is not persistent, so closing its descriptor makes the kernel
// remove it. The responder is joined first, since it could otherwise poll a closed or reused
// descriptor. A call without a tun does nothing, which lets `tun-down` be followed by `exit` or
// the end of the steps.
void removeTun() {
  if (tunDescriptor < 0) return;
  responderStop = true;
  if (responder.joinable()) responder.join();
  ::close(tunDescriptor);
  tunDescriptor = -1;
}

// The end after a SIGTERM; a second one is ignored from here on, so the lines come out whole. The
// tun goes between "interface down" and pppd's last words, so a test that has read the latter
// finds the interface gone. _exit skips buffered output, but the lines are written directly and
// none is lost.
[[noreturn]] void shutDown() {
  ::signal(SIGTERM, SIG_IGN);
  out("INFO:   Cancelling threads...");
  out("INFO:   Cleanup, joining threads...");
  out("INFO:   Setting " + tunName + " interface down.");
  removeTun();
  out("INFO:   pppd: The link was terminated by the modem hanging up.");
  out("INFO:   Terminated pppd.");
  out("INFO:   Closed connection to gateway.");
  {
    std::ifstream delay(home + "/logout-delay");
    int milliseconds = 0;
    // A missing file, text that is no number, or a value outside 1 to 10000 means no delay, so a
    // mistake in the file cannot hold up a test for more than 10 s.
    if (delay >> milliseconds && milliseconds > 0 && milliseconds <= 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  out("INFO:   Logged out.");
  ::_exit(0);
}

std::uint32_t parseAddress(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
  return a << 24 | b << 16 | c << 8 | d;
}

// Carries out the steps in order on the main thread and does not return to main: `exit`, a
// shutdown and the end of the list all leave through _exit. A verb that is not known is passed
// over.
void runSteps(const std::vector<std::string>& steps) {
  for (const std::string& step : steps) {
    const std::size_t space = step.find(' ');
    const std::string verb = step.substr(0, space);
    // Only the first space separates verb and text, so the three spaces in "out INFO:   Logged
    // out." are printed as written.
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    std::istringstream words(rest);
    if (verb == "out") {
      out(rest);
    } else if (verb == "err") {
      err(rest);
    } else if (verb == "sleep") {
      if (waitForTerminate(std::stod(rest))) shutDown();
    } else if (verb == "await") {
      const std::string cue = home + "/" + rest;
      // A successful unlink both sees the cue and takes it away, so one file releases one `await`.
      // Between tries it waits 20 ms, which also gives SIGTERM its chance.
      while (::unlink(cue.c_str()) != 0) {
        if (waitForTerminate(0.02)) shutDown();
      }
    } else if (verb == "wait") {
      // With a tun this returns on SIGTERM and the orderly shutdown follows; without one it does
      // not return and the signal ends the program.
      waitForTerminate(-1);
      shutDown();
    } else if (verb == "exit") {
      removeTun();
      ::_exit(std::stoi(rest));
    } else if (verb == "tun" || verb == "tun-noaddr") {
      std::string name, address, peer = "169.254.2.1";
      words >> name >> address;
      if (!(words >> peer)) peer = "169.254.2.1";
      if (!makeTun(name)) {
        out("ERROR:  fake: could not create the tun " + name + ": " + std::strerror(errno));
        ::_exit(4);
      }
      // pppd without IPv6CP: the link carries no IPv6, so the kernel sends
      // nothing of its own through it and its counters show only traffic
      // to and from the gateway.
      if (std::ofstream off("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6"); off) off << "1\n";
      // `tun-noaddr` differs only in leaving this out: its link comes up, but without an IPv4
      // address.
      if (verb == "tun") runTool({ipTool(), "addr", "add", address, "peer", peer, "dev", name});
      // Bringing the link up comes last, when IPv6 is already off and the address is in place. The
      // other way round the kernel could send its first IPv6 packets before the switch.
      runTool({ipTool(), "link", "set", name, "up"});
    } else if (verb == "tun-down") {
      removeTun();
    } else if (verb == "icmp") {
      answerPing = rest == "on";
    } else if (verb == "dns") {
      std::string name, address;
      words >> name >> address;
      std::lock_guard guard(dnsLock);
      // A later `dns` step for the same name replaces the address, also while the tun is up.
      dnsRecords[name] = parseAddress(address);
    } else if (verb == "tcp-open") {
      std::string address;
      unsigned port = 0;
      words >> address >> port;
      std::lock_guard guard(dnsLock);
      openPorts.insert({parseAddress(address), static_cast<std::uint16_t>(port)});
    }
    // A SIGTERM that came between steps.
    if (signalPipe[0] >= 0) {
      // Steps such as `out` and `dns` never look at the pipe themselves. This poll does not wait;
      // it makes a SIGTERM take effect after the current step instead of at the next pause.
      pollfd poller{signalPipe[0], POLLIN, 0};
      if (::poll(&poller, 1, 0) > 0) shutDown();
    }
  }
  removeTun();
  ::_exit(0);
}

// Has no line end, so the cursor stays behind it; main sends an empty line once the password has
// been read.
const std::string kPrompt = "VPN account password: ";

// Turns a username into the steps of its scenario, put together from blocks of lines that several
// scenarios share. `trusted` matters only to "cert".
std::vector<std::string> builtIn(const std::string& username,
                                 const std::vector<std::string>& trusted) {
  const std::size_t dash = username.rfind('-');
  std::string name = username;
  std::string value;
  // The part after the last dash is a value only if it starts with a digit or is "cue". So
  // "kick-4" splits into "kick" and "4", while "peer-dead" and "no-address" stay whole and
  // "peer-dead-2" gives "peer-dead" and "2".
  if (dash != std::string::npos && dash + 1 < username.size() &&
      (std::isdigit(static_cast<unsigned char>(username[dash + 1])) ||
       username.substr(dash + 1) == "cue")) {
    name = username.substr(0, dash);
    value = username.substr(dash + 1);
  }
  // The pause before the scenario's turn: seconds, or the test's cue.
  const std::string hold = value == "cue" ? "await cue" : "sleep " + value;
  const std::vector<std::string> allocated{"out INFO:   Connected to gateway.",
                                           "out INFO:   Authenticated.",
                                           "out INFO:   Remote gateway has allocated a VPN."};
  // These lines come before the tun exists and those of upTail after it, so the address is
  // announced before the interface shows up and "Tunnel is up" only once it is there.
  const std::vector<std::string> negotiated{
      "err Using interface ppp0",
      "out INFO:   Got addresses: [10.212.134.200], ns [10.0.0.53, 0.0.0.0], ns_suffix [corp.test]",
      "out INFO:   Negotiation complete."};
  const std::vector<std::string> upTail{"err local  IP address 10.212.134.200",
                                        "out INFO:   Interface ppp0 is UP.",
                                        "out INFO:   Tunnel is up and running."};
  const std::vector<std::string> closing{"out INFO:   Closed connection to gateway.",
                                         "out INFO:   Logged out."};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The extra steps run before the tun is made, so the DNS records, or "icmp off", are in force
  // before the first packet can arrive.
  auto up = [&](const std::string& tunStep, std::vector<std::string> extra) {
    return join({allocated, negotiated, extra, {tunStep}, upTail});
  };
  const std::string okTun = "tun ppp0 10.212.134.200";
  const std::vector<std::string> dns{"dns gw.corp.test 10.0.0.1",
                                     "dns intranet.corp.test 10.0.0.80"};
  const std::vector<std::string> cancelling{"out INFO:   Cancelling threads...",
                                            "out INFO:   Cleanup, joining threads..."};
  if (name == "ok") return join({up(okTun, dns), {"wait"}});
  if (name == "silent") return join({up(okTun, join({dns, {"icmp off"}})), {"wait"}});
  if (name == "no-address") return join({up("tun-noaddr ppp0", dns), {"wait"}});
  if (name == "kick") {
    // The session ends from the gateway's side: after the hold, pppd's hangup is reported and the
    // program leaves with 1 by itself. "tun-down" stands right after the line that announces it,
    // as in shutDown.
    return join({up(okTun, dns),
                 {hold},
                 cancelling,
                 {"out INFO:   Setting ppp0 interface down.", "tun-down", "err Modem hangup",
                  "out ERROR:  pppd: The link was terminated by the modem hanging up.",
                  "out INFO:   Terminated pppd."},
                 closing,
                 {"exit 1"}});
  }
  if (name == "lcp-term") {
    // Here the peer asks for the end of the link, so pppd's lines and a read error come before the
    // threads are cancelled, and no pppd error follows "tun-down".
    return join(
        {up(okTun, dns),
         {hold, "err LCP terminated by peer (User request)", "err Connection terminated.",
          "out ERROR:  read: Input/output error"},
         cancelling,
         {"out INFO:   Setting ppp0 interface down.", "tun-down", "out INFO:   Terminated pppd."},
         closing,
         {"exit 1"}});
  }
  if (name == "peer-dead") {
    return join(
        {up(okTun, dns),
         {hold, "err No response to 4 echo-requests", "err Serial link appears to be disconnected.",
          "out ERROR:  read: Input/output error"},
         cancelling,
         {"out INFO:   Setting ppp0 interface down.", "tun-down",
          "out ERROR:  pppd: The link was terminated because the peer is not responding to echo "
          "requests.",
          "out INFO:   Terminated pppd."},
         closing,
         {"exit 1"}});
  }
  if (name == "noif") {
    // Addresses are negotiated but no tun step follows. SIGTERM during the hold therefore still
    // ends the program at once, without the shutdown lines.
    return join({allocated,
                 negotiated,
                 {hold, "out ERROR:  Timed out waiting for the ppp interface to be UP."},
                 cancelling,
                 {"out ERROR:  pppd: The link was terminated by the modem hanging up.",
                  "out INFO:   Terminated pppd."},
                 closing,
                 {"exit 1"}});
  }
  if (name == "badpass") {
    return join({{"out INFO:   Connected to gateway.",
                  "out ERROR:  Could not authenticate to gateway. Please check the password, "
                  "client certificate, "
                  "etc."},
                 closing,
                 {"exit 1"}});
  }
  if (name == "otp") {
    // The token prompt goes to standard error as a line of its own, and the failure follows
    // without reading a token.
    return join({{"out INFO:   Connected to gateway.",
                  "err Two-factor authentication token: ", "out ERROR:  No token specified",
                  "out ERROR:  Could not authenticate to gateway. Please check the password, "
                  "client certificate, "
                  "etc."},
                 closing,
                 {"exit 1"}});
  }
  if (name == "cert") {
    const std::string digest = "a672b387fd712a4efabe95bbe35c6288f0dab15f7ee1280c23bc3bf21cd2c29b";
    // The comparison is exact, which works because main lets through only digests in lower-case
    // hex.
    if (std::find(trusted.begin(), trusted.end(), digest) != trusted.end()) {
      return join({up(okTun, dns), {"wait"}});
    }
    std::vector<std::string> block{
        "out ERROR:  Gateway certificate validation failed, and the certificate digest is not in "
        "the local "
        "whitelist. If you trust it, rerun with:",
        "out ERROR:      --trusted-cert " + digest,
        "out ERROR:  or add this line to your configuration file:",
        "out ERROR:      trusted-cert = " + digest, "out ERROR:  Gateway certificate:"};
    // Both sections print the same fields, as in a certificate whose subject is also its issuer.
    for (const char* section : {"subject:", "issuer:"}) {
      block.push_back(std::string("out ERROR:      ") + section);
      for (const char* part : {"C=FR", "ST=Paris", "O=Fortinet", "OU=FortiGate",
                               "CN=FGT60ETK1234567", "emailAddress=support@fortinet.com"}) {
        block.push_back(std::string("out ERROR:          ") + part);
      }
    }
    block.push_back("out ERROR:      sha256 digest:");
    block.push_back("out ERROR:          " + digest);
    // The same complaint comes twice, before the connection is closed and again before the logout
    // that fails, so a reader of the output must cope with the repetition.
    return join({block,
                 {"out INFO:   Closed connection to gateway."},
                 block,
                 {"out INFO:   Could not log out.", "exit 1"}});
  }
  if (name == "notunnel") {
    return join({allocated,
                 {"out ERROR:  Could not authenticate to the gateway. Please make sure tunnel mode "
                  "is allowed by the "
                  "gateway, check the realm, etc."},
                 cancelling,
                 {"out ERROR:  pppd: terminated by signal: Hangup", "out INFO:   Terminated pppd."},
                 closing,
                 {"exit 1"}});
  }
  if (name == "noalloc") {
    return join({{"out INFO:   Connected to gateway.", "out INFO:   Authenticated.",
                  "out ERROR:  VPN allocation request failed (Permission denied)."},
                 closing,
                 {"exit 1"}});
  }
  if (name == "tls") {
    const std::vector<std::string> failure{
        "out ERROR:  SSL_connect: error:0A00010B:SSL routines::wrong version number",
        "err You might want to try --insecure-ssl or specify a different --cipher-list"};
    // As with "cert", the failure is printed for the login and once more before the failed logout.
    return join({failure,
                 {"out INFO:   Closed connection to gateway."},
                 failure,
                 {"out INFO:   Could not log out.", "exit 1"}});
  }
  if (name == "notroot") {
    return {"out ERROR:  This process was not spawned with root privileges, which are required.",
            "exit 1"};
  }
  if (name == "nokernel") {
    // The step "err " with nothing after the space prints an empty line, and the tab in the mknod
    // line is passed on as it stands.
    return join({allocated,
                 {"err Couldn't open the /dev/ppp device: No such file or directory",
                  "err /usr/sbin/pppd: You need to create the /dev/ppp device node by",
                  "err executing the following command as root:", "err \tmknod /dev/ppp c 108 0",
                  "err ", "out ERROR:  read: Input/output error"},
                 cancelling,
                 {"out ERROR:  pppd: The kernel does not support PPP, for example, the PPP kernel "
                  "driver is not "
                  "included or cannot be loaded.",
                  "out INFO:   Terminated pppd."},
                 closing,
                 {"exit 1"}});
  }
  // "exit-3" becomes the single step "exit 3", with no output at all.
  if (name == "exit") return {"exit " + value};
  // An unknown name fails loudly with code 2 rather than connecting, so a typing mistake in a test
  // does not pass for "ok".
  return {"out ERROR:  fake: no scenario named " + username, "exit 2"};
}

// Ends the program with 1 in the form of a getopt error, so a command line that departs from the
// expected one shows up as a failed start.
[[noreturn]] void refuse(const std::string& argument) {
  err("openfortivpn: unrecognized option '" + argument + "'");
  err("Usage: openfortivpn [<host>[:<port>]] [-u <user>] [-p <pass>]");
  ::_exit(1);
}

bool isLowerHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Capital letters are refused too: the digest is later compared as text.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A missing file and an empty one both give an empty string, which main takes as "no scenario
// here" and goes on to the next source.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The daemon's command line, exactly.
  const std::vector<std::string> fixedPrefixes{"--config=/dev/null", "--username=", "--gateway-ip=",
                                               "--ca-file=",         "--no-routes", "--no-dns",
                                               "--pppd-no-peerdns"};
  std::size_t at = 0;
  std::string username;
  for (const std::string& prefix : fixedPrefixes) {
    if (at >= arguments.size()) refuse("");
    const std::string& argument = arguments[at];
    // Entries ending in '=' accept whatever value follows; the others must match in full. Each is
    // compared with the argument at its own position, so a changed order is refused as well.
    const bool exact = prefix.back() != '=';
    if (exact ? argument != prefix : argument.rfind(prefix, 0) != 0) refuse(argument);
    if (prefix == "--username=") username = argument.substr(prefix.size());
    ++at;
  }
  // The optional arguments are looked for once each and in this order: accept-remote, realm,
  // trusted digests. One that stands elsewhere is not skipped and ends in the refusal below.
  if (at < arguments.size() &&
      (arguments[at] == "--pppd-accept-remote=0" || arguments[at] == "--pppd-accept-remote=1")) {
    ++at;
  }
  if (at < arguments.size() && arguments[at].rfind("--realm=", 0) == 0) ++at;
  std::vector<std::string> trusted;
  while (at < arguments.size() && arguments[at].rfind("--trusted-cert=", 0) == 0) {
    // 15 is the length of "--trusted-cert=".
    if (!isLowerHex64(arguments[at].substr(15))) refuse(arguments[at]);
    trusted.push_back(arguments[at].substr(15));
    ++at;
  }
  // Exactly "--" and <host>:<port> must remain. The count is tested first, so the two accesses
  // after it stay within the list.
  if (at + 2 != arguments.size() || arguments[at] != "--" ||
      arguments[at + 1].find(':') == std::string::npos) {
    refuse(at < arguments.size() ? arguments[at] : "");
  }

  // The password: up to LF, at most 256 bytes, within 5 s.
  std::string input;
  if (::write(1, kPrompt.data(), kPrompt.size()) < 0) return 1;
  bool gotLine = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // At 256 bytes the loop runs once more, which leaves room for the LF of a password of full
  // length. If byte 257 is something else, the loop ends with gotLine still false and the run
  // fails with 3.
  while (!gotLine && input.size() <= 256) {
    // The 5 s cover the whole line, not each byte, so slow input cannot stretch them.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poller{0, POLLIN, 0};
    if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) break;
    char byte = 0;
    // Reading single bytes takes nothing from standard input beyond the LF. End of input also
    // stops here, and a password without its LF counts as none.
    if (::read(0, &byte, 1) != 1) break;
    if (byte == '\n') {
      gotLine = true;
    } else {
      input.push_back(byte);
    }
  }

  char self[4096] = {};
  const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // The folder follows the program file itself rather than argv[0], so each copy of the program
  // has scenarios and records of its own. readlink adds no terminating zero, hence the length.
  home = std::string(self, selfLength > 0 ? static_cast<std::size_t>(selfLength) : 0) + ".d";
  ::mkdir(home.c_str(), 0700);
  ::mkdir((home + "/runs").c_str(), 0700);
  // The record is written before the check for a missing password, so failed runs leave one too.
  // The LF is included only if it came, which lets a test compare the exact bytes.
  nlohmann::json record{
      {"argv", arguments}, {"stdin", input + (gotLine ? "\n" : "")}, {"pid", ::getpid()}};
  const std::string recordPath = home + "/runs/" + std::to_string(::getpid()) + ".json";
  // The record contains the password, so only the owner may read it.
  const int recordFile = ::open(recordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (recordFile >= 0) {
    const std::string text = record.dump();
    [[maybe_unused]] ssize_t written = ::write(recordFile, text.data(), text.size());
    ::close(recordFile);
  }

  if (!gotLine) {
    out("");
    out("ERROR:  fake: no password on standard input");
    return 3;
  }
  out("");

  std::string scenario = fileText(home + "/" + username + ".scenario");
  // A scenario for the username goes before the default one, and a built-in scenario is used only
  // when both are missing or empty.
  if (scenario.empty()) scenario = fileText(home + "/default.scenario");
  std::vector<std::string> steps;
  if (scenario.empty()) {
    steps = builtIn(username, trusted);
  } else {
    std::istringstream lines(scenario);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) steps.push_back(line);
    }
  }
  runSteps(steps);
}
