#pragma once

#include <memory>
#include <string>

#include "core/platform/command_running.h"
#include "core/platform/file_storing.h"
#include "platform-linux/network/linux_tools.h"
#include "platform-linux/resolved/resolved_exit_dns.h"
#include "platform-linux/resolved/resolved_split_dns.h"

namespace pelorin {

// The two DNS managers that work through systemd-resolved, built over one
// client (one snapshot cache, one back-off), one state file and one stack
// probe.
struct ResolvedDNS {
  using Log = std::function<void(const std::string&)>;

  std::shared_ptr<ResolvedSplitDNS> splitDNS;
  std::shared_ptr<ResolvedExitDNS> exitDNS;

  // `stateFile` is the engine's "dns-state.json"; `physicalLinks` names the
  // physical interfaces at the moment of each call; `resolvConf` is the
  // resolver configuration the stack probe reads.
  static ResolvedDNS make(std::shared_ptr<CommandRunning> commands, const LinuxTools& tools,
                          std::shared_ptr<FileStoring> files, const std::string& stateFile,
                          ResolvedExitDNS::PhysicalLinks physicalLinks, Log log,
                          const std::string& resolvConf = "/etc/resolv.conf");
};

}  // namespace pelorin
