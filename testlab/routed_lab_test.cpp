/*
 * Checks the lab from the inside: programs run in its client and server namespaces, while captures
 * on the router's interfaces show what crossed each link. The parser of capture lines is tested on
 * fixed text and needs no root. Other tests look at what the lab leaves on disk and among the
 * processes, and at how the bare script answers wrong arguments. The chroot test starts this same
 * program again inside a scratch root, so its body has an inner and an outer half.
 */
#include "testlab/routed_lab.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/process/child_environment.h"
#include "core/process/command_execution.h"
#include "testlab/lab_process.h"
#include "testlab/packet_capture.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/wait_until.h"

#ifndef PELORIN_VPS_FOLDER
#error "PELORIN_VPS_FOLDER must name testlab/vps"
#endif

namespace pelorin::testlab::routed_lab_test {
namespace {

// ip netns keeps a file for each named namespace in this folder, so a look at the file system is
// enough.
bool namespaceExists(const std::string& name) {
  return std::filesystem::exists("/var/run/netns/" + name);
}

// A process that ended but was not reaped yet (a zombie) counts as gone.
bool processRuns(pid_t pid) {
  // The file begins like "4242 (dnsmasq) S", and reading splits at white space, so the third word
  // is the state for a program whose name has no space. When the process is gone the file cannot
  // be opened, the read fails and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state)) return false;
  return state != "Z";
}

// Matches requests on their way from client to server, not the replies. rfind with position 0
// looks only at the start of the summary, which makes it a prefix test.
bool isEchoRequest(const CapturedPacket& packet) {
  return packet.etherType == "IPv4" && packet.sourceAddress() == "192.0.2.2" &&
         packet.destinationAddress() == "198.51.100.2" &&
         packet.summary.rfind("ICMP echo request", 0) == 0;
}

TEST(CapturedPacketParse, ReadsTcpdumpLines) {
  struct Case {
    std::string line;
    std::optional<CapturedPacket> expected;
  };
  // Builds the expected packet without its line, which the loop below compares with the input
  // instead.
  const auto packet = [](std::string sourceMAC, std::string destinationMAC, std::string type,
                         int length, std::string source, std::string destination,
                         std::string summary) {
    CapturedPacket p;
    p.sourceMAC = std::move(sourceMAC);
    p.destinationMAC = std::move(destinationMAC);
    p.etherType = std::move(type);
    p.length = length;
    p.source = std::move(source);
    p.destination = std::move(destination);
    p.summary = std::move(summary);
    return p;
  };
  // A line without an Ethernet header leaves both MACs empty and the length 0, and an ARP line
  // leaves source and destination empty. The messages tcpdump prints about itself, an empty line,
  // a cut-off header and the length "x9" give no packet at all.
  const Case cases[] = {
      {"11:34:42.012732 2a:00:d5:99:3b:ad > 32:94:6c:f9:88:7f, ethertype IPv4 (0x0800), length "
       "98: 192.0.2.2 > 198.51.100.2: ICMP echo request, id 14811, seq 1, length 64",
       packet("2a:00:d5:99:3b:ad", "32:94:6c:f9:88:7f", "IPv4", 98, "192.0.2.2", "198.51.100.2",
              "ICMP echo request, id 14811, seq 1, length 64")},
      {"09:00:00.000001 aa:bb:cc:dd:ee:ff > 11:22:33:44:55:66, ethertype IPv4 (0x0800), length "
       "74: 192.0.2.2.41000 > 192.0.2.1.53: 4660+ A? server.lab.test. (33)",
       packet("aa:bb:cc:dd:ee:ff", "11:22:33:44:55:66", "IPv4", 74, "192.0.2.2.41000",
              "192.0.2.1.53", "4660+ A? server.lab.test. (33)")},
      {"11:34:42.012713 2a:00:d5:99:3b:ad > ff:ff:ff:ff:ff:ff, ethertype ARP (0x0806), length "
       "42: Request who-has 198.51.100.2 tell 198.51.100.1, length 28",
       packet("2a:00:d5:99:3b:ad", "ff:ff:ff:ff:ff:ff", "ARP", 42, "", "",
              "Request who-has 198.51.100.2 tell 198.51.100.1, length 28")},
      {"11:34:41.862537 2a:00:d5:99:3b:ad > 33:33:00:00:00:02, ethertype IPv6 (0x86dd), length "
       "70: fe80::2800:d5ff:fe99:3bad > ff02::2: ICMP6, router solicitation, length 16",
       packet("2a:00:d5:99:3b:ad", "33:33:00:00:00:02", "IPv6", 70, "fe80::2800:d5ff:fe99:3bad",
              "ff02::2", "ICMP6, router solicitation, length 16")},
      {"10:00:00.500000 ip: 10.9.0.1 > 10.9.0.2: ICMP echo request, id 7, seq 1, length 64",
       packet("", "", "IPv4", 0, "10.9.0.1", "10.9.0.2",
              "ICMP echo request, id 7, seq 1, length 64")},
      {"listening on router1, link-type EN10MB (Ethernet), snapshot length 262144 bytes",
       std::nullopt},
      {"13 packets captured", std::nullopt},
      {"", std::nullopt},
      {"11:34:42.012732 2a:00:d5:99:3b:ad > 32:94:6c, ethertype", std::nullopt},
      {"11:34:42.012732 2a:00:d5:99:3b:ad > 32:94:6c:f9:88:7f, ethertype IPv4 (0x0800), length "
       "x9: 192.0.2.2 > 198.51.100.2: ICMP",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = CapturedPacket::parse(c.line);
    // Both sides must agree on whether there is a packet before either optional is dereferenced
    // below.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->line, c.line);
    parsed->line.clear();
    const CapturedPacket& e = *c.expected;
    EXPECT_EQ(parsed->sourceMAC, e.sourceMAC);
    EXPECT_EQ(parsed->destinationMAC, e.destinationMAC);
    EXPECT_EQ(parsed->etherType, e.etherType);
    EXPECT_EQ(parsed->length, e.length);
    EXPECT_EQ(parsed->source, e.source);
    EXPECT_EQ(parsed->destination, e.destination);
    EXPECT_EQ(parsed->summary, e.summary);
  }
  // For UDP the port is a fifth part of the source: "192.0.2.2.41000" must give the address
  // 192.0.2.2. The index 1 means the DNS line above, so a case put before it would shift this
  // check.
  EXPECT_EQ(CapturedPacket::parse(cases[1].line)->sourceAddress(), "192.0.2.2");
  EXPECT_EQ(CapturedPacket::parse(cases[1].line)->destinationAddress(), "192.0.2.1");
}

TEST(RoutedLab, PingFromClientToServerGoesThroughTheRouter) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  PELORIN_REQUIRE_TOOL("tcpdump");
  RoutedLab lab;
  // One capture for each of the router's links, both started before the ping, as packets sent
  // earlier would be missed.
  PacketCapture serverSide(lab.router(), RoutedLab::routerServerInterface, "icmp");
  PacketCapture clientSide(lab.router(), RoutedLab::routerClientInterface, "icmp");
  const ProgramResult ping =
      lab.client().exec({"ping", "-n", "-c", "2", "-W", "2", "198.51.100.2"});
  ASSERT_TRUE(ping.ok()) << ping.output;
  // Linux sends the reply with a TTL of 64 and each router on the way takes off one, so 64 - 1 =
  // 63 proves exactly one hop. A direct link would show 64.
  EXPECT_NE(ping.output.find("ttl=63"), std::string::npos) << "one hop: " << ping.output;
  // The two requests of "-c 2" must appear once on each link: fewer would mean a path around the
  // router, more a duplicate.
  EXPECT_EQ(clientSide.count(isEchoRequest), 2u) << clientSide.output();
  EXPECT_EQ(serverSide.count(isEchoRequest), 2u) << serverSide.output();
  EXPECT_EQ(serverSide.count([](const CapturedPacket& p) {
    return p.sourceAddress() == "198.51.100.2" && p.summary.rfind("ICMP echo reply", 0) == 0;
  }),
            2u);
  // The client reaches the server only through its default route.
  EXPECT_NE(lab.client().execOrThrow({"ip", "route", "get", "198.51.100.2"}).find("via 192.0.2.1"),
            std::string::npos);
}

TEST(RoutedLab, RouterAnswersTheClientsNames) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  PELORIN_REQUIRE_TOOL("tcpdump");
  RoutedLab::Options options;
  options.records = {{"www.lab.test", IPv4Address::fromOctets(203, 0, 113, 80)}};
  RoutedLab lab(options);
  // Shows that the lookups really went over the link to the router and were not answered from
  // within the client.
  PacketCapture dns(lab.router(), RoutedLab::routerClientInterface, "udp port 53");
  struct Case {
    std::string name;
    std::string answer;  // empty: not found
  };
  const Case cases[] = {{"server.lab.test", "198.51.100.2"},
                        {"router.lab.test", "192.0.2.1"},
                        {"www.lab.test", "203.0.113.80"},
                        {"missing.lab.test", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // getent asks through the system's resolver, so this also tests the resolv.conf that the
    // client's programs see. Each line it prints starts with the address, so the text up to the
    // first space is the answer.
    const ProgramResult lookup = lab.client().exec({"getent", "ahostsv4", c.name});
    if (c.answer.empty()) {
      EXPECT_FALSE(lookup.ok()) << lookup.output;
    } else {
      ASSERT_TRUE(lookup.ok()) << lookup.output;
      EXPECT_EQ(lookup.output.substr(0, lookup.output.find(' ')), c.answer);
    }
  }
  // Four names need at least one query each. The resolver may send more, so the count is only a
  // lower bound. The destination is compared with its port, 53, which destinationAddress() would
  // drop.
  EXPECT_GE(dns.count([](const CapturedPacket& p) {
    return p.sourceAddress() == "192.0.2.2" && p.destination == "192.0.2.1.53";
  }),
            4u)
      << dns.output();
}

TEST(RoutedLab, EachLinkHasItsOwnMTU) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  RoutedLab::Options options;
  // Only the router-server link is narrowed; the client's link keeps the default of 1500.
  options.serverMTU = 1400;
  RoutedLab lab(options);
  EXPECT_NE(lab.client().execOrThrow({"ip", "-o", "link", "show", "client0"}).find("mtu 1500"),
            std::string::npos);
  EXPECT_NE(lab.server().execOrThrow({"ip", "-o", "link", "show", "server0"}).find("mtu 1400"),
            std::string::npos);
  // 1400-byte packets cross both links unfragmented; the router refuses 1401.
  const auto ping = [&](int payload) {
    // "-M do" forbids fragmentation, so a packet too large for a link fails instead of being split
    // and arriving all the same.
    return lab.client()
        .exec({"ping", "-n", "-c", "1", "-W", "2", "-M", "do", "-s", std::to_string(payload),
               "198.51.100.2"})
        .ok();
  };
  // ping's size counts the payload alone; the IPv4 header adds 20 bytes and the ICMP header 8. A
  // payload of 1372 thus makes a packet of 1400, which just fits, and 1373 makes one of 1401.
  EXPECT_TRUE(ping(1400 - 28));
  EXPECT_FALSE(ping(1401 - 28));
}

TEST(RoutedLab, TunInterfacesOnDemand) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  RoutedLab lab;
  lab.addTun(RoutedLab::Role::client, "tun7", {IPv4Address::fromOctets(10, 9, 0, 1), 24});
  const std::string link = lab.client().execOrThrow({"ip", "-d", "-o", "link", "show", "tun7"});
  EXPECT_NE(link.find("tun type tun"), std::string::npos) << link;
  EXPECT_NE(lab.client().execOrThrow({"ip", "-o", "addr", "show", "tun7"}).find("10.9.0.1/24"),
            std::string::npos);
  // The interface belongs to the client's namespace alone, so the same name must be unknown in the
  // server's.
  EXPECT_FALSE(lab.server().exec({"ip", "link", "show", "tun7"}).ok());
}

TEST(RoutedLab, GoesAwayWithTheObjectAndAfterACrash) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("dnsmasq");
  // Declared outside the block because the name is needed after the lab is gone.
  std::string name;
  {
    RoutedLab lab;
    name = lab.name();
    EXPECT_TRUE(namespaceExists(name + "-router"));
    // ip netns exec puts the files of this folder in place of those in /etc, so the lab must
    // remove it along with the namespace.
    EXPECT_TRUE(std::filesystem::exists("/etc/netns/" + name + "-client/resolv.conf"));
  }
  for (const char* role : {"-client", "-router", "-server"}) {
    EXPECT_FALSE(namespaceExists(name + role)) << role;
    EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + name + role)) << role;
  }
  EXPECT_FALSE(std::filesystem::exists("/run/pelorin-lab/" + name));

  // A lab left by a test program that died: the sweep of the next program
  // removes it with its dnsmasq and its files. The lab is built while its
  // owner still lives, so that test programs running beside this one leave
  // it alone until the owner is gone (one of them may sweep it first).
  BackgroundProgram owner({"sleep", "600"});
  // A lab's name carries its owner's process id, so the sleeping program passes for the owner:
  // with pid 4242 the lab is "pel-4242-1".
  const std::string stale = "pel-" + std::to_string(owner.pid()) + "-1";
  const std::string script = RoutedLab::scriptPath();
  // The script is called directly, because a RoutedLab object would take the lab down itself and
  // leave the sweep nothing to do.
  runOrThrow({"env", "PELORIN_LAB=" + stale, "bash", script, "up"});
  // Read while the owner lives: once it is gone, any test program may sweep the lab and this file
  // with it.
  const std::string dnsmasqPid = runOrThrow({"cat", "/run/pelorin-lab/" + stale + "/dnsmasq.pid"});
  // The owner must end before the sweep, which leaves the labs of living programs alone.
  owner.stop();
  NetworkNamespace::sweepStale();
  for (const char* role : {"-client", "-router", "-server"}) {
    EXPECT_FALSE(namespaceExists(stale + role)) << role;
    EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + stale + role)) << role;
  }
  EXPECT_FALSE(std::filesystem::exists("/run/pelorin-lab/" + stale));
  // SIGKILL is sent, not waited for: it lands a moment later.
  const pid_t dnsmasq = std::stoi(dnsmasqPid);
  EXPECT_TRUE(waitUntil([&] { return !processRuns(dnsmasq); })) << "dnsmasq stopped";
}

TEST(LabScript, RefusesBadInputAndLeavesNothing) {
  PELORIN_REQUIRE_ROOT();
  const std::string name = NetworkNamespace::freshName();
  // Calls the script without a RoutedLab, whose constructor would turn the refusal into an
  // exception and lose the exit status.
  const auto run = [&](std::vector<std::string> arguments) {
    std::vector<std::string> argv{"env", "PELORIN_LAB=" + name, "bash", RoutedLab::scriptPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv);
  };
  // Among these, "gateway" is none of the three roles, "tun client tun0" lacks the address, and
  // "sideways" is no command.
  const std::vector<std::string> refused[] = {
      {"up", "--server-mtu", "99"},
      {"up", "--client-mtu", "15x0"},
      {"up", "--record", "a;b=1.2.3.4"},
      {"up", "--bogus"},
      {"exec", "gateway", "true"},
      {"tun", "client", "tun0"},
      {"sideways"},
  };
  for (const auto& arguments : refused) {
    SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
    const ProgramResult result = run(arguments);
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find("lab.sh: "), std::string::npos) << result.output;
    // Catches a script that starts to build before it has checked its arguments.
    EXPECT_FALSE(namespaceExists(name + "-client"));
  }
  // The name is checked even for "down": it becomes part of paths such as /run/pelorin-lab/<name>,
  // where a slash would point to another folder. The command is written out because the helper
  // above always passes the fresh name.
  EXPECT_EQ(
      runProgram({"env", "PELORIN_LAB=bad/name", "bash", RoutedLab::scriptPath(), "down"}).status,
      2);
  // Down on a lab that is not there is no error.
  EXPECT_TRUE(run({"down"}).ok());
}

// Inside a chroot whose root is a plain folder (pbuilder's), `ip netns exec`
// and `ip -n` cannot run: a namespace or routed lab asked for ends its test
// as a skip that names what the chroot lacks and how to give it. Where the chroot's root is a mount
// point (schroot's, sbuild's, systemd-nspawn's) the lab comes up and routes as anywhere. The case
// runs itself, this program, inside a scratch root of each kind.
TEST(RoutedLab, InAChrootItRunsWhereTheRootIsAMountPointAndElseSkipsSayingWhy) {
  // The file marks the inside of a scratch root. This check has to come first, or the inner run
  // would go on to start a scratch root of its own.
  if (std::filesystem::exists("/pelorin-scratch-root")) {
    { NetworkNamespace alone; }
    // Without DNS the scratch root needs no dnsmasq. In a plain folder the test has already ended
    // at the single namespace above.
    RoutedLab lab(RoutedLab::Options{.dns = false});
    const ProgramResult ping =
        lab.client().exec({"ping", "-n", "-c", "1", "-W", "5", "198.51.100.2"});
    EXPECT_TRUE(ping.ok()) << ping.output;
    return;
  }
  PELORIN_REQUIRE_ROOT();
  for (const char* tool : {"chroot", "unshare", "ping"}) PELORIN_REQUIRE_TOOL(tool);
  // The scratch roots are made in a private mount namespace, which a chroot
  // into a plain folder cannot make, for the lab's reason.
  PELORIN_REQUIRE(labShortfall());
  // The link names the running binary however it was started, so the inner run uses the very same
  // program.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  // The build folder, whose libraries the program loads.
  const std::filesystem::path build = program.parent_path().parent_path();
  const std::filesystem::path testlab = std::filesystem::path(PELORIN_VPS_FOLDER).parent_path();
  struct Case {
    bool plain;
    std::string expected;
    std::string unexpected;
  };
  // Each kind has a text the inner run must print and one it must not. A plain folder has to give
  // the advice and no passed test; a mount point has to give a passed test and no skip.
  const std::vector<Case> cases = {
      {true, "bind-mount the chroot's root onto itself (mount --bind ROOT ROOT) before entering it",
       "[       OK ]"},
      {false, "[       OK ] RoutedLab.InAChroot", "[  SKIPPED ]"},
  };
  for (const Case& kind : cases) {
    SCOPED_TRACE(kind.plain ? "a plain folder" : "a mount point");
    // A new folder for each round, so that nothing of the first scratch root is found in the
    // second.
    TempDirectory root;
    CommandExecution::Request request;
    request.executable = "/bin/bash";
    // The macro must expand to a string literal, as the compiler joins it with the text that
    // follows.
    request.arguments = {PELORIN_VPS_FOLDER "/scratch-chroot.sh"};
    if (kind.plain) request.arguments.push_back("--plain");
    // After "--" comes the command to run inside. The filter repeats this test's name and must
    // change with it: a filter that matches no test runs none, and the expected text would be
    // missing.
    request.arguments.insert(
        request.arguments.end(),
        {root.path().string(), testlab.string(), build.string(), "--", program.string(),
         "--gtest_filter=RoutedLab.InAChrootItRunsWhereTheRootIsAMountPointAndElseSkipsSayingWhy"});
    request.environment = ChildEnvironment::standard();
    request.timeLimitSeconds = 120;
    const CommandResult run = CommandExecution::run(request);
    // GoogleTest exits with 0 for a skipped test as for a passed one, so the status only rules out
    // a failure; the texts below tell the two apart.
    EXPECT_EQ(run.status, 0) << run.combinedOutput();
    EXPECT_NE(run.output.find(kind.expected), std::string::npos) << run.combinedOutput();
    EXPECT_EQ(run.output.find(kind.unexpected), std::string::npos) << run.combinedOutput();
  }
}

}  // namespace
}  // namespace pelorin::testlab::routed_lab_test
