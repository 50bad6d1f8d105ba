// The WireGuard client configuration reader of ExitImport.

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text_trimming.h"
#include "core/config/config_text.h"
#include "core/importing/exit_import.h"
#include "core/net/ipv4_address.h"
#include "core/text/l10n.h"
#include "core/validation/form_text.h"

namespace pelorin {

namespace {

using Settings = std::map<std::string, std::string>;

// The sections of a configuration text, each a table of its settings (keys
// lower-cased, the first value of a key kept). Sections of one name share
// their table; `headers` counts how often each name was opened.
struct Sections {
  std::map<std::string, Settings> tables;
  std::map<std::string, int> headers;

  // Null stands both for a name with no table and for an empty table, so a bare "[Peer]" header
  // without settings counts as absent. The pointer looks into this object and must not outlive it.
  const Settings* find(const std::string& name) const {
    auto found = tables.find(name);
    return found == tables.end() || found->second.empty() ? nullptr : &found->second;
  }
};

// Settings above the first header land in the table of the empty name, which `parseWireGuard` does
// not look up.
Sections readSections(std::string_view text) {
  Sections sections;
  std::string current;
  for (std::string_view line : splitLines(text)) {
    // The comment is cut before trimming, so blanks left in front of "#" go too. Without a "#",
    // `find` gives npos and the whole line stays.
    line = trimText(line.substr(0, line.find('#')), Trim::blanks);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      current = lowercasedText(line.substr(1, line.size() - 2));
      ++sections.headers[current];
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first "=" splits, so the "=" padding of a base64 key stays in the value: "PublicKey
    // = abc=" gives "publickey" and "abc=".
    std::string key = lowercasedText(trimText(line.substr(0, equals), Trim::blanks));
    sections.tables[current].try_emplace(
        std::move(key), std::string(trimText(line.substr(equals + 1), Trim::blanks)));
  }
  return sections;
}

std::string valueOf(const Settings& settings, const std::string& key) {
  auto found = settings.find(key);
  return found == settings.end() ? std::string() : found->second;
}

// A decimal integer with an optional sign, read in full; none when it is no
// number or does not fit.
std::optional<std::int64_t> decimal(std::string_view text) {
  // `from_chars` takes "-" but not "+", so one plus is removed first; the second check keeps "+-5"
  // from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping short of the end means trailing characters, as in "1420x"; overflow arrives as an
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The items of a list value: split at "," and " ", empty items dropped.
std::vector<std::string_view> valueItems(std::string_view value) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find_first_of(", ", start);
    if (end == std::string_view::npos) end = value.size();
    if (end > start) items.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The last colon splits host from port. A port that is no number becomes 0, while an endpoint
// without a colon leaves the port as it was.
void readEndpoint(const std::string& endpoint, ExitImport& import) {
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos) {
    import.endpointHost = endpoint;
    return;
  }
  import.endpointHost = endpoint.substr(0, colon);
  import.endpointPort = decimal(std::string_view(endpoint).substr(colon + 1)).value_or(0);
}

std::string tunnelAddress(const std::string& value) {
  for (std::string_view item : valueItems(value)) {
    if (item.find(':') != std::string_view::npos) continue;
    return std::string(item.substr(0, item.find('/')));
  }
  return {};
}

}  // namespace

ExitImportResult ExitImport::parseWireGuard(std::string_view text) {
  const Sections sections = readSections(text);
  const Settings* interface = sections.find("interface");
  const Settings* peer = sections.find("peer");
  if (interface == nullptr || peer == nullptr) return ParseError::unrecognized();
  // `at` cannot throw: a "peer" table gets settings only after its header was counted. Two peers
  // would share one table and mix their values, so they are refused.
  if (sections.headers.at("peer") > 1) {
    return ParseError::invalid(
        {tr("В конфигурации WireGuard больше одного раздела [Peer]: у выхода один сервер, "
            "оставьте только его раздел")});
  }

  ExitImport import;
  if (auto endpoint = peer->find("endpoint"); endpoint != peer->end())
    readEndpoint(endpoint->second, import);
  import.serverPublicKey = valueOf(*peer, "publickey");
  import.presharedKey = valueOf(*peer, "presharedkey");
  if (auto key = interface->find("privatekey"); key != interface->end())
    import.clientPrivateKey = key->second;
  import.address = tunnelAddress(valueOf(*interface, "address"));
  // Kept in a named string because the items below are views into it.
  const std::string dns = valueOf(*interface, "dns");
  for (std::string_view item : valueItems(dns)) {
    if (IPv4Address::parse(item)) import.dnsServers.emplace_back(item);
  }
  import.mtu = decimal(valueOf(*interface, "mtu")).value_or(1360);
  import.masked = false;
  return import;
}

}  // namespace pelorin
