/*
 * Turns pasted text into checked exit settings or a single error. ExitImport::parse cleans the
 * text, picks a reader by its content and passes a successful result through issues, so both
 * formats meet the same field rules. The readers can be called on their own, but then their fields
 * are unchecked. Nothing is kept between calls.
 */
#include "core/importing/exit_import.h"

#include "core/base/byte_order_mark.h"
#include "core/base/text_joining.h"
#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/crypto/wireguard_key.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/net/ipv4_address.h"
#include "core/net/ipv4_network.h"
#include "core/text/l10n.h"
#include "core/validation/profile_checks.h"

namespace pelorin {

namespace {

constexpr std::string_view kFormatTag = "pelorin-wg";
constexpr std::int64_t kFormatVersion = 1;

// The exit code as decoded from JSON: every key optional, null the same as
// absent, unknown keys ignored, a value of another JSON type unreadable.
struct Wire {
  // The tag and version stay optional and outside the import: they decide whether the object is
  // accepted and are not part of the settings.
  std::optional<std::string> tag;
  std::optional<std::int64_t> version;
  ExitImport import;

  static Wire fromJSON(const JSONReader& reader) {
    reader.expectObject();
    Wire wire;
    wire.tag = reader.optional<std::string>("t");
    wire.version = reader.optional<std::int64_t>("v");
    ExitImport& import = wire.import;
    import.endpointHost = reader.get<std::string>("host", "");
    import.endpointPort = reader.get<std::int64_t>("port", 0);
    import.serverPublicKey = reader.get<std::string>("serverKey", "");
    import.clientPrivateKey = reader.optional<std::string>("clientKey");
    // An empty string counts as no key here. Left in place, it would fail the key check in issues,
    // which accepts an absent key but not an empty one.
    if (import.clientPrivateKey && import.clientPrivateKey->empty())
      import.clientPrivateKey.reset();
    import.presharedKey = reader.get<std::string>("psk", "");
    import.address = reader.get<std::string>("address", "10.66.66.2");
    import.dnsServers = reader.get<std::vector<std::string>>("dns", {"1.1.1.1"});
    import.mtu = reader.get<std::int64_t>("mtu", 1360);
    import.masked = reader.get<bool>("masked", true);
    import.excludedRoutes = reader.get<std::vector<std::string>>("excluded", {});
    import.name = reader.get<std::string>("name", "");
    return wire;
  }
};

bool isCIDR(const std::string& text) {
  return text.find('/') != std::string::npos && IPv4Network::parse(text).has_value();
}

}  // namespace

std::string ExitImportParseError::message() const {
  switch (kind) {
    case Kind::empty:
      return tr("Пусто: в коде нет текста");
    case Kind::unrecognized:
      return tr("Это не настройки Пелорина и не конфигурация WireGuard");
    case Kind::unsupportedVersion:
      return tr("Версия формата %@ не поддерживается этим приложением", version);
    case Kind::invalid:
      break;
  }
  return joinText(messages, "\n");
}

ExitImportResult ExitImport::parse(std::string_view text) {
  // The mark goes before the trimming, so white space after it is trimmed too, while a mark that
  // follows a space stays in the text.
  const std::string trimmed = std::string(trimText(withoutByteOrderMark(text), Trim::whitespace));
  if (trimmed.empty()) return ParseError::empty();
  // This answer stands when neither branch below applies, as for "hello".
  ExitImportResult result = ParseError::unrecognized();
  // The brace is tested first, so a JSON text that contains "[Interface]" in some value still goes
  // to the exit code reader.
  if (trimmed.front() == '{') {
    result = parseRecord(trimmed);
  } else if (lowercasedText(trimmed).find("[interface]") != std::string::npos) {
    result = parseWireGuard(trimmed);
  }
  // A reader's own error gives null here and is returned as it is; only a successful import is
  // checked.
  if (const ExitImport* import = std::get_if<ExitImport>(&result)) {
    if (std::vector<std::string> problems = issues(*import); !problems.empty()) {
      return ParseError::invalid(std::move(problems));
    }
  }
  return result;
}

ExitImportResult ExitImport::parseRecord(std::string_view text) {
  Wire wire;
  // Broken JSON and a value of the wrong type end the same way: neither is a readable exit code.
  try {
    const JSONValue document = parseJSON(text);
    wire = Wire::fromJSON(JSONReader(document, JSONDates::secondsSince1970));
  } catch (const JSONSyntaxError&) {
    return ParseError::unrecognized();
  } catch (const JSONDecodeError&) {
    return ParseError::unrecognized();
  }
  // An absent tag also differs from the constant. The tag comes before the version, so {"v":2} is
  // unrecognized rather than an unsupported version; a tagged object without a version is read as
  // the current format.
  if (wire.tag != kFormatTag) return ParseError::unrecognized();
  if (wire.version && *wire.version != kFormatVersion)
    return ParseError::unsupportedVersion(*wire.version);
  return wire.import;
}

// Runs through all the checks without stopping, so the user sees every problem at once. The texts
// are made in the language current at the call and stored as plain strings.
std::vector<std::string> ExitImport::issues(const ExitImport& import) {
  std::vector<std::string> messages;
  const auto isAddress = [](const std::string& text) {
    return IPv4Address::parse(text).has_value();
  };
  const auto isKey = [](const std::string& text) { return WireGuardKey::isValid(text); };

  if (!isAddress(import.endpointHost))
    messages.push_back(tr("Адрес VPS должен быть IPv4, например 203.0.113.7"));
  if (import.endpointPort < 1 || import.endpointPort > 65535)
    messages.push_back(tr("Порт VPS: от 1 до 65535"));
  if (!isKey(import.serverPublicKey)) {
    messages.push_back(tr("Открытый ключ сервера не разбирается (44 символа base64)"));
  }
  if (import.clientPrivateKey && !isKey(*import.clientPrivateKey)) {
    messages.push_back(tr("Закрытый ключ клиента не разбирается (44 символа base64)"));
  }
  // An empty preshared key means none and passes, unlike the client key above, where absence is a
  // missing optional.
  if (!import.presharedKey.empty() && !isKey(import.presharedKey)) {
    messages.push_back(tr("Общий ключ не разбирается (44 символа base64)"));
  }
  if (!isAddress(import.address))
    messages.push_back(tr("Адрес клиента в туннеле должен быть IPv4"));
  // One message for each bad entry, in list order; an empty list passes.
  for (const std::string& server : import.dnsServers) {
    if (!isAddress(server)) messages.push_back(tr("DNS «%@» не IPv4", server));
  }
  if (import.mtu < 1280 || import.mtu > 1500) messages.push_back(tr("MTU: от 1280 до 1500"));
  for (const std::string& route : import.excludedRoutes) {
    if (!isCIDR(route)) messages.push_back(tr("Маршрут «%@» не CIDR IPv4", route));
  }
  // The name reaches the server setup script: no control characters.
  if (auto problem = ConfigurationValidator::nameCharactersIssue(import.name))
    messages.push_back(std::move(*problem));
  return messages;
}

}  // namespace pelorin
