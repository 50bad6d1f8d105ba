/*
 * Checks what OpenFortiVPNBackend hands to its caller: the launch request, the configuration
 * verdict, the parser and the wording of exit messages, plus the control-character test of
 * FortiConfigBuilder. The larger tests are tables, where each row alters a fresh minimal profile
 * or supplies one input line, and a single loop runs the rows against a backend made by the
 * helper. Expected argument lists and messages repeat the paths, host and port set in the helpers,
 * so a change there must be carried into the tables. Messages depend on the current language, so
 * tests that compare wording open a LanguageScope before asking for the text.
 */
#include "core/forti/openfortivpn_backend.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/forti/forti_config_builder.h"
#include "core/text/language_scope.h"

namespace pelorin::openfortivpn_backend_test {
namespace {

// Already in the normalised form, 64 lower-case hexadecimal digits without separators, so it can
// stand unchanged in expected arguments.
const std::string kDigest = "a672b387fd712a4efabe95bbe35c6288f0dab15f7ee1280c23bc3bf21cd2c29b";

// Must stay acceptable to makeConfiguration with the password "secret": rows that expect a fault
// change one thing and rely on the rest being valid. The realm and the fingerprints stay as
// makeNew leaves them, and the "minimal" row expects neither to add an argument.
InternalProfile minimalProfile() {
  InternalProfile profile = InternalProfile::makeNew();
  profile.host = "gw.corp.test";
  profile.port = 10443;
  profile.username = "alice";
  return profile;
}

// The default probe is an empty std::function, which stands for "not known" and must lead to no
// accept-remote argument. The CA path given here comes back in fixedArguments and in the root
// certificate message of the exit table.
OpenFortiVPNBackend backend(OpenFortiVPNBackend::AcceptRemoteProbe probe = {},
                            bool explainsPPP = true) {
  return OpenFortiVPNBackend("/usr/lib/pelorin/openfortivpn", "/etc/ssl/certs/ca-certificates.crt",
                             std::move(probe), explainsPPP);
}

// The lists are compared whole, so the order here is part of what is tested. Optional arguments
// are expected after these and before the "--" that precedes the host. The gateway address must
// match the one parsed in the launch test.
std::vector<std::string> fixedArguments(const std::string& username = "alice") {
  return {"--config=/dev/null",
          "--username=" + username,
          "--gateway-ip=198.51.100.7",
          "--ca-file=/etc/ssl/certs/ca-certificates.crt",
          "--no-routes",
          "--no-dns",
          "--pppd-no-peerdns"};
}

// Takes the head by value, so the shared tail can be nested in several calls without being
// changed. For example plus({"--realm=staff"}, tail) gives the realm, then "--", then the host
// with its port.
std::vector<std::string> plus(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The count is of pieces, not bytes: the Cyrillic letter used below takes two bytes in UTF-8, so
// 33 of them make 66 bytes.
std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Produces the spelling that normalisation has to undo: "a672…" becomes "A6:72:…". The 64 digits
// turn into 32 pairs with 31 colons, 95 characters in all, since the colon is added before each
// pair but the first.
std::string colonPairs(const std::string& digest) {
  std::string text;
  for (std::size_t i = 0; i < digest.size(); i += 2) {
    if (!text.empty()) text += ":";
    text += digest.substr(i, 2);
  }
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF. Colons pass through unchanged.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(FortiConfigBuilder, FindsControlCharacters) {
  // Covers the ASCII controls, DEL, and the range U+0080 to U+009F written as UTF-8, where the
  // code point has to be judged and not the single byte. Malformed UTF-8 such as a lone FF, or C3
  // followed by "(", also counts as a control character, while U+200D and U+00A0 do not. The
  // string with a zero byte is built with an explicit length of 3; from the bare literal only "a"
  // would be left and the row would test nothing.
  const std::vector<std::pair<std::string, bool>> cases{
      {"", false},
      {"a\tb", true},
      {"a\nb", true},
      {"a\rb", true},
      {"\x7f", true},
      {"a\u0085", true},
      {"a\u009f", true},
      {"пароль", false},
      {"a\u200Db", false},
      {"\xFF", true},
      {std::string("a\0b", 3), true},
      {"\xC3\x28", true},
      {"p@ss w0rd", false},
      {"\u00a0", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(FortiConfigBuilder::hasControlCharacters(text), expected) << text;
  }
}

TEST(OpenFortiVPNBackend, BuildsTheLaunchRequest) {
  // The change is applied to a new minimal profile for each row, so rows can't affect one another.
  // The arguments are the complete expected list, not just the part the row is about.
  struct Case {
    std::string name;
    std::function<void(InternalProfile&)> change;
    OpenFortiVPNBackend::AcceptRemoteProbe probe;
    std::vector<std::string> arguments;
  };
  // By the usual getopt convention "--" ends the options, so what follows is taken as the host
  // even if it looks like an option.
  const std::vector<std::string> tail{"--", "gw.corp.test:10443"};
  // Blank optional values must vanish instead of giving an empty option such as "--realm=". A
  // probe that throws is treated like one that answers none: the launch goes on without the
  // accept-remote argument. In the kelvin sign row U+212A lower-cases to a plain "k", and the
  // command line has to carry that checked form, not the characters the profile held.
  const std::vector<Case> cases{
      {"minimal", [](InternalProfile&) {}, {}, plus(fixedArguments(), tail)},
      {"realm trimmed",
       [](InternalProfile& p) { p.realm = "  staff "; },
       {},
       plus(fixedArguments(), plus({"--realm=staff"}, tail))},
      {"blank realm left out",
       [](InternalProfile& p) { p.realm = "   "; },
       {},
       plus(fixedArguments(), tail)},
      {"pppd needs accept-remote", [](InternalProfile&) {},
       [] { return std::optional<bool>(true); },
       plus(fixedArguments(), plus({"--pppd-accept-remote=1"}, tail))},
      {"pppd must not get accept-remote", [](InternalProfile&) {},
       [] { return std::optional<bool>(false); },
       plus(fixedArguments(), plus({"--pppd-accept-remote=0"}, tail))},
      {"pppd version unknown", [](InternalProfile&) {}, [] { return std::optional<bool>(); },
       plus(fixedArguments(), tail)},
      {"probe throws", [](InternalProfile&) {},
       []() -> std::optional<bool> { throw std::runtime_error("x"); },
       plus(fixedArguments(), tail)},
      {"fingerprints normalised in order",
       [](InternalProfile& p) {
         // Four entries give two arguments: the colon form returns to kDigest, the empty and blank
         // ones are dropped, and the padded capital B's are trimmed and lower-cased. The remaining
         // two keep their order.
         p.trustedCertificates = {colonPairs(kDigest), "", "  ", " " + std::string(64, 'B') + " "};
       },
       {},
       plus(fixedArguments(),
            plus({"--trusted-cert=" + kDigest, "--trusted-cert=" + std::string(64, 'b')}, tail))},
      {"host trimmed and lower-cased",
       [](InternalProfile& p) { p.host = " GW.Corp.Test "; },
       {},
       plus(fixedArguments(), tail)},
      {"kelvin sign host is passed as checked",
       [](InternalProfile& p) { p.host = "\u212Aey.test"; },
       {},
       plus(fixedArguments(), {"--", "key.test:10443"})},
      {"IPv4 host",
       [](InternalProfile& p) { p.host = " 203.0.113.5"; },
       {},
       plus(fixedArguments(), {"--", "203.0.113.5:10443"})},
      {"login trimmed",
       [](InternalProfile& p) { p.username = " bob\u00a0"; },
       {},
       plus(fixedArguments("bob"), tail)},
      {"everything",
       [](InternalProfile& p) {
         // Fixes the order of the optional arguments relative to each other: accept-remote, realm,
         // then fingerprints. Rows with a single option can't show this.
         p.realm = "r";
         p.trustedCertificates = {kDigest};
         p.port = 443;
       },
       [] { return std::optional<bool>(true); },
       plus(fixedArguments(), {"--pppd-accept-remote=1", "--realm=r", "--trusted-cert=" + kDigest,
                               "--", "gw.corp.test:443"})},
  };
  // Dereferenced without a check, which is valid only while the literal parses as an IPv4 address.
  const IPv4Address gateway = *IPv4Address::parse("198.51.100.7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InternalProfile profile = minimalProfile();
    c.change(profile);
    const LaunchRequest request = backend(c.probe).launchRequest(profile, "secret", gateway);
    EXPECT_EQ(request.executable, "/usr/lib/pelorin/openfortivpn");
    EXPECT_EQ(request.arguments, c.arguments);
    EXPECT_TRUE(request.environment.empty());
    // The newline ends the password line and is part of the expected input; the password itself
    // appears in no other field checked here.
    EXPECT_EQ(request.standardInput, "secret\n");
    EXPECT_FALSE(request.stopsOnInputClose);
  }
}

TEST(OpenFortiVPNBackend, PasswordGoesOnlyToStandardInput) {
  const IPv4Address gateway = *IPv4Address::parse("198.51.100.7");
  // The first password resembles an option but carries " x" on purpose: "--no-routes" alone is a
  // genuine argument, so the substring search below would find it and fail. The padded one shows
  // that a password, unlike the login, is not trimmed.
  for (const std::string password : {"--no-routes x", "p@ss w0rd", " padded "}) {
    const LaunchRequest request = backend().launchRequest(minimalProfile(), password, gateway);
    EXPECT_EQ(request.standardInput, password + "\n");
    // Looks for the password anywhere inside an argument, so a form such as "--password=…" would
    // be caught as well as a bare one.
    for (const std::string& argument : request.arguments) {
      EXPECT_EQ(argument.find(password), std::string::npos) << argument;
    }
  }
}

TEST(OpenFortiVPNBackend, ChecksTheConfiguration) {
  LanguageScope english(AppLanguage::en);
  const std::string badHost = "an IPv4 address or a name is needed";
  // No expected text means the configuration must be accepted, as makeConfiguration returns a
  // problem or none. Otherwise it is enough for the message to contain the given part.
  struct Case {
    std::string name;
    std::function<void(InternalProfile&)> change;
    std::string password;
    std::optional<std::string> expected;  // a part of the text, or none
  };
  // Returns a change that holds its own copy of the value, because the row runs long after this
  // call has returned. The login and realm helpers work the same way.
  const auto host = [](std::string value) {
    return [value](InternalProfile& p) { p.host = value; };
  };
  const auto login = [](std::string value) {
    return [value](InternalProfile& p) { p.username = value; };
  };
  const auto realm = [](std::string value) {
    return [value](InternalProfile& p) { p.realm = value; };
  };
  const auto same = [](InternalProfile&) {};
  // Length limits are tested on both sides and count bytes, not letters: 128 two-byte letters make
  // exactly 256 bytes and pass as a password, while 129 make 258 and fail. The login of 33 such
  // letters fails at 66 bytes, though it is well under 64 letters. A blank login or host has its
  // own message, separate from the one for a malformed value.
  std::vector<Case> cases{
      {"valid", same, "secret", std::nullopt},
      {"login of 64 bytes", login(std::string(64, 'a')), "secret", std::nullopt},
      {"login of 65 bytes", login(std::string(65, 'a')), "secret",
       "the username contains a line break or is longer than 64 bytes"},
      {"login of 33 Cyrillic letters", login(repeated("ж", 33)), "secret", "longer than 64 bytes"},
      {"login with tab", login("a\tb"), "secret", "the username contains"},
      {"empty login", login("  "), "secret", "no username"},
      {"realm of 63 bytes", realm(std::string(63, 'r')), "secret", std::nullopt},
      {"realm of 64 bytes", realm(std::string(64, 'r')), "secret",
       "the realm contains a line break or is longer than 63 bytes"},
      {"password of 256 bytes", same, std::string(256, 'p'), std::nullopt},
      {"password of 257 bytes", same, std::string(257, 'p'),
       "the password is empty, contains a line break or is longer than 256 bytes"},
      {"password of 128 Cyrillic letters", same, repeated("ж", 128), std::nullopt},
      {"password of 129 Cyrillic letters", same, repeated("ж", 129), "the password is empty"},
      {"password with tab", same, "a\tb", "the password is empty"},
      {"empty password", same, "", "the password is empty"},
      {"password with format character", same, "a\u200Db", std::nullopt},
      {"empty host", host(" "), "secret", "no gateway address"},
      {"port 0", [](InternalProfile& p) { p.port = 0; }, "secret",
       "gateway port 0 is outside 1–65535"},
      {"port 65536", [](InternalProfile& p) { p.port = 65536; }, "secret",
       "gateway port 65536 is outside 1–65535"},
      {"fingerprints with blanks",
       [](InternalProfile& p) {
         // Blank fingerprints are skipped, not reported, which matches their absence from the
         // launch arguments.
         p.trustedCertificates = {"", "  ", kDigest};
       },
       "secret", std::nullopt},
      {"bad fingerprint",
       [](InternalProfile& p) {
         // The valid first entry shows that checking goes on past it. The message quotes the
         // offending value shortened with an ellipsis, so the expected text holds fewer than the
         // 40 letters given.
         p.trustedCertificates = {kDigest, "zz:" + std::string(40, 'a')};
       },
       "secret",
       "“zz:aaaaaaaaaaaaaaaaaaaaa…” is not a SHA-256 fingerprint (64 hexadecimal digits)"},
      {"two faults: the first in table order",
       [](InternalProfile& p) {
         // The password of this row is empty too, so three checks could fail, and the port must be
         // the one reported. Reordering the checks in the backend would change which message the
         // user sees.
         p.username = "";
         p.port = 0;
       },
       "", "gateway port 0 is outside"},
  };
  // Besides names with a leading dash, a port, a space or a line break, this refuses numeric
  // spellings that C library address functions accept, such as 0x7f000001 for 127.0.0.1. Loopback,
  // unspecified, broadcast and multicast addresses are well formed but still refused as a gateway.
  for (const std::string bad :
       {"-gw.corp", "gw.corp:443", "gw corp", "10.0.0.256", "0xa.0xb", "0x7f000001", "127.0.0.1",
        "0.0.0.0", "255.255.255.255", "239.1.2.3", "--help", "gw\n.corp"}) {
    cases.push_back({"bad host " + bad, host(bad), "secret", badHost});
  }
  // Private and link-local addresses remain allowed, as do capitals and an underscore in a name.
  for (const std::string good : {"10.0.0.1", "169.254.1.1", "GW.Corp.Test", "gw_1.corp"}) {
    cases.push_back({"good host " + good, host(good), "secret", std::nullopt});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InternalProfile profile = minimalProfile();
    c.change(profile);
    const std::optional<std::string> problem = backend().makeConfiguration(profile, c.password);
    if (!c.expected) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      // An assertion, not an expectation, because the next line dereferences the result. When it
      // fails, the test stops and later rows are not run.
      ASSERT_TRUE(problem.has_value());
      EXPECT_NE(problem->find(*c.expected), std::string::npos) << *problem;
    }
  }
}

// The escape ends before "x", which is no hexadecimal digit, so the host is "gw", the byte 01 and
// "x" between spaces. The message shows it trimmed, with the byte replaced by "?", and is compared
// in full.
TEST(OpenFortiVPNBackend, ShowsABadHostWithoutItsControlCharacters) {
  LanguageScope russian(AppLanguage::ru);
  InternalProfile profile = minimalProfile();
  profile.host = " gw\x01x ";
  EXPECT_EQ(backend().makeConfiguration(profile, "secret"),
            "адрес шлюза «gw?x» не годится: нужен IPv4-адрес или имя");
}

// The name stays fixed even when the executable is called something else, so it can't be derived
// from the path.
TEST(OpenFortiVPNBackend, NamesItsProcessWhateverTheExecutable) {
  EXPECT_EQ(OpenFortiVPNBackend("/opt/x/fake", "", {}, false).processName(), "openfortivpn");
}

// A parser remembers that the connection was closed and then reports nothing for a later "up and
// running" line. The second parser still reports one event for the same line, which proves that
// the state belongs to the parser and not to the backend that made both.
TEST(OpenFortiVPNBackend, MakesAFreshParserPerLaunch) {
  const OpenFortiVPNBackend b = backend();
  auto first = b.makeOutputParser();
  first->scan("INFO:   Closed connection to gateway.");
  auto second = b.makeOutputParser();
  EXPECT_EQ(second->scan("INFO:   Tunnel is up and running.").size(), 1u);
  EXPECT_TRUE(first->scan("INFO:   Tunnel is up and running.").empty());
}

TEST(OpenFortiVPNBackend, ExplainsExits) {
  struct Case {
    std::string input;
    std::string russian;
    std::string english;
    // Set for messages that are reworded only when the backend was built with explainsPPP; without
    // it they must come back exactly as they went in.
    bool pppOnly = false;
  };
  // These texts are shared because several different pppd messages are deliberately folded into
  // one explanation.
  const std::string closed = "Канал PPP закрыт: pppd завершился";
  const std::string closedEn = "The PPP link is closed: pppd exited";
  const std::string fatal = "pppd завершился с неисправимой ошибкой";
  const std::string fatalEn = "pppd exited with a fatal error";
  const std::string negotiation = "Согласование PPP со шлюзом не удалось";
  const std::string negotiationEn = "PPP negotiation with the gateway failed";
  // The two TLS rows differ in whether the function field between the colons is filled, and both
  // must yield the last field as the reason. Interface errors 1 and 19 get words, while 22 shows
  // just its number. The "openfortivpnx" row guards against matching a program name by its
  // beginning. Input that fits no rule, such as "SSL_new: x" or an unfamiliar pppd message, is
  // returned unchanged and not replaced by a general text.
  const std::vector<Case> cases{
      {"SSL_connect: error:0A00010B:SSL routines::wrong version number",
       "Шлюз не завершил TLS-рукопожатие: wrong version number",
       "The gateway did not complete the TLS handshake: wrong version number"},
      {"SSL_connect: error:1408F10B:SSL routines:ssl3_get_record:wrong version number",
       "Шлюз не завершил TLS-рукопожатие: wrong version number",
       "The gateway did not complete the TLS handshake: wrong version number"},
      // The C library's own reasons read in the user's language; one it has
      // no wording for stays as openfortivpn printed it.
      {"SSL_connect: Connection reset by peer",
       "Шлюз не завершил TLS-рукопожатие: соединение сброшено другой стороной",
       "The gateway did not complete the TLS handshake: connection reset by the other side"},
      {"getaddrinfo: Temporary failure in name resolution",
       "Не удалось найти адрес шлюза: DNS временно не отвечает",
       "Could not find the gateway address: DNS is temporarily not answering"},
      {"getaddrinfo: Name or service not known", "Не удалось найти адрес шлюза: такого имени нет",
       "Could not find the gateway address: no such name"},
      {"connect: Connection refused", "Не удалось соединиться со шлюзом: соединение отклонено",
       "Could not connect to the gateway: connection refused"},
      {"connect: Connection timed out",
       "Не удалось соединиться со шлюзом: время ожидания соединения истекло",
       "Could not connect to the gateway: connection timed out"},
      {"connect: Protocol error", "Не удалось соединиться со шлюзом: Protocol error",
       "Could not connect to the gateway: Protocol error"},
      {"socket: setting interface name failed with error: 1",
       "Не удалось привязать соединение к сетевому интерфейсу (код 1: не хватает прав)",
       "Could not bind the connection to the network interface (code 1: insufficient permissions)"},
      {"socket: setting interface name failed with error: 19",
       "Не удалось привязать соединение к сетевому интерфейсу (код 19: такого интерфейса нет)",
       "Could not bind the connection to the network interface (code 19: no such interface)"},
      {"socket: setting interface name failed with error: 22",
       "Не удалось привязать соединение к сетевому интерфейсу (код 22)",
       "Could not bind the connection to the network interface (code 22)"},
      {"Timed out waiting for the ppp interface to be UP.", "pppd не поднял интерфейс за 60 с",
       "pppd did not bring the interface up within 60 s"},
      {"VPN allocation request failed (Permission denied).", "Шлюз не выделил VPN",
       "The gateway did not allocate a VPN"},
      {"Could not get VPN configuration (HTTP status code).", "Шлюз не отдал настройки VPN",
       "The gateway did not send the VPN settings"},
      {"Could not start tunnel (SSL error).", "Шлюз не запустил туннельный режим",
       "The gateway did not start tunnel mode"},
      {"SSL_CTX_load_verify_locations: error:05880002:x509 certificate routines::system lib",
       "Не удалось прочитать корневые сертификаты /etc/ssl/certs/ca-certificates.crt: установите "
       "пакет "
       "ca-certificates",
       "Could not read the root certificates /etc/ssl/certs/ca-certificates.crt: install the "
       "ca-certificates "
       "package"},
      {"/usr/sbin/pppd: No such file or directory.",
       "pppd не установлен: выполните sudo apt install ppp",
       "pppd is not installed: run sudo apt install ppp"},
      {"/usr/bin/openfortivpn: No such file or directory.",
       "openfortivpn не установлен: выполните sudo apt install openfortivpn",
       "openfortivpn is not installed: run sudo apt install openfortivpn"},
      {"/usr/bin/openfortivpnx: No such file or directory.",
       "/usr/bin/openfortivpnx: No such file or directory.",
       "/usr/bin/openfortivpnx: No such file or directory."},
      {"openfortivpn: unrecognized option '--gateway-ip=127.0.0.1'",
       "openfortivpn не принял параметр запуска (--gateway-ip=127.0.0.1): установлена неподходящая "
       "версия",
       "openfortivpn did not accept a start option (--gateway-ip=127.0.0.1): the installed version "
       "does not fit"},
      {"openfortivpn: invalid option -- 'z'",
       "openfortivpn не принял параметр запуска (z): установлена неподходящая версия",
       "openfortivpn did not accept a start option (z): the installed version does not fit"},
      {"Could not pin the gateway address (unshare: Operation not permitted).",
       "Служба не смогла закрепить адрес шлюза для openfortivpn: unshare: Operation not permitted",
       "The service could not pin the gateway address for openfortivpn: unshare: Operation not "
       "permitted"},
      {"pppd: The kernel does not support PPP, for example, the PPP kernel driver is not included "
       "or cannot be "
       "loaded.",
       "В ядре нет PPP или нет /dev/ppp (sudo modprobe ppp_generic ppp_async)",
       "The kernel has no PPP or there is no /dev/ppp (sudo modprobe ppp_generic ppp_async)", true},
      {"pppd: An error was detected in processing the options given, such as two mutually "
       "exclusive options being "
       "used.",
       "pppd не принял параметры: возможно, версия pppd не подходит",
       "pppd did not accept its options: the pppd version may not fit", true},
      {"pppd: Is not setuid-root and the invoking user is not root.", "pppd запущен не от root",
       "pppd is not running as root", true},
      {"pppd: The serial port could not be locked.",
       "pppd не смог занять терминал: недоступен каталог /var/lock",
       "pppd could not lock the terminal: the /var/lock directory is not available", true},
      {"pppd: The serial port could not be opened.", "pppd не смог открыть терминал",
       "pppd could not open the terminal", true},
      {"pppd: The link was terminated because the peer is not responding to echo requests.",
       "Шлюз перестал отвечать на LCP echo, pppd закрыл канал",
       "The gateway stopped answering LCP echo, pppd closed the link", true},
      {"pppd: The link was terminated by the modem hanging up.", closed, closedEn, true},
      {"pppd: Terminated because it was sent a SIGINT, SIGTERM or SIGHUP signal.", closed, closedEn,
       true},
      {"pppd: The link was established successfully and terminated because it was idle.", closed,
       closedEn, true},
      {"pppd: terminated by signal: Hangup", closed, closedEn, true},
      {"pppd: We failed to authenticate ourselves to the peer.", negotiation, negotiationEn, true},
      {"pppd: The PPP negotiation failed because serial loopback was detected.", negotiation,
       negotiationEn, true},
      {"pppd: The init script failed (returned a non-zero exit status).", fatal, fatalEn, true},
      {"pppd: An immediately fatal error of some kind occurred, such as an essential system call "
       "failing, or "
       "running out of virtual memory.",
       fatal, fatalEn, true},
      {"pppd: Returned an unknown exit status code: 42", fatal, fatalEn, true},
      {"pppd: Returned an unexpected exit status code: 0", fatal, fatalEn, true},
      {"pppd: something new", "pppd: something new", "pppd: something new", true},
      {"read: Input/output error", closed, closedEn, true},
      {"Peer refused to agree to our IP address", negotiation, negotiationEn, true},
      {"SSL_new: x", "SSL_new: x", "SSL_new: x"},
      {"Could not authenticate to gateway. Please check the password, client certificate, etc.",
       "Could not authenticate to gateway. Please check the password, client certificate, etc.",
       "Could not authenticate to gateway. Please check the password, client certificate, etc."},
  };
  // The whole table runs for both settings, which also shows that rows not marked pppOnly read the
  // same either way.
  for (const bool explainsPPP : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.input + (explainsPPP ? " (PPP)" : ""));
      // Built before either language is chosen and then used under both, so the wording has to be
      // picked at the time of the call.
      const OpenFortiVPNBackend b = backend({}, explainsPPP);
      const bool unchanged = c.pppOnly && !explainsPPP;
      {
        // The block limits the scope object's lifetime, so the Russian one is gone before the
        // English one is made.
        LanguageScope russian(AppLanguage::ru);
        EXPECT_EQ(b.explainExit(c.input), unchanged ? c.input : c.russian);
      }
      {
        LanguageScope english(AppLanguage::en);
        EXPECT_EQ(b.explainExit(c.input), unchanged ? c.input : c.english);
      }
    }
  }
}

}  // namespace
}  // namespace pelorin::openfortivpn_backend_test
