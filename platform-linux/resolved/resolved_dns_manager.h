#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/command_running.h"
#include "core/platform/dns_managing.h"
#include "core/platform/file_storing.h"
#include "platform-linux/network/linux_tools.h"
#include "platform-linux/resolved/resolved_exit_dns.h"
#include "platform-linux/resolved/resolved_split_dns.h"

namespace pelorin {

// The computer's DNS through systemd-resolved: the per-domain entries as
// routing domains of their links (`ResolvedSplitDNS`) and the exit's scope
// on the tunnel link (`ResolvedExitDNS`), both over one client (one
// snapshot cache, one back-off), one state file and one stack probe. `set`
// compares the plan's entries with what the state file says was written;
// an applied exit scope is checked against resolved's own state, where
// another program's change shows.
class ResolvedDNSManager final : public DNSManaging {
 public:
  using Log = std::function<void(const std::string&)>;

  ResolvedDNSManager(std::shared_ptr<ResolvedSplitDNS> split,
                     std::shared_ptr<ResolvedExitDNS> exit);

  // `stateFile` is the engine's "dns-state.json"; `physicalLinks` names the
  // physical interfaces at the moment of each call; `resolvConf` is the
  // resolver configuration the stack probe reads.
  static std::shared_ptr<ResolvedDNSManager> make(
      std::shared_ptr<CommandRunning> commands, const LinuxTools& tools,
      std::shared_ptr<FileStoring> files, const std::string& stateFile,
      ResolvedExitDNS::PhysicalLinks physicalLinks, Log log,
      const std::string& resolvConf = "/etc/resolv.conf");

  DNSReport set(const DNSPlan& plan, const DNSSetOptions& options = {}) override;
  std::vector<DomainName> entries() override;
  std::string location(const DomainName& domain) override;
  std::optional<std::string> unavailableReason() override;
  SplitDNSTexts texts() override;
  bool scopesExit() const override { return true; }
  std::optional<std::string> exitScopeUnavailableReason() override;
  bool exitScopeApplied() override;
  void holdReadingsForPass(bool held) override;
  void readAhead() override;
  void readForPass() override;
  void useReadingForPass() override;
  void holdCacheFlushes(bool held) override;

  // The two parts, for their own tests.
  ResolvedSplitDNS& split() { return *split_; }
  ResolvedExitDNS& exit() { return *exit_; }

 private:
  DNSExitResult setExitScope(const std::optional<DNSExitScope>& scope, bool check);

  std::shared_ptr<ResolvedSplitDNS> split_;
  std::shared_ptr<ResolvedExitDNS> exit_;
};

}  // namespace pelorin
