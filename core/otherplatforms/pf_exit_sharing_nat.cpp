/*
 * Shares the exit tunnel by loading address translation rules into a pf anchor, and lists the
 * bridge addresses of shared connections. `enable` checks the name, writes the rules to a file,
 * has pfctl load it and removes the file; an empty optional means success and a text is the reason
 * for failure. `disable` flushes the same anchor, needing nothing remembered from `enable`. The
 * interface listing is passed in as a function, so it can be replaced.
 */
#include "core/otherplatforms/pf_exit_sharing_nat.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>

#include "core/net/ipv4_network.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The name is pasted into the rules text unquoted, where a space, bracket or line feed would
// change the rule. "utun3" passes; "utun.3" does not.
bool isPlainInterfaceName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// "bridge" and a decimal number of at least 100, nothing else.
bool isSharedBridge(const std::string& name) {
  constexpr std::string_view prefix = "bridge";
  if (!name.starts_with(prefix)) return false;
  const std::string_view digits = std::string_view(name).substr(prefix.size());
  // Nine digits at most keep the number within a 32-bit long, so `std::stol` cannot throw for
  // range; the digit check rules out its other exception.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stol(std::string(digits)) >= 100;
}

std::string pfctlFailure(const CommandResult& result) {
  std::string text = result.combinedOutput();
  if (text.empty()) return tr("pfctl завершился с кодом %@", std::to_string(result.status));
  return text;
}

}  // namespace

PFExitSharingNAT::PFExitSharingNAT(std::shared_ptr<CommandRunning> commands,
                                   std::shared_ptr<FileStoring> files,
                                   const std::string& runDirectory,
                                   InterfaceAddresses interfaceAddresses)
    : commands_(std::move(commands)),
      files_(std::move(files)),
      rulesPath_(runDirectory + "/pf-exit-nat.conf"),
      interfaceAddresses_(interfaceAddresses ? std::move(interfaceAddresses)
                                             : InterfaceAddresses(systemInterfaceAddresses)) {}

std::string PFExitSharingNAT::rulesText(const std::string& interface,
                                        std::optional<std::int64_t> maximumSegmentSize) {
  std::string text;
  // Goes first because pf expects normalization rules ahead of translation rules in a file.
  if (maximumSegmentSize) {
    text += "scrub on " + interface + " inet proto tcp all max-mss " +
            std::to_string(*maximumSegmentSize) + "\n";
  }
  // The parentheses make pf follow the interface's current address, so the rule survives a change
  // of address.
  text +=
      "nat on " + interface + " inet from ! (" + interface + ") to any -> (" + interface + ")\n";
  return text;
}

std::optional<std::string> PFExitSharingNAT::enable(
    const std::string& interface, std::optional<std::int64_t> maximumSegmentSize) {
  if (!isPlainInterfaceName(interface)) return tr("странное имя интерфейса «%@»", interface);
  try {
    files_->writeText(rulesText(interface, maximumSegmentSize), rulesPath_, 0644);
  } catch (const FileStoreError& error) {
    return tr("не записался %@: %@", rulesPath_, error.reasonText());
  }
  const CommandResult result =
      commands_->run(pfctl, {"-a", anchor, "-f", rulesPath_}, timeLimitSeconds);
  // Runs before the status is read, so the file goes away whether or not pfctl accepted it.
  files_->remove(rulesPath_);
  if (result.status == 0) return std::nullopt;
  return pfctlFailure(result);
}

void PFExitSharingNAT::disable() {
  // Translation and the other rules are flushed by separate commands. Neither answer is read, so a
  // failed first flush does not prevent the second.
  commands_->run(pfctl, {"-a", anchor, "-F", "nat"}, timeLimitSeconds);
  commands_->run(pfctl, {"-a", anchor, "-F", "rules"}, timeLimitSeconds);
}

std::vector<IPv4Address> PFExitSharingNAT::sharedInterfaces() {
  std::vector<IPv4Address> addresses;
  for (const auto& [name, address] : interfaceAddresses_()) {
    if (!isSharedBridge(name) || address.value == 0) continue;
    if (IPv4Network::linkLocal.contains(address) || IPv4Network::loopback.contains(address))
      continue;
    addresses.push_back(address);
  }
  std::sort(addresses.begin(), addresses.end(),
            [](IPv4Address left, IPv4Address right) { return left.value < right.value; });
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::vector<std::pair<std::string, IPv4Address>> PFExitSharingNAT::systemInterfaceAddresses() {
  std::vector<std::pair<std::string, IPv4Address>> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs may give an entry no address at all, so the pointer is tested before its family
    // is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
    const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // Converted to host byte order, so that comparing values sorts addresses as they are written.
    result.emplace_back(entry->ifa_name, IPv4Address{ntohl(inet->sin_addr.s_addr)});
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace pelorin
