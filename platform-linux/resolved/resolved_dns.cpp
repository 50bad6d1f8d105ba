/*
 * Wires both managers to the same client, state store and stack probe, then returns them as two
 * separate shared pointers.
 */
#include "platform-linux/resolved/resolved_dns.h"

namespace pelorin {

ResolvedDNS ResolvedDNS::make(std::shared_ptr<CommandRunning> commands, const LinuxTools& tools,
                              std::shared_ptr<FileStoring> files, const std::string& stateFile,
                              ResolvedExitDNS::PhysicalLinks physicalLinks, Log log,
                              const std::string& resolvConf) {
  auto client = std::make_shared<ResolvedClient>(commands, tools, log);
  auto store = DNSStateStore::load(std::move(files), stateFile, log);
  // The lambda copies `resolvConf` because the probe keeps it beyond this call, when the caller's
  // string behind the reference may be gone.
  auto stack = std::make_shared<DNSStackProbe>(
      commands, tools, [resolvConf] { return DNSStackProbe::readResolvConf(resolvConf); });
  ResolvedDNS dns;
  dns.splitDNS = std::make_shared<ResolvedSplitDNS>(client, store, stack, log);
  dns.exitDNS =
      std::make_shared<ResolvedExitDNS>(client, store, stack, std::move(physicalLinks), log);
  return dns;
}

}  // namespace pelorin
