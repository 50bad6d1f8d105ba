/*
 * Turns what openfortivpn prints into FortiLogEvents, one line at a time. scan takes out colours
 * and may cut a line in two; scanLine sorts each piece by its level prefix, offers it first to an
 * open certificate report and then, in the run phase, to the branch for its level. Flags set by
 * earlier lines decide how later ones are read, for example whether the tunnel was up or a
 * certificate report may start, so lines must arrive in printed order. After the connection
 * closes, phase_ stays at logout and just "Logged out." still gives an event.
 */
#include "core/forti/openfortivpn_output_parser.h"

#include <algorithm>
#include <array>

#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/net/ipv4_address.h"

namespace pelorin {

namespace {

bool parserStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The length check must come first: for a text shorter than the suffix the subtraction would wrap
// around and substr would throw.
bool parserEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The line without complete ANSI CSI sequences (ESC "[" digits and ";", one letter).
std::string withoutColours(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
      // j stands on the first character that is neither a digit nor ";", and the sequence is
      // dropped only if that is a letter. For ESC "[0;31mERROR:" j stops at index 6, the "m", and
      // copying goes on at 7.
      if (j < line.size() &&
          ((line[j] >= 'A' && line[j] <= 'Z') || (line[j] >= 'a' && line[j] <= 'z'))) {
        i = j + 1;
        continue;
      }
    }
    // An ESC whose sequence is cut short or has another form also lands here: it is copied, and
    // the characters after it follow as normal text.
    out.push_back(line[i]);
    ++i;
  }
  return out;
}

bool isLowerHexDigest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// all_of is true for an empty range, so an empty field passes. Whether the characters form an
// address is left to printedAddress.
bool isDottedOrEmpty(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A usable address from a printed field: parses and is not 0.0.0.0.
std::optional<IPv4Address> printedAddress(std::string_view text) {
  auto address = IPv4Address::parse(text);
  if (!address || address->value == 0) return std::nullopt;
  return address;
}

// The rest of a "Got addresses: " line:
// "[A], ns [B, C]" optionally followed by ", ns_suffix [S]", S running to the final "]".
std::optional<FortiAddresses> parseAddresses(std::string_view rest) {
  if (!parserStartsWith(rest, "[")) return std::nullopt;
  std::size_t close = rest.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view tunnel = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  if (!parserStartsWith(rest, ", ns [")) return std::nullopt;
  rest.remove_prefix(6);
  const std::size_t comma = rest.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view first = rest.substr(0, comma);
  rest.remove_prefix(comma + 2);
  close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view second = rest.substr(0, close);
  rest.remove_prefix(close + 1);
  // The fields were cut at the nearest separator and may hold other text; one character that is
  // neither digit nor dot refuses the whole line.
  if (!isDottedOrEmpty(tunnel) || !isDottedOrEmpty(first) || !isDottedOrEmpty(second))
    return std::nullopt;
  std::optional<std::string_view> suffix;
  if (!rest.empty()) {
    constexpr std::string_view kSuffix = ", ns_suffix [";
    if (!parserStartsWith(rest, kSuffix) || !parserEndsWith(rest, "]") ||
        rest.size() < kSuffix.size() + 1) {
      return std::nullopt;
    }
    // Everything up to the last "]" is taken, so the suffix may hold one itself: ", ns_suffix [
    // x]y ]" has 19 characters, 13 of them the opening, and 19 - 13 - 1 = 5 leaves " x]y ".
    suffix = rest.substr(kSuffix.size(), rest.size() - kSuffix.size() - 1);
    if (suffix->find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  }
  FortiAddresses addresses;
  addresses.tunnelAddress = printedAddress(tunnel);
  for (std::string_view field : {first, second}) {
    auto address = printedAddress(field);
    // A server printed twice is kept once, in the place where it came first.
    if (address && std::find(addresses.dnsServers.begin(), addresses.dnsServers.end(), *address) ==
                       addresses.dnsServers.end()) {
      addresses.dnsServers.push_back(*address);
    }
  }
  if (suffix) {
    std::string trimmed(trimText(*suffix, Trim::whitespace));
    if (!trimmed.empty()) addresses.dnsSuffix = std::move(trimmed);
  }
  return addresses;
}

// N of "<prefix>N<suffix>" when N is a ppp interface name openfortivpn reports.
std::optional<std::string> pppInterfaceName(std::string_view message, std::string_view prefix,
                                            std::string_view suffix) {
  // The length test covers a prefix and suffix that overlap: "Interface is UP." has 16 characters
  // and matches both "Interface " and " is UP.", 17 together, so without the test the length below
  // would wrap around.
  if (!parserStartsWith(message, prefix) || !parserEndsWith(message, suffix) ||
      message.size() < prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  const std::string_view name =
      message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
  // "ppp" may stand anywhere in the name, so "vppp1" passes and "eth0" does not.
  if (name.empty() || name.size() > 15 || name.find("ppp") == std::string_view::npos)
    return std::nullopt;
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
  if (!allowed) return std::nullopt;
  return std::string(name);
}

constexpr std::string_view kCertificateFailure =
    "Gateway certificate validation failed, and the certificate digest is not in the local "
    "whitelist.";
// Held without the "pppd: " of the log line: scanError adds that for the comparison and uses the
// bare sentence as the reason of the loss.
constexpr std::string_view kHangUp = "The link was terminated by the modem hanging up.";
// pppd's status 1 as openfortivpn words it.
constexpr std::string_view kTerminalLost =
    "An immediately fatal error of some kind occurred, such as an essential system call failing, "
    "or running out of virtual memory.";
constexpr std::string_view kEchoFailure =
    "The link was terminated because the peer is not responding to echo requests.";

}  // namespace

// A level counts only if a blank follows its prefix, so "ERROR:x" is plain, and so is "ERROR: "
// once its trailing blank is gone. Leading blanks are stripped from message for every level.
OpenFortiVPNOutputParser::Line OpenFortiVPNOutputParser::prepare(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  Line line;
  struct Prefix {
    std::string_view text;
    Level level;
  };
  constexpr std::array<Prefix, 4> kPrefixes{{
      {"ERROR:", Level::error},
      {"WARN:", Level::warn},
      {"INFO:", Level::info},
      {"DEBUG:", Level::debug},
  }};
  for (const Prefix& prefix : kPrefixes) {
    if (parserStartsWith(text, prefix.text) && text.size() > prefix.text.size() &&
        text[prefix.text.size()] == ' ') {
      line.level = prefix.level;
      std::string_view rest = std::string_view(text).substr(prefix.text.size());
      // scanCertificateLine tells headers from components by indentation, six spaces against ten
      // after "ERROR:", so body must keep the spaces that message loses.
      if (prefix.level == Level::error) line.body = std::string(rest);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      line.message = std::string(rest);
      return line;
    }
  }
  line.level = Level::plain;
  line.message = std::string(trimText(text, Trim::whitespace));
  return line;
}

std::vector<FortiLogEvent> OpenFortiVPNOutputParser::scan(std::string_view raw) {
  std::string text = withoutColours(raw);
  // pppd and openfortivpn write to the same pipe, each in its own pieces: on
  // a busy computer openfortivpn's next log line can land right after pppd's
  // text, before pppd's line feed. Such a line is read as the two it holds.
  // Lines of openfortivpn's own (with a level prefix) are never split, since
  // the gateway controls some of their text.
  if (prepare(text).level == Level::plain) {
    // The search starts at 1 so that the head is not empty. Just the first match is cut; the tail
    // goes to scanLine and is not split again.
    std::size_t glued = text.find("ERROR: ", 1);
    if (glued != std::string::npos) {
      // The head is read first because it can change state the tail depends on: after a head "Peer
      // refused to agree to our IP address", a tail "ERROR:  pppd: terminated by signal: Hangup"
      // gives no event.
      std::vector<FortiLogEvent> events = scanLine(text.substr(0, glued));
      for (FortiLogEvent& event : scanLine(text.substr(glued))) events.push_back(std::move(event));
      return events;
    }
  }
  return scanLine(std::move(text));
}

// An open report gets the line first, a line that is not part of it closes the report, and then
// the line is read on its own. So "Closed connection to gateway." gives the certificate of an
// unfinished report before its own event.
std::vector<FortiLogEvent> OpenFortiVPNOutputParser::scanLine(std::string text) {
  std::vector<FortiLogEvent> events;
  // A certificate report may start before the first "Connected to gateway." or on the very next
  // line after the first allocation. The flag must be read before it is cleared, and it is cleared
  // whatever the line holds, so the allowance lasts one line. scanInfo sets it later in the call,
  // for the line to come.
  const bool certAllowed = !connectedSeen_ || justAllocated_;
  justAllocated_ = false;
  const Line line = prepare(std::move(text));
  if (cert_) {
    if (line.level == Level::error) {
      if (scanCertificateLine(line.body, events)) return events;
    }
    closeCertificate(events);
  }
  if (phase_ == Phase::logout) {
    if (line.level == Level::info && line.message == "Logged out.") {
      events.push_back(FortiLogEvent::make(FortiLogEvent::Kind::loggedOut));
    }
    return events;
  }
  scanRun(line, certAllowed, events);
  return events;
}

// Unlike closeCertificate this gives no event for a digest already read. phase_ and the flags
// stay, so the parser goes on in the middle of its run.
void OpenFortiVPNOutputParser::reset() {
  cert_.reset();
}

// cert_ must hold a report. Six-space headers choose the section, ten-space lines are stored in
// it, and the first such line under the digest header ends the report.
bool OpenFortiVPNOutputParser::scanCertificateLine(const std::string& body,
                                                   std::vector<FortiLogEvent>& events) {
  // This reference dies with cert_.reset() below, so nothing may use it after that.
  CertScan& cert = *cert_;
  const std::string_view text = body;
  constexpr std::string_view kSix = "      ";
  constexpr std::string_view kTen = "          ";
  if (parserStartsWith(text, "      --trusted-cert ")) {
    // Just the first hint counts, and only before any section header. hintSeen is set even if the
    // digest is refused, so a later hint cannot take its place.
    if (cert.section == CertScan::Section::header && !cert.hintSeen) {
      cert.hintSeen = true;
      const std::string_view digest = text.substr(21);
      if (isLowerHexDigest(digest)) cert.hintDigest = std::string(digest);
    }
    return true;
  }
  if (parserStartsWith(text, "      trusted-cert = ") ||
      text == "  or add this line to your configuration file:" ||
      text == "  Gateway certificate:") {
    return true;
  }
  // Exactly six spaces make a header. A component that reads "sha256 digest:" has ten, so it
  // cannot change the section.
  if (parserStartsWith(text, kSix) && !parserStartsWith(text, "       ")) {
    const std::string_view header = text.substr(kSix.size());
    if (header == "subject:") {
      cert.section = CertScan::Section::subject;
      return true;
    }
    if (header == "issuer:") {
      cert.section = CertScan::Section::issuer;
      return true;
    }
    if (header == "sha256 digest:") {
      cert.section = CertScan::Section::digest;
      return true;
    }
  }
  if (parserStartsWith(text, kTen)) {
    std::string component(text.substr(kTen.size()));
    switch (cert.section) {
      case CertScan::Section::subject:
        cert.subject.push_back(std::move(component));
        break;
      case CertScan::Section::issuer:
        cert.issuer.push_back(std::move(component));
        break;
      case CertScan::Section::digest:
        // The digest line must repeat the hint exactly. If it differs, the report is dropped
        // without an event, and closeCertificate has nothing left to give.
        if (component == cert.hintDigest) {
          events.push_back(FortiLogEvent::makeCertificateUntrusted(FortiCertificate{
              cert.hintDigest, joinText(cert.subject, ", "), joinText(cert.issuer, ", ")}));
        }
        cert_.reset();
        break;
      case CertScan::Section::header:
        break;
    }
    return true;
  }
  return false;
}

// Ends a report that was cut short. A usable hint is enough for an event, with the names read so
// far, perhaps none; without one the report ends silently.
void OpenFortiVPNOutputParser::closeCertificate(std::vector<FortiLogEvent>& events) {
  if (!cert_) return;
  if (!cert_->hintDigest.empty()) {
    events.push_back(FortiLogEvent::makeCertificateUntrusted(FortiCertificate{
        cert_->hintDigest, joinText(cert_->subject, ", "), joinText(cert_->issuer, ", ")}));
  }
  cert_.reset();
}

// errorSeen_ holds for the whole run, errorSinceUp_ just since the latest "Tunnel is up and
// running."; scanError uses the first to silence follow-up errors and the second to decide on a
// loss.
void OpenFortiVPNOutputParser::noteError() {
  errorSeen_ = true;
  if (tunnelWasUp_) errorSinceUp_ = true;
}

void OpenFortiVPNOutputParser::scanRun(const Line& line, bool certAllowed,
                                       std::vector<FortiLogEvent>& events) {
  switch (line.level) {
    case Level::error:
      // noteError must come second: scanError asks about earlier errors, and a lone "pppd:
      // terminated by signal: Hangup" noted first would silence itself. An ERROR line counts here
      // even if it gave no event.
      scanError(line.message, certAllowed, events);
      noteError();
      return;
    case Level::warn:
      events.push_back(FortiLogEvent::makeWarning(line.message));
      return;
    case Level::info:
      scanInfo(line.message, events);
      return;
    case Level::plain:
      scanPlain(line.message, events);
      return;
    case Level::debug:
      break;
  }
  // DEBUG: the TLS read or write error that a verbose run prints when the link drops.
  if (!tunnelWasUp_ || !parserEndsWith(line.message, ").")) return;
  for (std::string_view prefix :
       {"Error reading from SSL connection (", "Error reading from TLS connection (",
        "Error writing to SSL connection (", "Error writing to TLS connection ("}) {
    if (!parserStartsWith(line.message, prefix) || line.message.size() < prefix.size() + 2)
      continue;
    std::string reason =
        line.message.substr(prefix.size(), line.message.size() - prefix.size() - 2);
    // kind must be settled before reason is moved into the event. A reason not named here is still
    // a loss, of kind other.
    FortiConnectionLoss::Kind kind = FortiConnectionLoss::Kind::other;
    if (reason == "Connection closed" || reason == "Protocol violation with EOF") {
      kind = FortiConnectionLoss::Kind::closedByGateway;
    } else if (reason == "Connection timed out") {
      kind = FortiConnectionLoss::Kind::timedOut;
    }
    events.push_back(
        FortiLogEvent::makeConnectionLost(FortiConnectionLoss{std::move(reason), kind}));
    return;
  }
}

void OpenFortiVPNOutputParser::scanError(const std::string& message, bool certAllowed,
                                         std::vector<FortiLogEvent>& events) {
  using Kind = FortiLogEvent::Kind;
  if (message ==
      "Could not authenticate to gateway. Please check the password, client certificate, etc.") {
    events.push_back(FortiLogEvent::make(Kind::authFailed));
  } else if (message ==
             "Could not authenticate to the gateway. Please make sure tunnel mode is allowed by "
             "the gateway, check "
             "the realm, etc.") {
    events.push_back(FortiLogEvent::make(Kind::tunnelRejected));
    tunnelRejected_ = true;
  } else if (message == "No token specified" || message == "No OTP specified") {
    // scanPlain shares this flag, so the prompt and the errors after it give one otpRequired for
    // the run.
    if (!otpReported_) events.push_back(FortiLogEvent::make(Kind::otpRequired));
    otpReported_ = true;
  } else if (message == "This process was not spawned with root privileges, which are required.") {
    events.push_back(FortiLogEvent::make(Kind::notRoot));
  } else if (parserStartsWith(message, kCertificateFailure)) {
    // Without the allowance the line gives nothing and opens no report, so the lines after it are
    // read as ordinary errors.
    if (certAllowed) {
      events.push_back(FortiLogEvent::make(Kind::certificateRejected));
      cert_.emplace();
    }
  } else if (message == "pppd: " + std::string(kHangUp)) {
    // The loss depends on errors since the tunnel came up, the error event on errors in the whole
    // run. Error, tunnel up, hang-up gives just a loss; tunnel up, error, hang-up gives nothing.
    if (tunnelWasUp_ && !errorSinceUp_) {
      events.push_back(FortiLogEvent::makeConnectionLost(
          FortiConnectionLoss{std::string(kHangUp), FortiConnectionLoss::Kind::closedByGateway}));
    }
    if (!errorSeen_) events.push_back(FortiLogEvent::makeError(message));
  } else if (parserStartsWith(message, "pppd: terminated by signal: ")) {
    if (!errorSeen_) events.push_back(FortiLogEvent::makeError(message));
  } else if (message == "pppd: " + std::string(kEchoFailure)) {
    // Unlike the hang-up, earlier errors change nothing here: the error is given in any case, and
    // the loss needs only that the tunnel was up.
    if (tunnelWasUp_) {
      events.push_back(FortiLogEvent::makeConnectionLost(
          FortiConnectionLoss{std::string(kEchoFailure), FortiConnectionLoss::Kind::timedOut}));
    }
    events.push_back(FortiLogEvent::makeError(message));
  } else if (tunnelRejected_ && message == "pppd: " + std::string(kTerminalLost)) {
    // How pppd "ended" as openfortivpn took the refused tunnel down: started
    // just before the refusal, its child may not have taken its terminal
    // yet, and one that finds it closed already ends with status 1, which
    // openfortivpn words as pppd's fatal error. The refusal says it all.
  } else {
    events.push_back(FortiLogEvent::makeError(message));
  }
}

void OpenFortiVPNOutputParser::scanInfo(const std::string& message,
                                        std::vector<FortiLogEvent>& events) {
  using Kind = FortiLogEvent::Kind;
  if (message == "Connected to gateway.") {
    events.push_back(FortiLogEvent::make(Kind::connectedToGateway));
    connectedSeen_ = true;
  } else if (message == "Authenticated.") {
    events.push_back(FortiLogEvent::make(Kind::authenticated));
  } else if (message == "Remote gateway has allocated a VPN.") {
    events.push_back(FortiLogEvent::make(Kind::vpnAllocated));
    // Just the first allocation opens the one-line allowance for a certificate report; a repeated
    // line gives its event alone.
    if (!allocatedSeen_) {
      allocatedSeen_ = true;
      justAllocated_ = true;
    }
  } else if (parserStartsWith(message, "Got addresses: ")) {
    if (auto addresses = parseAddresses(std::string_view(message).substr(15))) {
      events.push_back(FortiLogEvent::makeAddresses(std::move(*addresses)));
    }
  } else if (message == "Negotiation complete.") {
    events.push_back(FortiLogEvent::make(Kind::negotiationComplete));
  } else if (auto up = pppInterfaceName(message, "Interface ", " is UP.")) {
    events.push_back(FortiLogEvent::makeInterfaceUp(std::move(*up)));
  } else if (message == "Tunnel is up and running.") {
    events.push_back(FortiLogEvent::make(Kind::tunnelUp));
    // This flag is not cleared when the interface goes down, because pppd's hang-up line can come
    // after that and must still count as a loss.
    tunnelWasUp_ = true;
    errorSinceUp_ = false;
  } else if (auto down = pppInterfaceName(message, "Setting ", " interface down.")) {
    events.push_back(FortiLogEvent::makeInterfaceDown(std::move(*down)));
  } else if (message == "Closed connection to gateway.") {
    events.push_back(FortiLogEvent::make(Kind::closedConnection));
    phase_ = Phase::logout;
  } else if (message == "Logged out.") {
    events.push_back(FortiLogEvent::make(Kind::loggedOut));
  }
}

void OpenFortiVPNOutputParser::scanPlain(const std::string& message,
                                         std::vector<FortiLogEvent>& events) {
  if (parserStartsWith(message, "Two-factor authentication token:")) {
    if (!otpReported_) events.push_back(FortiLogEvent::make(FortiLogEvent::Kind::otpRequired));
    otpReported_ = true;
  } else if (message == "LCP terminated by peer" ||
             parserStartsWith(message, "LCP terminated by peer (")) {
    events.push_back(FortiLogEvent::makeConnectionLost(
        FortiConnectionLoss{message, FortiConnectionLoss::Kind::closedByGateway}));
  } else if (message == "Serial link appears to be disconnected.") {
    events.push_back(FortiLogEvent::makeConnectionLost(
        FortiConnectionLoss{message, FortiConnectionLoss::Kind::timedOut}));
  } else if (message == "Peer refused to agree to our IP address" ||
             message == "Peer refused to agree to his IP address" ||
             parserStartsWith(message, "openfortivpn: unrecognized option ") ||
             parserStartsWith(message, "openfortivpn: option ") ||
             parserStartsWith(message, "openfortivpn: invalid option")) {
    events.push_back(FortiLogEvent::makeError(message));
    // These lines have no ERROR prefix, so scanRun does not count them. Noting them here lets them
    // silence the hang-up and signal errors that follow.
    noteError();
  }
}

}  // namespace pelorin
