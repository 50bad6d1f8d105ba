/*
 * Finds the system programs to run and sorts network interfaces into physical and virtual ones
 * from their sysfs entries. Program lookup tries candidate paths in order under a given root and
 * returns the path without that root. Interface checks build paths from a name, so the name is
 * tested before isPhysical and kindName touch the disk. Nothing is cached: a later call sees
 * interfaces that have come or gone since.
 */
#include "platform-linux/network/linux_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/text_trimming.h"
#include "core/tooloutput/tool_text.h"

namespace pelorin {

namespace {

// The regular-file test is needed because access() with X_OK also succeeds on a directory that may
// be entered. stat() follows symbolic links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// An empty file gives an empty string, not none: only a failed open or a read error gives none.
std::optional<std::string> readSysfsText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

// symlink_status does not follow the link, so a link counts even when its target cannot be
// reached.
bool entryExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::string LinuxTools::pick(const std::vector<std::string>& candidates,
                             const std::string& fallback, const std::string& root) {
  for (const auto& candidate : candidates) {
    if (isExecutableFile(root + candidate)) return candidate;
  }
  return fallback;
}

LinuxTools LinuxTools::defaults(const std::string& root) {
  // front() needs at least one candidate for the name; that first one doubles as the fallback.
  const auto choose = [&](std::string_view name) {
    const std::vector<std::string> candidates = systemProgramPaths(name);
    return pick(candidates, candidates.front(), root);
  };
  LinuxTools tools;
  tools.ip = choose("ip");
  tools.busctl = choose("busctl");
  tools.resolvectl = choose("resolvectl");
  // Searched without pick, whose fallback would put a path here even when nothing was found.
  for (const std::string& candidate : systemProgramPaths("nmcli")) {
    if (isExecutableFile(root + candidate)) {
      tools.nmcli = candidate;
      break;
    }
  }
  tools.ping = choose("ping");
  tools.wg = choose("wg");
  tools.modprobe = choose("modprobe");
  tools.pppd = choose("pppd");
  tools.ss = choose("ss");
  return tools;
}

bool LinuxInterfaceClassifier::isAcceptableName(const std::string& name) {
  return !name.empty() && name.size() <= 15 && name.find('/') == std::string::npos && name != "." &&
         name != "..";
}

std::optional<long long> LinuxInterfaceClassifier::interfaceType(const std::string& name) const {
  const auto text = readSysfsText(root + "/" + name + "/type");
  if (!text) return std::nullopt;
  std::string_view number = trimText(*text, Trim::whitespace);
  // from_chars accepts no plus sign, so one is dropped: "+1\n" is trimmed to "+1" and read as 1.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '+') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must fill the whole text: "1x" stops before the "x" and gives none.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<std::string> LinuxInterfaceClassifier::deviceType(const std::string& name) const {
  const auto text = readSysfsText(root + "/" + name + "/uevent");
  if (!text) return std::nullopt;
  for (std::string_view line : ToolText::split(*text, '\n')) {
    if (line.rfind("DEVTYPE=", 0) == 0) return std::string(line.substr(8));
  }
  return std::nullopt;
}

bool LinuxInterfaceClassifier::isPhysical(const std::string& name) const {
  if (!isAcceptableName(name)) return false;
  // Comes after the name check, so an unacceptable name stays out even if listed, and before the
  // sysfs checks, so a listed name needs no entry.
  if (extraPhysical.count(name)) return true;
  if (!entryExists(root + "/" + name + "/device")) return false;
  const auto type = interfaceType(name);
  if (!type) return false;
  if (*type == 1) return true;
  return *type == 65534 && deviceType(name) == "wwan";
}

std::vector<std::string> LinuxInterfaceClassifier::physicalInterfaces() const {
  std::vector<std::string> names;
  std::error_code error;
  // A missing root gives an empty list; an error midway ends the loop and keeps the names found so
  // far.
  for (std::filesystem::directory_iterator entry(root, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (isPhysical(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string LinuxInterfaceClassifier::kindName(const std::string& name) const {
  if (!isAcceptableName(name)) return "Ethernet";
  if (entryExists(root + "/" + name + "/phy80211") || entryExists(root + "/" + name + "/wireless"))
    return "Wi-Fi";
  if (deviceType(name) == "wwan") return "WWAN";
  return "Ethernet";
}

}  // namespace pelorin
