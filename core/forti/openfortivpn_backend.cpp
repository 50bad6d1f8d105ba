/*
 * Turns a gateway profile into an openfortivpn launch, and the error text of that process into a
 * message for the user. makeConfiguration checks the profile and password and returns the first
 * complaint; launchRequest then builds the arguments and reports no complaint of its own, so the
 * checks have to pass first. Both trim the same fields the same way, so that the value checked is
 * the value passed on. explainExit works from the text it is given and the values stored at
 * construction.
 */
#include "core/forti/openfortivpn_backend.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/base/text_trimming.h"
#include "core/base/utf8.h"
#include "core/forti/forti_config_builder.h"
#include "core/forti/forti_gateway_host.h"
#include "core/forti/openfortivpn_output_parser.h"
#include "core/net/ipv4_address.h"
#include "core/platform/system_error_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The first `limit` scalars of the text (all when `limit` is 0), every
// control character shown as "?".
std::string fortiShownText(std::string_view text, std::size_t limit = 0) {
  // The limit counts scalars rather than bytes, so a cut cannot split a multi-byte letter.
  std::u32string scalars = decodeUTF8(text, BadBytes::eachByte);
  if (limit != 0 && scalars.size() > limit) scalars.resize(limit);
  for (char32_t& c : scalars) {
    if (FortiConfigBuilder::isControlScalar(c)) c = U'?';
  }
  return encodeUTF8(scalars);
}

// The text without Unicode white space and line breaks at either end.
std::string fortiTrimmed(std::string_view text) {
  return std::string(trimText(text, Trim::whitespace));
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool fortiStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool fortiEndsWith(std::string_view text, std::string_view suffix) {
  // The size is compared first because the subtraction would wrap around for a text shorter than
  // the suffix, and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Empty text gives false, so an error line that stops before its code is not reported with a blank
// one.
bool fortiAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// pppd's exit statuses as openfortivpn words them, and our text for each.
struct FortiPPPDMessage {
  // Compared as a whole, final full stop included; `key` is what goes to tr().
  std::string_view message;
  std::string_view key;
};

constexpr std::string_view kPPPFatal = "pppd завершился с неисправимой ошибкой";
constexpr std::string_view kPPPClosed = "Канал PPP закрыт: pppd завершился";
constexpr std::string_view kPPPNegotiation = "Согласование PPP со шлюзом не удалось";

// The size is part of the type: a row removed without lowering 19 would leave an empty row that
// matches an empty message. Literals split over lines are joined as they stand, so the space at
// each join has to stay or the row stops matching.
constexpr std::array<FortiPPPDMessage, 19> kFortiPPPDMessages{{
    {"An immediately fatal error of some kind occurred, such as an essential system call failing, "
     "or running out "
     "of virtual memory.",
     kPPPFatal},
    {"An error was detected in processing the options given, such as two mutually exclusive "
     "options being used.",
     "pppd не принял параметры: возможно, версия pppd не подходит"},
    {"Is not setuid-root and the invoking user is not root.", "pppd запущен не от root"},
    {"The kernel does not support PPP, for example, the PPP kernel driver is not included or "
     "cannot be loaded.",
     "В ядре нет PPP или нет /dev/ppp (sudo modprobe ppp_generic ppp_async)"},
    {"Terminated because it was sent a SIGINT, SIGTERM or SIGHUP signal.", kPPPClosed},
    {"The serial port could not be locked.",
     "pppd не смог занять терминал: недоступен каталог /var/lock"},
    {"The serial port could not be opened.", "pppd не смог открыть терминал"},
    {"The connect script failed (returned a non-zero exit status).", kPPPFatal},
    {"The command specified as the argument to the pty option could not be run.", kPPPFatal},
    {"The PPP negotiation failed, that is, it didn't reach the point where at least one network "
     "protocol (e.g. IP) "
     "was running.",
     kPPPNegotiation},
    {"The peer system failed (or refused) to authenticate itself.", kPPPNegotiation},
    {"The link was established successfully and terminated because it was idle.", kPPPClosed},
    {"The link was established successfully and terminated because the connect time limit was "
     "reached.",
     kPPPClosed},
    {"Callback was negotiated and an incoming call should arrive shortly.", kPPPFatal},
    {"The link was terminated because the peer is not responding to echo requests.",
     "Шлюз перестал отвечать на LCP echo, pppd закрыл канал"},
    {"The link was terminated by the modem hanging up.", kPPPClosed},
    {"The PPP negotiation failed because serial loopback was detected.", kPPPNegotiation},
    {"The init script failed (returned a non-zero exit status).", kPPPFatal},
    {"We failed to authenticate ourselves to the peer.", kPPPNegotiation},
}};

// Tries the fixed sentences first, then the wordings that end in a varying signal or status. No
// value means the text is unknown, and explainExit then shows it as it came.
std::optional<std::string> fortiExplainPPPD(std::string_view message) {
  for (const FortiPPPDMessage& row : kFortiPPPDMessages) {
    if (message == row.message) return tr(row.key);
  }
  if (fortiStartsWith(message, "terminated by signal: ")) return tr(kPPPClosed);
  if (fortiStartsWith(message, "Returned an unknown exit status code: ") ||
      fortiStartsWith(message, "Returned an unexpected exit status code: ")) {
    return tr(kPPPFatal);
  }
  return std::nullopt;
}

// The reason OpenSSL gives at the end of "error:<code>:<library>:<function>:<reason>".
std::string fortiTLSReason(std::string_view rest) {
  // Steps past four colons and keeps the rest: "error:0A000086:SSL routines::certificate verify
  // failed" gives "certificate verify failed". The empty function field still brings its colon.
  // Text with another start or fewer colons comes back whole.
  if (!fortiStartsWith(rest, "error:")) return std::string(rest);
  std::size_t position = 0;
  for (int colon = 0; colon < 4; ++colon) {
    position = rest.find(':', position);
    if (position == std::string_view::npos) return std::string(rest);
    ++position;
  }
  return std::string(rest.substr(position));
}

// The path before ": No such file or directory." when its last component is `program`.
bool fortiNamesMissingProgram(std::string_view text, std::string_view program) {
  constexpr std::string_view kMissing = ": No such file or directory.";
  if (!fortiEndsWith(text, kMissing)) return false;
  std::string_view path = text.substr(0, text.size() - kMissing.size());
  // Compares the last path component whole: "/usr/sbin/pppd: No such file or directory." leaves
  // "pppd". Without a slash, everything before the suffix has to equal the program's name.
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  return path == program;
}

// Takes what stands between the first two single quotes, so "'--realm=x'" gives "--realm=x";
// without such a pair, the trimmed rest is used.
std::string fortiQuotedOrRest(std::string_view rest) {
  const std::size_t open = rest.find('\'');
  if (open != std::string_view::npos) {
    const std::size_t close = rest.find('\'', open + 1);
    if (close != std::string_view::npos)
      return std::string(rest.substr(open + 1, close - open - 1));
  }
  return fortiTrimmed(rest);
}

}  // namespace

// The probe is stored here without being called; launchRequest asks it anew for each launch.
OpenFortiVPNBackend::OpenFortiVPNBackend(std::string executable, std::string caFile,
                                         AcceptRemoteProbe pppdAcceptRemote, bool explainsPPP)
    : executable_(std::move(executable)),
      caFile_(std::move(caFile)),
      pppdAcceptRemote_(std::move(pppdAcceptRemote)),
      explainsPPP_(explainsPPP) {}

std::string OpenFortiVPNBackend::processName() const {
  return "openfortivpn";
}

// Returns the canonical form, not the text given. The range test applies to IPv4 forms; a name
// passes on its syntax, since nothing is resolved here.
std::optional<std::string> OpenFortiVPNBackend::checkedHost(const std::string& host) {
  const std::string trimmed = fortiTrimmed(host);
  auto form = FortiGatewayHost::commandLineForm(trimmed);
  if (!form) return std::nullopt;
  if (auto address = IPv4Address::parse(*form)) {
    // Never a server: the unspecified address, loopback, broadcast, multicast.
    if (address->value == 0 || address->value == 0xFFFFFFFF || address->isLoopback() ||
        address->isMulticast()) {
      return std::nullopt;
    }
  }
  return form;
}

// The result is the complaint to show, so no value means success. The order of the checks decides
// which complaint the user sees when several fields are wrong.
std::optional<std::string> OpenFortiVPNBackend::makeConfiguration(
    const InternalProfile& profile, const std::string& password) const {
  const std::string host = fortiTrimmed(profile.host);
  if (host.empty()) return tr("не указан адрес шлюза");
  if (!checkedHost(host)) {
    return tr("адрес шлюза «%@» не годится: нужен IPv4-адрес или имя", fortiShownText(host));
  }
  if (profile.port < 1 || profile.port > 65535)
    return tr("порт шлюза %@ вне диапазона 1–65535", profile.port);
  const std::string username = fortiTrimmed(profile.username);
  if (username.empty()) return tr("не указан логин");
  // The limit is inclusive and counts bytes: 64 Latin letters pass, while 33 Cyrillic letters take
  // 66 bytes and are refused.
  if (FortiConfigBuilder::hasControlCharacters(username) ||
      FortiConfigBuilder::utf8Length(username) > FortiConfigBuilder::usernameLimit) {
    return tr("логин содержит перевод строки или длиннее %@ байт",
              FortiConfigBuilder::usernameLimit);
  }
  // An empty realm passes; launchRequest then leaves the option out.
  const std::string realm = fortiTrimmed(profile.realm);
  if (FortiConfigBuilder::hasControlCharacters(realm) ||
      FortiConfigBuilder::utf8Length(realm) > FortiConfigBuilder::realmLimit) {
    return tr("область (realm) содержит перевод строки или длиннее %@ байт",
              FortiConfigBuilder::realmLimit);
  }
  for (const std::string& entry : profile.trustedCertificates) {
    const std::string trimmed = fortiTrimmed(entry);
    // Blank entries are skipped here and in launchRequest alike, so an empty row in the list does
    // not block a launch.
    if (trimmed.empty()) continue;
    if (!InternalProfile::normalizedFingerprint(trimmed)) {
      return tr("«%@…» — не отпечаток SHA-256 (64 шестнадцатеричные цифры)",
                fortiShownText(trimmed, 24));
    }
  }
  // Unlike the other fields, the password is not trimmed: spaces at its ends count towards the
  // limit and reach the process. A line feed inside would end the input line that launchRequest
  // writes too early.
  if (password.empty() || FortiConfigBuilder::hasControlCharacters(password) ||
      FortiConfigBuilder::utf8Length(password) > FortiConfigBuilder::passwordLimit) {
    return tr("пароль пуст, содержит перевод строки или длиннее %@ байт",
              FortiConfigBuilder::passwordLimit);
  }
  return std::nullopt;
}

// A missing or throwing probe gives no value, so a failed question costs one option and not the
// launch.
std::optional<bool> OpenFortiVPNBackend::askAcceptRemote() const {
  if (!pppdAcceptRemote_) return std::nullopt;
  try {
    return pppdAcceptRemote_();
  } catch (...) {
    return std::nullopt;
  }
}

LaunchRequest OpenFortiVPNBackend::launchRequest(const InternalProfile& profile,
                                                 const std::string& password,
                                                 IPv4Address gateway) const {
  LaunchRequest request;
  request.executable = executable_;
  std::vector<std::string>& arguments = request.arguments;
  // An empty configuration file keeps the system-wide openfortivpn settings from adding to the
  // options below.
  arguments.push_back("--config=/dev/null");
  arguments.push_back("--username=" + fortiTrimmed(profile.username));
  arguments.push_back("--gateway-ip=" + gateway.description());
  arguments.push_back("--ca-file=" + caFile_);
  // These three options keep openfortivpn and pppd from setting up routes and DNS themselves.
  arguments.push_back("--no-routes");
  arguments.push_back("--no-dns");
  arguments.push_back("--pppd-no-peerdns");
  // Tests whether there is an answer, not what it is: an answer of false still adds the option,
  // with 0.
  if (auto acceptRemote = askAcceptRemote()) {
    arguments.push_back(*acceptRemote ? "--pppd-accept-remote=1" : "--pppd-accept-remote=0");
  }
  const std::string realm = fortiTrimmed(profile.realm);
  if (!realm.empty()) arguments.push_back("--realm=" + realm);
  for (const std::string& entry : profile.trustedCertificates) {
    const std::string trimmed = fortiTrimmed(entry);
    if (trimmed.empty()) continue;
    // One option for each fingerprint, in normalized form; the trimmed text is a fallback for
    // entries that makeConfiguration would have refused.
    arguments.push_back("--trusted-cert=" +
                        InternalProfile::normalizedFingerprint(trimmed).value_or(trimmed));
  }
  // Nothing after "--" is read as an option, whatever the host text holds.
  arguments.push_back("--");
  // The checked form is used, so " VPN.Example.com " with port 443 becomes "vpn.example.com:443".
  const std::string host = checkedHost(profile.host).value_or(fortiTrimmed(profile.host));
  arguments.push_back(host + ":" + std::to_string(profile.port));
  // The password goes through standard input because arguments can be seen in the process list;
  // the line feed ends the line being read.
  request.standardInput = password + "\n";
  request.stopsOnInputClose = false;
  return request;
}

std::unique_ptr<FortiOutputParsing> OpenFortiVPNBackend::makeOutputParser() const {
  return std::make_unique<OpenFortiVPNOutputParser>();
}

// The first matching test wins, and text that none recognizes is returned unchanged, so the user
// still sees the original error.
std::string OpenFortiVPNBackend::explainExit(const std::string& errorText) const {
  const std::string_view text = errorText;
  if (fortiStartsWith(text, "SSL_connect: ")) {
    // 13 is the length of "SSL_connect: "; the offsets cut from the other prefixes must likewise
    // follow their literals.
    return tr("Шлюз не завершил TLS-рукопожатие: %@",
              cLibraryErrorText(fortiTLSReason(text.substr(13))));
  }
  if (fortiStartsWith(text, "getaddrinfo: "))
    return tr("Не удалось найти адрес шлюза: %@", cLibraryErrorText(text.substr(13)));
  if (fortiStartsWith(text, "connect: "))
    return tr("Не удалось соединиться со шлюзом: %@", cLibraryErrorText(text.substr(9)));
  constexpr std::string_view kBinding = "socket: setting interface name failed with error: ";
  // The rest must be digits alone, otherwise the text falls through to the later tests.
  if (fortiStartsWith(text, kBinding) && fortiAllDigits(text.substr(kBinding.size()))) {
    const std::string_view code = text.substr(kBinding.size());
    std::string detail;
    // These are Linux errno values: EPERM and EACCES share a text, and 19 is ENODEV. Other codes
    // leave the detail empty, so the message shows just the number.
    if (code == "1" || code == "13") detail = ": " + tr("не хватает прав");
    if (code == "19") detail = ": " + tr("такого интерфейса нет");
    return tr("Не удалось привязать соединение к сетевому интерфейсу (код %@%@)", code, detail);
  }
  if (text == "Timed out waiting for the ppp interface to be UP.")
    return tr("pppd не поднял интерфейс за 60 с");
  if (fortiStartsWith(text, "VPN allocation request failed")) return tr("Шлюз не выделил VPN");
  if (fortiStartsWith(text, "Could not get VPN configuration"))
    return tr("Шлюз не отдал настройки VPN");
  if (fortiStartsWith(text, "Could not start tunnel"))
    return tr("Шлюз не запустил туннельный режим");
  if (fortiStartsWith(text, "SSL_CTX_load_verify_locations: ")) {
    return tr("Не удалось прочитать корневые сертификаты %@: установите пакет ca-certificates",
              caFile_);
  }
  if (fortiNamesMissingProgram(text, "pppd"))
    return tr("pppd не установлен: выполните sudo apt install ppp");
  if (fortiNamesMissingProgram(text, "openfortivpn")) {
    return tr("openfortivpn не установлен: выполните sudo apt install openfortivpn");
  }
  // The prefix is cut off before the option is looked for, so the message names the refused option
  // alone.
  for (std::string_view prefix : {"openfortivpn: unrecognized option ", "openfortivpn: option ",
                                  "openfortivpn: invalid option"}) {
    if (fortiStartsWith(text, prefix)) {
      return tr("openfortivpn не принял параметр запуска (%@): установлена неподходящая версия",
                fortiQuotedOrRest(text.substr(prefix.size())));
    }
  }
  if (fortiStartsWith(text, "Could not pin the gateway address")) {
    std::string detail;
    // Runs from the first "(" to the last ")", so inner parentheses survive: "(a (b))" gives "a
    // (b)". Without a pair the detail stays empty.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      detail = std::string(text.substr(open + 1, close - open - 1));
    }
    return tr("Служба не смогла закрепить адрес шлюза для openfortivpn: %@", detail);
  }
  // With the flag off, the PPP texts below reach the user in their original wording.
  if (explainsPPP_) {
    if (fortiStartsWith(text, "pppd: ")) {
      if (auto explained = fortiExplainPPPD(text.substr(6))) return *explained;
      // Returns the whole text, with the "pppd: " prefix that was cut off for the lookup.
      return errorText;
    }
    // On Linux, reading a pseudo-terminal whose other end has closed fails with this error, hence
    // the same message as for pppd ending.
    if (text == "read: Input/output error") return tr(kPPPClosed);
    if (text == "Peer refused to agree to our IP address" ||
        text == "Peer refused to agree to his IP address") {
      return tr(kPPPNegotiation);
    }
  }
  return errorText;
}

}  // namespace pelorin
