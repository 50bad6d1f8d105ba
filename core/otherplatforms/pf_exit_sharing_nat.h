#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/command_running.h"
#include "core/platform/exit_sharing_nat_managing.h"
#include "core/platform/file_storing.h"

namespace pelorin {

// Exit sharing through the BSD packet filter (pfctl), the exit-sharing NAT
// of other platform flavours: address translation from every other network
// into the exit's tunnel, loaded into the anchor "com.apple/pelorin.exit"
// from a rules file that exists only while pfctl reads it. The Linux
// programs share no exit (NoExitSharingNAT).
class PFExitSharingNAT final : public ExitSharingNATManaging {
 public:
  using InterfaceAddresses = std::function<std::vector<std::pair<std::string, IPv4Address>>()>;

  // `runDirectory` is the engine's run directory; `interfaceAddresses`
  // lists the IPv4 address of each interface (by default from getifaddrs).
  PFExitSharingNAT(std::shared_ptr<CommandRunning> commands, std::shared_ptr<FileStoring> files,
                   const std::string& runDirectory,
                   InterfaceAddresses interfaceAddresses = systemInterfaceAddresses);

  // Refuses an interface name that is empty or holds anything but ASCII
  // letters and digits before anything is written or run.
  std::optional<std::string> enable(const std::string& interface,
                                    std::optional<std::int64_t> maximumSegmentSize) override;
  void disable() override;
  // The addresses of the bridges numbered 100 and up (the shared-connection
  // and virtual-machine bridges), each once, ascending; no unset,
  // link-local or loopback address.
  std::vector<IPv4Address> sharedInterfaces() override;

  static std::string rulesText(const std::string& interface,
                               std::optional<std::int64_t> maximumSegmentSize);
  static std::vector<std::pair<std::string, IPv4Address>> systemInterfaceAddresses();

  static constexpr const char* pfctl = "/sbin/pfctl";
  static constexpr const char* anchor = "com.apple/pelorin.exit";
  static constexpr double timeLimitSeconds = 10;

  const std::string& rulesPath() const { return rulesPath_; }

 private:
  std::shared_ptr<CommandRunning> commands_;
  std::shared_ptr<FileStoring> files_;
  std::string rulesPath_;
  InterfaceAddresses interfaceAddresses_;
};

}  // namespace pelorin
