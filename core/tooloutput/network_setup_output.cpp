/*
 * Reads three kinds of networksetup output and converts a service record to JSON, from JSON and to
 * a hash. The three readers all start from lines trimmed of spaces and tabs, so indentation does
 * not matter to them. services holds a header line back until a port line arrives, and finish then
 * joins the two into one record.
 */
#include "core/tooloutput/network_setup_output.h"

#include <optional>

#include "core/base/text_trimming.h"
#include "core/json/json_reader.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin::NetworkSetupOutput {

namespace {

constexpr std::string_view kPortLineStart = "(Hardware Port:";

// The results are views, so the text behind them must outlive their use.
std::vector<std::string_view> trimmedLines(std::string_view text) {
  std::vector<std::string_view> result;
  for (std::string_view line : ToolText::lines(text))
    result.push_back(trimText(line, Trim::spacesAndTabs));
  return result;
}

// A header line that is waiting for its port line.
struct PendingService {
  std::string name;
  bool enabled;
};

Service finish(const PendingService& pending, std::string_view portLine) {
  Service service{pending.name, "", "", pending.enabled};
  // The first and last characters go without being looked at, so the line must arrive trimmed. Its
  // checked start is already 15 characters long, so the subtraction cannot wrap.
  std::string_view inner = portLine.substr(1, portLine.size() - 2);  // without "(" and ")"
  for (std::string_view piece : ToolText::split(inner, ',')) {
    std::size_t colon = piece.find(':');
    // A piece without a colon, a key or a value is skipped and leaves its field empty, as with
    // "Hardware Port:" directly before a comma.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == piece.size()) continue;
    std::string_view key = trimText(piece.substr(0, colon), Trim::spacesAndTabs);
    std::string value(trimText(piece.substr(colon + 1), Trim::spacesAndTabs));
    if (key == "Hardware Port") service.hardwarePort = value;
    if (key == "Device") service.device = value;
  }
  return service;
}

}  // namespace

JSONValue Service::toJSON(JSONDates) const {
  return JSONValue{
      {"name", name}, {"hardwarePort", hardwarePort}, {"device", device}, {"enabled", enabled}};
}

Service Service::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  Service service;
  service.name = reader.require<std::string>("name");
  service.hardwarePort = reader.require<std::string>("hardwarePort");
  service.device = reader.require<std::string>("device");
  service.enabled = reader.require<bool>("enabled");
  return service;
}

std::vector<Service> services(std::string_view listing) {
  std::vector<Service> result;
  std::optional<PendingService> pending;
  for (std::string_view line : trimmedLines(listing)) {
    // Must come before the header test: a port line also starts with "(" and contains ")", so it
    // would be taken for a header.
    if (line.starts_with(kPortLineStart)) {
      if (!pending) continue;
      result.push_back(finish(*pending, line));
      // Keeps a second port line from using the same header again.
      pending.reset();
      continue;
    }
    // The first ")" ends the mark, so a name may have parentheses of its own: "(2) LAN (old)"
    // gives "LAN (old)".
    std::size_t close = line.find(')');
    if (!line.starts_with('(') || close == std::string_view::npos) continue;
    std::string_view mark = line.substr(1, close - 1);
    std::string_view name = trimText(line.substr(close + 1), Trim::spacesAndTabs);
    // Replaces a header still waiting. A star anywhere in the mark disables the service, so "(1*)"
    // works like "(*)".
    pending = PendingService{std::string(name), mark.find('*') == std::string_view::npos};
  }
  return result;
}

bool isEnabled(std::string_view output) {
  constexpr std::string_view marker = "Enabled:";
  for (std::string_view line : trimmedLines(output)) {
    // The marker has to start the line, which passes over "Authenticated Proxy Enabled: 1".
    if (!line.starts_with(marker)) continue;
    std::string rest(trimText(line.substr(marker.size()), Trim::spacesAndTabs));
    for (char& c : rest)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Returns at the first marker line whatever it says. The whole remainder must match, so "Yes
    // please" is false.
    return rest == "yes";
  }
  return false;
}

std::vector<std::string> dnsServers(std::string_view output) {
  std::vector<std::string> servers;
  auto lines = trimmedLines(output);
  // The sentence means an empty list only when it stands alone; beside other lines it is kept like
  // them.
  if (lines.size() == 1 && lines[0].starts_with("There aren't any")) return servers;
  for (std::string_view line : lines)
    if (!line.empty()) servers.emplace_back(line);
  return servers;
}

}  // namespace pelorin::NetworkSetupOutput

// Mixes the same four fields that operator== compares, so equal services hash alike. A field added
// to the struct may be left out here, but one that equality ignores must not be mixed in.
std::size_t std::hash<pelorin::NetworkSetupOutput::Service>::operator()(
    const pelorin::NetworkSetupOutput::Service& service) const noexcept {
  std::size_t seed = 0;
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(std::hash<std::string>{}(service.name));
  mix(std::hash<std::string>{}(service.hardwarePort));
  mix(std::hash<std::string>{}(service.device));
  mix(service.enabled ? 1 : 2);
  return seed;
}
