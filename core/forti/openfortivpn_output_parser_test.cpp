/*
 * Checks OpenFortiVPNOutputParser by feeding it lines and comparing the complete list of events,
 * order included. One test reads recorded runs from files, one takes the digest on to
 * InternalProfile, one gives single lines to a parser whose tunnel is up, one plays short scripted
 * runs, and the last interrupts a certificate report with reset. scanAll sends its lines through a
 * single parser, since later lines depend on flags set by earlier ones; the overload without a
 * parser starts fresh, which keeps cases apart.
 */
#include "core/forti/openfortivpn_output_parser.h"

#include <gtest/gtest.h>

#include "core/config/internal_profile.h"
#include "testlab/test_files.h"

namespace pelorin {

// Readable failures: the kind and its payload. Stays in pelorin for argument-dependent lookup.
void PrintTo(const FortiLogEvent& event, std::ostream* out) {
  *out << "#" << static_cast<int>(event.kind());
  // Each case reads just the accessors that fit its kind. The text serves failure messages and
  // plays no part in the comparison.
  switch (event.kind()) {
    // Absent values show as "-". Of the DNS servers just the number is shown, so two events with
    // equally many but different servers look alike in a failure message.
    case FortiLogEvent::Kind::addresses:
      *out << "{"
           << (event.addresses().tunnelAddress ? event.addresses().tunnelAddress->text() : "-")
           << " dns " << event.addresses().dnsServers.size() << " "
           << event.addresses().dnsSuffix.value_or("-") << "}";
      break;
    case FortiLogEvent::Kind::interfaceUp:
    case FortiLogEvent::Kind::interfaceDown:
      *out << "(" << event.name() << ")";
      break;
    case FortiLogEvent::Kind::certificateUntrusted:
      *out << "{" << event.certificate().sha256 << " | " << event.certificate().subject << " | "
           << event.certificate().issuer << "}";
      break;
    case FortiLogEvent::Kind::connectionLost:
      *out << "{" << event.loss().reason << " " << static_cast<int>(event.loss().kind) << "}";
      break;
    case FortiLogEvent::Kind::error:
    case FortiLogEvent::Kind::warning:
      *out << "(" << event.text() << ")";
      break;
    default:
      break;
  }
}

}  // namespace pelorin

namespace pelorin::openfortivpn_output_parser_test {

namespace {

using Kind = FortiLogEvent::Kind;
using Events = std::vector<FortiLogEvent>;

FortiLogEvent ev(Kind kind) {
  return FortiLogEvent::make(kind);
}
// The text is expected without "ERROR:" and the blanks after it, because the parser passes on the
// message that prepare has stripped of both.
FortiLogEvent error(std::string text) {
  return FortiLogEvent::makeError(std::move(text));
}
FortiLogEvent lost(std::string reason, FortiConnectionLoss::Kind kind) {
  return FortiLogEvent::makeConnectionLost(FortiConnectionLoss{std::move(reason), kind});
}
// text must be a valid address: the result of parse is dereferenced without a check, which is
// undefined behaviour for an empty optional.
IPv4Address ip(const char* text) {
  return *IPv4Address::parse(text);
}

// These are 64 lower-case hex digits, the one form in which the parser accepts a hint. The value
// must also equal the digest in cert.txt, since the cert run expects it.
const std::string kDigest = "a672b387fd712a4efabe95bbe35c6288f0dab15f7ee1280c23bc3bf21cd2c29b";
// The cert run expects this text for subject and issuer alike. The parser makes it by joining the
// component lines with ", ", so order and separators count.
const std::string kFortinetName =
    "C=FR, ST=Paris, O=Fortinet, OU=FortiGate, CN=FGT60ETK1234567, "
    "emailAddress=support@fortinet.com";
// This constant includes "pppd: ", unlike the one of the same name in the parser. Error events
// expect it whole, while loss events expect the sentence alone.
const std::string kHangUp = "pppd: The link was terminated by the modem hanging up.";

// Takes the parser by reference so that a test can set up state first and go on with the same
// parser, as the reset test does. The events of all lines end up in one list; which line gave
// which event is not kept.
Events scanAll(OpenFortiVPNOutputParser& parser, const std::vector<std::string>& lines) {
  Events all;
  for (const std::string& line : lines) {
    for (FortiLogEvent& event : parser.scan(line)) all.push_back(std::move(event));
  }
  return all;
}

// An error or a tunnel-up in one run would change what the hang-up line of the next one means, so
// each call makes its own parser.
Events scanAll(const std::vector<std::string>& lines) {
  OpenFortiVPNOutputParser parser;
  return scanAll(parser, lines);
}

// What the ok and kick runs give until the tunnel is up, in printed order. Both cases add just
// their own endings, so a change here affects the two.
Events tunnelUpEvents() {
  return {ev(Kind::connectedToGateway),
          ev(Kind::authenticated),
          ev(Kind::vpnAllocated),
          FortiLogEvent::makeAddresses({ip("10.212.134.200"), {ip("10.0.0.53")}, "corp.test"}),
          ev(Kind::negotiationComplete),
          FortiLogEvent::makeInterfaceUp("ppp0"),
          ev(Kind::tunnelUp)};
}

// head is taken by value and extended, so a shared list such as allocated stays as it was and can
// serve the next case.
Events concat(Events head, const Events& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// file is the bare name of the run; the loop below adds the folder and ".txt".
struct TranscriptCase {
  std::string file;
  Events expected;
};

// Every recorded run of openfortivpn 1.19, fed line by line, gives exactly
// these events: the double certificate report, the log-out attempt's errors
// and the pppd hang-up that follows an earlier error must stay silent.
TEST(OpenFortiVPNOutputParserTranscripts, GiveTheRecordedEvents) {
  // Shared by the runs that get as far as an allocated VPN and fail after it.
  const Events allocated{ev(Kind::connectedToGateway), ev(Kind::authenticated),
                         ev(Kind::vpnAllocated)};
  // In kick the hang-up line gives two events, the loss and the error, because no error came
  // before it. In cert the failure line gives certificateRejected and the report then gives
  // certificateUntrusted; no connectedToGateway stands before them, so the report is allowed.
  // notunnel-nokernel still expects pppd's error after the refusal, since the refusal silences
  // just the status 1 text and the follow-up errors that any earlier error silences. badoption has
  // no level prefix and still gives an error.
  const std::vector<TranscriptCase> cases{
      {"ok", concat(tunnelUpEvents(), {FortiLogEvent::makeInterfaceDown("ppp0"),
                                       ev(Kind::closedConnection), ev(Kind::loggedOut)})},
      {"kick",
       concat(tunnelUpEvents(), {FortiLogEvent::makeInterfaceDown("ppp0"),
                                 lost("The link was terminated by the modem hanging up.",
                                      FortiConnectionLoss::Kind::closedByGateway),
                                 error(kHangUp), ev(Kind::closedConnection), ev(Kind::loggedOut)})},
      {"badpass",
       {ev(Kind::connectedToGateway), ev(Kind::authFailed), ev(Kind::closedConnection),
        ev(Kind::loggedOut)}},
      {"otp",
       {ev(Kind::connectedToGateway), ev(Kind::otpRequired), ev(Kind::authFailed),
        ev(Kind::closedConnection), ev(Kind::loggedOut)}},
      {"cert",
       {ev(Kind::certificateRejected),
        FortiLogEvent::makeCertificateUntrusted({kDigest, kFortinetName, kFortinetName}),
        ev(Kind::closedConnection)}},
      {"notunnel", concat(allocated, {ev(Kind::tunnelRejected), ev(Kind::closedConnection),
                                      ev(Kind::loggedOut)})},
      {"notunnel-nokernel",
       concat(allocated, {ev(Kind::tunnelRejected),
                          error("pppd: The kernel does not support PPP, for example, the PPP "
                                "kernel driver is not included or cannot be loaded."),
                          ev(Kind::closedConnection), ev(Kind::loggedOut)})},
      {"noalloc",
       {ev(Kind::connectedToGateway), ev(Kind::authenticated),
        error("VPN allocation request failed (Permission denied)."), ev(Kind::closedConnection),
        ev(Kind::loggedOut)}},
      {"noconf", concat(allocated, {error("Could not get VPN configuration (HTTP status code)."),
                                    ev(Kind::closedConnection), ev(Kind::loggedOut)})},
      {"tls",
       {error("SSL_connect: error:0A00010B:SSL routines::wrong version number"),
        ev(Kind::closedConnection)}},
      {"refused", {error("connect: Connection refused"), ev(Kind::closedConnection)}},
      {"unknown-host",
       {error("getaddrinfo: Temporary failure in name resolution"), ev(Kind::closedConnection)}},
      {"notroot", {ev(Kind::notRoot)}},
      {"nokernel", concat(allocated, {error("read: Input/output error"),
                                      error("pppd: The kernel does not support PPP, for example, "
                                            "the PPP kernel driver is not included or "
                                            "cannot be loaded."),
                                      ev(Kind::closedConnection), ev(Kind::loggedOut)})},
      {"noif", concat(allocated, {FortiLogEvent::makeAddresses(
                                      {ip("10.212.134.200"), {ip("10.0.0.53")}, "corp.test"}),
                                  ev(Kind::negotiationComplete),
                                  error("Timed out waiting for the ppp interface to be UP."),
                                  ev(Kind::closedConnection), ev(Kind::loggedOut)})},
      {"ifname",
       {error("socket: setting interface name failed with error: 19"), ev(Kind::closedConnection)}},
      {"cafile",
       {error(
            "SSL_CTX_load_verify_locations: error:05880002:x509 certificate routines::system lib"),
        ev(Kind::closedConnection)}},
      {"badoption", {error("openfortivpn: unrecognized option '--gateway-ip=127.0.0.1'")}},
  };
  for (const TranscriptCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> lines =
        testlab::fileLines("testdata/openfortivpn-1.19/" + c.file + ".txt");
    // With no lines the comparison below would fail too, but as a wrong list of events; this names
    // the real cause. It also ends the test, so the runs after it are not tried.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(scanAll(lines), c.expected);
  }
}

TEST(OpenFortiVPNOutputParserTranscripts, CertificateDigestIsTheTrustedFingerprint) {
  const Events events = scanAll(testlab::fileLines("testdata/openfortivpn-1.19/cert.txt"));
  // The size is asserted first because events[1] would read past the end if the report gave no
  // event.
  ASSERT_EQ(events.size(), 3u);
  // Ties the parser to the profile code: the digest taken from the log, normalised by
  // InternalProfile, must still be kDigest, the same text the cert run expects straight from the
  // parser.
  EXPECT_EQ(InternalProfile::normalizedFingerprint(events[1].certificate().sha256), kDigest);
}

// expected lists just what this one line gives; the events of the lines fed before it are thrown
// away.
struct LineCase {
  std::string line;
  Events expected;
};

// Single lines read by a parser that has just seen the tunnel come up.
TEST(OpenFortiVPNOutputParserLines, ReadOneLineAfterTheTunnelIsUp) {
  // Builds an address event from short text: a null t leaves tunnelAddress unset, an empty list
  // means no DNS servers, and {} as the last argument means no suffix.
  const auto a = [](const char* t, std::vector<const char*> dns,
                    std::optional<std::string> suffix) {
    FortiAddresses addresses;
    if (t) addresses.tunnelAddress = ip(t);
    for (const char* d : dns) addresses.dnsServers.push_back(ip(d));
    addresses.dnsSuffix = std::move(suffix);
    return FortiLogEvent::makeAddresses(addresses);
  };
  const std::vector<LineCase> cases{
      {"INFO:   Got addresses: [10.1.2.3], ns [10.0.0.53, 10.0.0.54]",
       {a("10.1.2.3", {"10.0.0.53", "10.0.0.54"}, {})}},
      {"INFO:   Got addresses: [10.1.2.3], ns [0.0.0.0, 0.0.0.0], ns_suffix []",
       {a("10.1.2.3", {}, {})}},
      {"INFO:   Got addresses: [0.0.0.0], ns [10.0.0.53, 10.0.0.53]",
       {a(nullptr, {"10.0.0.53"}, {})}},
      {"INFO:   Got addresses: [10.1.2.3], ns [, 10.0.0.9], ns_suffix [a.test;b.test]",
       {a("10.1.2.3", {"10.0.0.9"}, "a.test;b.test")}},
      {"INFO:   Got addresses: [10.1.2.3], ns [10.0.0.53, 0.0.0.0], ns_suffix [ x]y ]",
       {a("10.1.2.3", {"10.0.0.53"}, "x]y")}},
      {"INFO:   Got addresses: garbage", {}},
      {"INFO:   Got addresses: [10.1.2.3], ns [10.0.0.53, 0.0.0.0] trailing", {}},
      {"INFO:   Got addresses: [10.1.2.3], ns [10.0.0.53, 0.0.0.0], ns_suffix [open", {}},
      {"INFO:   Tunnel is up and running.]", {}},
      {"INFO:   Tunnel is up and running. ", {ev(Kind::tunnelUp)}},
      {"INFO:   Interface eth0 is UP.", {}},
      {"INFO:   Setting eth0 interface down.", {}},
      {"INFO:   Interface ppp 0 is UP.", {}},
      {"INFO:   Interface vppp12345678901234 is UP.", {}},
      {"INFO:   Interface ppp1 is UP.", {FortiLogEvent::makeInterfaceUp("ppp1")}},
      {"INFO:   Setting ppp1 interface down.", {FortiLogEvent::makeInterfaceDown("ppp1")}},
      {"\x1b[0;31mERROR:  Could not authenticate to gateway. Please check the password, client "
       "certificate, "
       "etc.\x1b[0;0m",
       {ev(Kind::authFailed)}},
      {"ERROR:  Could not authenticate to the gateway. Please make sure tunnel mode is allowed by "
       "the gateway, "
       "check the realm, etc.",
       {ev(Kind::tunnelRejected)}},
      {"ERROR:  Could not authenticate to gateway. Please check the password, client certificate, "
       "etc. x",
       {error("Could not authenticate to gateway. Please check the password, client certificate, "
              "etc. x")}},
      {"ERROR:  " + kHangUp,
       {lost("The link was terminated by the modem hanging up.",
             FortiConnectionLoss::Kind::closedByGateway),
        error(kHangUp)}},
      {"INFO:   " + kHangUp, {}},
      {"ERROR:  pppd: The link was terminated because the peer is not responding to echo requests.",
       {lost("The link was terminated because the peer is not responding to echo requests.",
             FortiConnectionLoss::Kind::timedOut),
        error(
            "pppd: The link was terminated because the peer is not responding to echo requests.")}},
      {"ERROR:  pppd: terminated by signal: Hangup", {error("pppd: terminated by signal: Hangup")}},
      {"WARN:   No gateway address, using interface for routing",
       {FortiLogEvent::makeWarning("No gateway address, using interface for routing")}},
      {"DEBUG:  Error reading from SSL connection (Connection closed).",
       {lost("Connection closed", FortiConnectionLoss::Kind::closedByGateway)}},
      {"DEBUG:  Error writing to TLS connection (Protocol violation with EOF).",
       {lost("Protocol violation with EOF", FortiConnectionLoss::Kind::closedByGateway)}},
      {"DEBUG:  Error reading from TLS connection (Connection timed out).",
       {lost("Connection timed out", FortiConnectionLoss::Kind::timedOut)}},
      {"DEBUG:  Error reading from SSL connection (Broken pipe).",
       {lost("Broken pipe", FortiConnectionLoss::Kind::other)}},
      {"DEBUG:  Error reading from SSL connection (Broken pipe)", {}},
      {"LCP terminated by peer (User request)",
       {lost("LCP terminated by peer (User request)", FortiConnectionLoss::Kind::closedByGateway)}},
      {"LCP terminated by peer",
       {lost("LCP terminated by peer", FortiConnectionLoss::Kind::closedByGateway)}},
      {"LCP terminated by peerless", {}},
      {"Serial link appears to be disconnected.",
       {lost("Serial link appears to be disconnected.", FortiConnectionLoss::Kind::timedOut)}},
      {"Peer refused to agree to his IP address",
       {error("Peer refused to agree to his IP address")}},
      {"openfortivpn: option '--realm' requires an argument",
       {error("openfortivpn: option '--realm' requires an argument")}},
      {"ERROR:  No OTP specified", {ev(Kind::otpRequired)}},
      {"ERROR:  This process was not spawned with root privileges, which are required.",
       {ev(Kind::notRoot)}},
      {"ERROR:  " +
           std::string(
               "Gateway certificate validation failed, and the certificate digest is not in the "
               "local whitelist. If you trust it, rerun with:"),
       {}},
      {"ERROR:      --trusted-cert " + kDigest, {error("--trusted-cert " + kDigest)}},
      {"ERROR:", {}},
      {"ERROR:x", {}},
      {"INFO:Connected to gateway.", {}},
      {"Couldn't open the /dev/ppp device: No such file or directoryERROR:  No OTP specified",
       {ev(Kind::otpRequired)}},
      {"Peer refused to agree to our IP address\x1b[0;31mERROR:  read: Input/output error",
       {error("Peer refused to agree to our IP address"), error("read: Input/output error")}},
      {"Modem hangupERROR:x", {}},
      {"INFO:   Closed connection.ERROR:  x", {}},
      {"WARN:   xERROR:  No OTP specified",
       {FortiLogEvent::makeWarning("xERROR:  No OTP specified")}},
      {"VPN account password: ", {}},
      {"Using interface ppp0", {}},
      {"local  IP address 10.212.134.200", {}},
      {"Modem hangup", {}},
      {"Connection terminated.", {}},
      {"INFO:   Cancelling threads...", {}},
      {"", {}},
  };
  const std::vector<std::string> upTranscript =
      testlab::fileLines("testdata/openfortivpn-1.19/ok.txt");
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A parser for each case keeps flags such as otpReported_, set by one line, from silencing the
    // same event in a later case.
    OpenFortiVPNOutputParser parser;
    // These 8 lines have to include "Tunnel is up and running." and no error: the hang-up case
    // expects a loss, which needs tunnelWasUp_ set and errorSinceUp_ clear, and an error event,
    // which needs errorSeen_ clear. They must also include "Connected to gateway.", since the
    // certificate failure line in the table is expected to give nothing. If the start of ok.txt
    // changes, the count has to follow, and a file with fewer lines would take the iterator past
    // its end.
    scanAll(parser, std::vector<std::string>(upTranscript.begin(), upTranscript.begin() + 8));
    // Some cases hold two lines glued together. "Couldn't open the /dev/ppp device: No such file
    // or directoryERROR:  No OTP specified" is cut before "ERROR: "; the head matches nothing and
    // the tail gives otpRequired. "Modem hangupERROR:x" has no blank after the colon and stays
    // whole. Lines that start with a WARN or INFO prefix are not cut, so the glued text stays in
    // the warning or keeps the INFO line from matching. A lone --trusted-cert line is an ordinary
    // error, as no report is open.
    EXPECT_EQ(parser.scan(c.line), c.expected);
  }
}

// Lines whose meaning depends on what came before in the run.
TEST(OpenFortiVPNOutputParserLines, FollowTheRun) {
  // name just labels a failure. expected holds the events of all lines together, so a line meant
  // to be silent is checked by the absence of its event.
  struct RunCase {
    std::string name;
    std::vector<std::string> lines;
    Events expected;
  };
  // The six spaces count: scanCertificateLine matches them together with the option, and with
  // fewer the line would not belong to the report and would end it.
  const std::string hint = "ERROR:      --trusted-cert " + kDigest;
  // The parser compares the text up to "whitelist."; the advice after it shows that the match is
  // by prefix.
  const std::string failure =
      "ERROR:  Gateway certificate validation failed, and the certificate digest is not in the "
      "local whitelist. If "
      "you trust it, rerun with:";
  // An address line that stops before the closing "]" of its suffix, as it does if the suffix
  // itself holds a line feed. It gives no event because the text does not end in "]". The cases
  // send what follows the break, and at last the "]", as lines of their own.
  const std::string injected =
      "INFO:   Got addresses: [10.1.2.3], ns [10.0.0.53, 0.0.0.0], ns_suffix [x";
  // After an error, the hang-up and signal lines give no second error, and the hang-up is a loss
  // only if the error came before the latest tunnel-up. A report cut short by a foreign line still
  // names its certificate if the first hint was usable, which 64 times "A" is not. A second
  // failure line is such a foreign line: it closes the first report, giving kDigest, and opens
  // another, which "INFO:   x" then closes with 64 times "c".
  const std::vector<RunCase> cases{
      {"hang-up before the tunnel came up is no loss", {"ERROR:  " + kHangUp}, {error(kHangUp)}},
      {"hang-up after the tunnel and a pty error gives nothing",
       {"INFO:   Tunnel is up and running.", "ERROR:  read: Input/output error",
        "ERROR:  " + kHangUp},
       {ev(Kind::tunnelUp), error("read: Input/output error")}},
      {"a second tunnel-up clears the error since up",
       {"INFO:   Tunnel is up and running.", "ERROR:  x", "INFO:   Tunnel is up and running.",
        "ERROR:  " + kHangUp},
       {ev(Kind::tunnelUp), error("x"), ev(Kind::tunnelUp),
        lost("The link was terminated by the modem hanging up.",
             FortiConnectionLoss::Kind::closedByGateway)}},
      {"signal line after an error gives nothing",
       {"ERROR:  x", "ERROR:  pppd: terminated by signal: Hangup"},
       {error("x")}},
      {"how pppd ended as a refused tunnel is taken down gives nothing",
       {"INFO:   Remote gateway has allocated a VPN.",
        "ERROR:  Could not authenticate to the gateway. Please make sure tunnel mode is allowed "
        "by the gateway, check the realm, etc.",
        "INFO:   Cancelling threads...", "INFO:   Cleanup, joining threads...",
        "ERROR:  pppd: An immediately fatal error of some kind occurred, such as an essential "
        "system call failing, or running out of virtual memory.",
        "INFO:   Terminated pppd."},
       {ev(Kind::vpnAllocated), ev(Kind::tunnelRejected)}},
      {"the otp prompt and its error report once",
       {"Two-factor authentication token: ", "ERROR:  No token specified",
        "ERROR:  No OTP specified"},
       {ev(Kind::otpRequired)}},
      {"a pppd option error counts as an error for the hang-up",
       {"Peer refused to agree to our IP address", "ERROR:  pppd: terminated by signal: Hangup"},
       {error("Peer refused to agree to our IP address")}},
      {"after log-out starts only Logged out counts",
       {"INFO:   Closed connection to gateway.", "ERROR:  connect: Connection refused", failure,
        hint, "INFO:   Tunnel is up and running.", "INFO:   Logged out."},
       {ev(Kind::closedConnection), ev(Kind::loggedOut)}},
      {"a report cut short after its hint still names the digest",
       {failure, hint, "INFO:   Closed connection to gateway."},
       {ev(Kind::certificateRejected), FortiLogEvent::makeCertificateUntrusted({kDigest, "", ""}),
        ev(Kind::closedConnection)}},
      {"a report with an upper-case hint gives no certificate",
       {failure, "ERROR:      --trusted-cert " + std::string(64, 'A'),
        "INFO:   Closed connection to gateway."},
       {ev(Kind::certificateRejected), ev(Kind::closedConnection)}},
      {"a digest line that differs from the hint drops the report",
       {failure, hint, "ERROR:      sha256 digest:", "ERROR:          " + std::string(64, 'b'),
        "ERROR:  x"},
       {ev(Kind::certificateRejected), error("x")}},
      {"a name component holding a header goes to the subject",
       {failure, hint, "ERROR:      subject:", "ERROR:          O=a",
        "ERROR:          sha256 digest:", "ERROR:          " + kDigest, "ERROR:      issuer:",
        "ERROR:          CN=i", "ERROR:      sha256 digest:", "ERROR:          " + kDigest},
       {ev(Kind::certificateRejected), FortiLogEvent::makeCertificateUntrusted(
                                           {kDigest, "O=a, sha256 digest:, " + kDigest, "CN=i"})}},
      {"a second hint line is ignored",
       {failure, hint, "ERROR:      --trusted-cert " + std::string(64, 'c'),
        "ERROR:      sha256 digest:", "ERROR:          " + kDigest},
       {ev(Kind::certificateRejected), FortiLogEvent::makeCertificateUntrusted({kDigest, "", ""})}},
      {"a new failure line ends a report and opens another before sign-in",
       {failure, hint, failure, "ERROR:      --trusted-cert " + std::string(64, 'c'), "INFO:   x"},
       {ev(Kind::certificateRejected), FortiLogEvent::makeCertificateUntrusted({kDigest, "", ""}),
        ev(Kind::certificateRejected),
        FortiLogEvent::makeCertificateUntrusted({std::string(64, 'c'), "", ""})}},
      {"the report of the second connection, right after allocation",
       {"INFO:   Connected to gateway.", "INFO:   Authenticated.",
        "INFO:   Remote gateway has allocated a VPN.", failure, hint,
        "INFO:   Closed connection to gateway."},
       {ev(Kind::connectedToGateway), ev(Kind::authenticated), ev(Kind::vpnAllocated),
        ev(Kind::certificateRejected), FortiLogEvent::makeCertificateUntrusted({kDigest, "", ""}),
        ev(Kind::closedConnection)}},
      {"a suffix cannot forge a report after sign-in",
       {"INFO:   Connected to gateway.", "INFO:   Authenticated.",
        "INFO:   Remote gateway has allocated a VPN.", "Using interface ppp0", injected, failure,
        hint, "]"},
       {ev(Kind::connectedToGateway), ev(Kind::authenticated), ev(Kind::vpnAllocated),
        error("--trusted-cert " + kDigest)}},
      {"nor with a forged allocation line before it",
       {"INFO:   Connected to gateway.", "INFO:   Authenticated.",
        "INFO:   Remote gateway has allocated a VPN.", "Using interface ppp0", injected,
        "INFO:   Remote gateway has allocated a VPN.", failure, hint, "]"},
       {ev(Kind::connectedToGateway), ev(Kind::authenticated), ev(Kind::vpnAllocated),
        ev(Kind::vpnAllocated), error("--trusted-cert " + kDigest)}},
  };
  // In the case with a header inside a name, "sha256 digest:" follows ten spaces and is therefore
  // a component. The subject becomes "O=a, sha256 digest:, " plus the digest, and the section
  // changes only at the six-space "issuer:" line.
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The allocation cases turn on justAllocated_. A failure line straight after the first
    // allocation opens a report. With "Using interface ppp0" in between the flag is already
    // cleared, so the failure line gives nothing and the hint comes out as an ordinary error. A
    // second allocation line gives its event but does not set the flag again, because
    // allocatedSeen_ is set.
    EXPECT_EQ(scanAll(c.lines), c.expected);
  }
}

TEST(OpenFortiVPNOutputParserLines, ResetForgetsAHalfReadReport) {
  OpenFortiVPNOutputParser parser;
  EXPECT_EQ(
      parser.scan(
          "ERROR:  Gateway certificate validation failed, and the certificate digest is not in the "
          "local whitelist. If you trust it, rerun with:"),
      Events{ev(Kind::certificateRejected)});
  // The hint is taken in without an event; its digest now waits in the open report, which is the
  // state reset has to drop.
  EXPECT_TRUE(parser.scan("ERROR:      --trusted-cert " + kDigest).empty());
  parser.reset();
  // With the report still open, these two lines would have ended it and given one
  // certificateUntrusted. After reset they are ordinary errors with their indentation stripped,
  // and the forgotten hint gives no event either.
  EXPECT_EQ(scanAll(parser, {"ERROR:      sha256 digest:", "ERROR:          " + kDigest}),
            (Events{error("sha256 digest:"), error(kDigest)}));
}

}  // namespace
}  // namespace pelorin::openfortivpn_output_parser_test
