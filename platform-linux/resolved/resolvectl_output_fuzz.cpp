// What resolvectl prints, as the client reads it. Read as resolvectl's
// output, any bytes give an answer, never a crash or a hang. Read as links,
// one a line (the interface name, then its DNS servers, separated by
// spaces), the input is also printed as systemd 252's resolvectl prints
// those links (`resolvectl dns` and `resolvectl status`, wrapped at 80
// columns) and read back: every link whose name Linux takes (any byte but
// "/", ":", NUL and white space, under 16 bytes) reads back with its own
// servers and flag, whatever "(" and ")" its name and the others hold.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform-linux/resolved/resolved_client.h"

namespace pelorin::resolvectl_output_fuzz {
namespace {

constexpr std::size_t kColumns = 80;

struct Link {
  std::string name;
  std::vector<std::string> servers;
  bool defaultRoute = false;
};

bool kernelWhiteSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0;
}

bool linuxName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == 0 || c == '/' || c == ':' || kernelWhiteSpace(c)) return false;
  }
  return true;
}

// A word that could stand among a link's values: printable, and not one a
// row's label could end in.
bool valueWord(std::string_view word) {
  if (word.empty() || word.back() == ':') return false;
  for (unsigned char c : word) {
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

std::vector<std::string_view> cut(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::vector<Link> linksOf(std::string_view input) {
  std::vector<Link> links;
  std::set<std::string> names;
  for (std::string_view line : cut(input, '\n')) {
    const std::vector<std::string_view> words = cut(line, ' ');
    if (!linuxName(words.front()) || !names.insert(std::string(words.front())).second) continue;
    Link link{std::string(words.front()), {}, links.size() % 2 == 0};
    bool usable = true;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].empty()) continue;
      usable = usable && valueWord(words[i]);
      link.servers.emplace_back(words[i]);
    }
    if (usable && link.servers.size() <= 40) links.push_back(std::move(link));
  }
  return links;
}

std::string header(std::size_t index, const Link& link) {
  return "Link " + std::to_string(index + 2) + " (" + link.name + ")";
}

// `resolvectl dns`: "Link N (name): values", wrapped with an indent of 8.
std::string dnsReading(const std::vector<Link>& links) {
  std::string text = "Global:\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const std::string head = header(i, links[i]);
    text += head + ":";
    std::size_t position = head.size() + 2;
    for (const std::string& server : links[i].servers) {
      if (position <= 8 || position + 1 + server.size() < kColumns) {
        text += " " + server;
        position += 1 + server.size();
      } else {
        text += "\n        " + server;
        position = 8 + server.size();
      }
    }
    text += "\n";
  }
  return text;
}

// One row of a status section: the label right-aligned to `width`, the
// values wrapped within the column the width leaves.
std::string row(std::string_view label, std::size_t width, const std::vector<std::string>& values) {
  const std::size_t column = kColumns - width - 1;
  std::string text = std::string(width - label.size(), ' ') + std::string(label);
  std::size_t position = 0;
  for (const std::string& value : values) {
    if (position == 0) {
      text += " " + value;
      position = value.size();
    } else if (position + 1 + value.size() <= column) {
      text += " " + value;
      position += 1 + value.size();
    } else {
      text += "\n" + std::string(width + 1, ' ') + value;
      position = value.size();
    }
  }
  return text + "\n";
}

// `resolvectl status`: the global section, then a section per link.
std::string statusReading(const std::vector<Link>& links) {
  std::string text =
      "Global\n"
      "       Protocols: +LLMNR +mDNS -DNSOverTLS DNSSEC=no/unsupported\n"
      "resolv.conf mode: stub\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Link& link = links[i];
    const bool servers = !link.servers.empty();
    const std::size_t width = servers ? 19 : 15;
    text += "\n" + header(i, link) + "\n";
    text += row("Current Scopes:", width, {servers ? "DNS" : "LLMNR/IPv4"});
    text += row("Protocols:", width,
                {link.defaultRoute ? "+DefaultRoute" : "-DefaultRoute", "+LLMNR", "-mDNS",
                 "-DNSOverTLS", "DNSSEC=no/unsupported"});
    if (servers) {
      text += row("Current DNS Server:", width, {link.servers.front()});
      text += row("DNS Servers:", width, link.servers);
    }
  }
  return text;
}

}  // namespace
}  // namespace pelorin::resolvectl_output_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  using namespace pelorin::resolvectl_output_fuzz;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)ResolvedClient::parseStatus(input);
  (void)ResolvedClient::parseLinkWords(input);
  (void)ResolvedLinkLine::parse(input);
  (void)ResolvedLinkLine::parseHeader(input);

  const std::vector<Link> links = linksOf(input);
  const auto words = ResolvedClient::parseLinkWords(dnsReading(links));
  const ResolvedSnapshot status = ResolvedClient::parseStatus(statusReading(links));
  if (words.size() != links.size() || status.dns.size() != links.size()) __builtin_trap();
  for (const Link& link : links) {
    const auto read = words.find(link.name);
    if (read == words.end() || read->second != link.servers) __builtin_trap();
    if (status.serverTexts(link.name) != link.servers) __builtin_trap();
    const auto flag = status.defaultRoute.find(link.name);
    if (flag == status.defaultRoute.end() || flag->second != link.defaultRoute) __builtin_trap();
  }
  return 0;
}
