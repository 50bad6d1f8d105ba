/*
 * Prepares what the agent passes outward: the environment for the programs it starts, the name
 * this machine goes by, and its lines on standard error. Child variables are filtered through an
 * allow-list, while PATH is rebuilt from two sources that share one duplicate check. The model
 * name comes from two system files tried in order, with a reader passed in so that the choice can
 * run without them. The functions keep no state between calls beyond constant tables.
 */
#include "agent/app/agent_environment.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>

#include "core/base/text_trimming.h"
#include "core/base/utf8.h"
#include "core/process/child_environment.h"

namespace pelorin::AgentEnvironment {

namespace {

// An allow-list: a variable missing here reaches no child unless its name starts with LC_, so
// SSH_AUTH_SOCK and TERM are dropped. PATH is absent because forChildren builds it separately.
const std::set<std::string, std::less<>>& passedVariables() {
  static const std::set<std::string, std::less<>> names{"HOME",
                                                        "USER",
                                                        "LOGNAME",
                                                        "DBUS_SESSION_BUS_ADDRESS",
                                                        "XDG_RUNTIME_DIR",
                                                        "XDG_CONFIG_HOME",
                                                        "XDG_CONFIG_DIRS",
                                                        "XDG_DATA_HOME",
                                                        "XDG_DATA_DIRS",
                                                        "XDG_CURRENT_DESKTOP",
                                                        "XDG_SESSION_TYPE",
                                                        "XDG_SESSION_DESKTOP",
                                                        "XDG_SESSION_ID",
                                                        "DESKTOP_SESSION",
                                                        "GNOME_DESKTOP_SESSION_ID",
                                                        "KDE_FULL_SESSION",
                                                        "KDE_SESSION_VERSION",
                                                        "DISPLAY",
                                                        "WAYLAND_DISPLAY",
                                                        "XAUTHORITY",
                                                        "BROWSER",
                                                        "LANG",
                                                        "LANGUAGE"};
  return names;
}

// Adds to what `kept` already holds, so a second call also skips the entries of the first. Order
// is kept, since PATH is searched from left to right. "/opt/bin::/usr/bin:bin" yields /opt/bin and
// /usr/bin: the empty part and the relative "bin" do not start with a slash.
void appendPathParts(std::string_view path, std::vector<std::string>& kept) {
  std::size_t start = 0;
  // With `<=` the part after the last colon is handled too, even an empty one; `start` then
  // becomes size + 1 and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string part(path.substr(start, end - start));
    if (part.starts_with("/") && std::find(kept.begin(), kept.end(), part) == kept.end()) {
      kept.push_back(part);
    }
    start = end + 1;
  }
}

}  // namespace

Variables forChildren(const Variables& environment) {
  Variables children;
  for (const auto& [name, value] : environment) {
    if (value.empty()) continue;
    if (passedVariables().contains(name) || name.starts_with("LC_")) children[name] = value;
  }
  std::vector<std::string> parts;
  if (auto path = environment.find("PATH"); path != environment.end()) {
    appendPathParts(path->second, parts);
  }
  // The standard entries come second, so the agent's own directories win a lookup, and PATH is
  // filled even when the agent has none.
  appendPathParts(ChildEnvironment::standard().at("PATH"), parts);
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += ":";
    joined += part;
  }
  children["PATH"] = joined;
  // Looks at the filtered map, not the agent's own: an empty LANG was dropped above and counts as
  // unset here.
  if (!children.contains("LANG") && !children.contains("LC_ALL")) children["LANG"] = "C.UTF-8";
  return children;
}

// The product name is tried before the board name, and a rejected one just moves on to the next
// file. "To Be Filled By O.E.M." is compared in lower case and skipped, while an accepted name is
// returned trimmed but in its own spelling.
std::string machineModel(const std::function<std::string(const std::string& path)>& read) {
  static const std::array<std::string_view, 7> kPlaceholders{"to be filled by o.e.m.",
                                                             "system product name",
                                                             "default string",
                                                             "not applicable",
                                                             "none",
                                                             "unknown",
                                                             "n/a"};
  for (const char* path :
       {"/sys/devices/virtual/dmi/id/product_name", "/sys/devices/virtual/dmi/id/board_name"}) {
    const std::string text(trimText(read(path), Trim::whitespace));
    // The length is counted in decoded characters, not bytes, so a name in a multi-byte script is
    // not cut off early; 60 passes and 61 does not.
    if (text.empty() || decodeUTF8(text, BadBytes::eachSubpart).size() > 60) continue;
    std::string lower = text;
    // std::tolower needs a value in the range of unsigned char; a negative char from a non-ASCII
    // byte would be undefined behaviour.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(kPlaceholders.begin(), kPlaceholders.end(), lower) != kPlaceholders.end()) {
      continue;
    }
    return text;
  }
  return "Linux";
}

// A file that cannot be opened reads as empty text, and text that is not valid UTF-8 is turned
// into empty text; both make the other overload go on to its next candidate.
std::string machineModel() {
  return machineModel([](const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return isValidUTF8(text) ? text : std::string();
  });
}

void log(std::string_view text) {
  // The line is put together first, so that its prefix, text and newline leave in the same call.
  std::string message = "pelorin-agent: ";
  message += text;
  message += "\n";
  (void)!::write(2, message.data(), message.size());
}

}  // namespace pelorin::AgentEnvironment
