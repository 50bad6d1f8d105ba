#pragma once

#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/dns_managing.h"
#include "core/platform/network_settings_managing.h"
#include "core/store/ledger.h"

namespace pelorin {

// The network-service settings that hold while an exit carries the
// computer's traffic: each enabled physical service's DNS points at the
// exit's DNS (only where the platform has no exit DNS scope: through the
// services' DNS `dns`, none otherwise) and its IPv6 is off. What each service had before is kept in
// the ledger's `dnsBackup` and `ipv6Backup`, so that a stop, a crash or a restart can put it back.
namespace ExitSystemSettings {

// Records, without changing anything, the DNS servers (with `dns`) and
// IPv6 setting of every enabled physical service that has no backup yet.
void serviceMap(NetworkSettingsManaging& settings, ServiceDNSServers* dns, Ledger& ledger,
                const std::vector<std::string>& targetDNS);

// Records missing backups, then points DNS at `dnsAddresses` (with `dns`)
// and turns IPv6 off where it is not off yet. A backup recorded
// here reaches disk through `save` before its service is changed; when that
// fails the backup is taken back and the service is left as it is (with a
// failure line). A recorded `off` whose service has IPv6 on again is
// replaced by the current value, so IPv6 always comes back after the exit.
// Just before a service's IPv6 goes off, what it holds that the system would
// not bring back (the platform's `ipv6SetUp`) is noted in the ledger's
// `ipv6SetUp` beside the backup.
// Returns the log lines: per service, its DNS line, then its IPv6 line.
std::vector<std::string> apply(const std::vector<IPv4Address>& dnsAddresses,
                               NetworkSettingsManaging& settings, ServiceDNSServers* dns,
                               Ledger& ledger, const LedgerSaving& save = {});

// Puts every recorded setting back; an entry whose set fails while its
// service still exists stays for the next call. A service whose IPv6 is on
// again gets back what was noted of it and is still missing, one line an
// item. All DNS lines come before
// all IPv6 lines. Without `dns` a recorded DNS backup has nothing to be
// set through: it counts as put back.
std::vector<std::string> restore(NetworkSettingsManaging& settings, ServiceDNSServers* dns,
                                 Ledger& ledger);

}  // namespace ExitSystemSettings

}  // namespace pelorin
