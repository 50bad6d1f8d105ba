#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/net/domain_name.h"
#include "core/platform/dns_entry.h"
#include "core/platform/dns_plan.h"
#include "core/platform/split_dns_texts.h"

namespace pelorin {

// What became of one wanted per-domain entry.
struct DNSEntryResult {
  enum class Kind : unsigned char {
    written,    // written now, where nothing of ours stood
    rewritten,  // written now over an entry of ours that was missing or held other servers
    asWanted,   // already as wanted: nothing written
    foreign,    // someone else's entry holds the domain: left alone
    failed,     // could not be written: `error` says why
  };

  SplitDNSEntry entry;
  Kind kind = Kind::asWanted;
  // Where the entry lives, for log lines: given with `foreign` and `failed`.
  std::string location;
  std::optional<std::string> error;

  friend bool operator==(const DNSEntryResult&, const DNSEntryResult&) = default;
};

// What became of the exit's scope.
struct DNSExitResult {
  enum class Kind : unsigned char {
    untouched,  // the call left the scope alone
    prepared,   // readied while the tunnel link does not exist yet
    applied,    // brought in line on the tunnel link (or found intact by a check)
    restored,   // taken away, the system's own settings put back
  };

  Kind kind = Kind::untouched;
  // What a check found missing or changed in the applied scope; none when
  // it was intact or nothing was checked.
  std::optional<std::string> warning;
  // What changed or failed, one line each, for the exit's log.
  std::vector<std::string> lines;

  friend bool operator==(const DNSExitResult&, const DNSExitResult&) = default;
};

// What one `set` did.
struct DNSReport {
  // The back end's reason it cannot serve per-domain entries, as asked at
  // the start of the call; none when it can (or when nothing asked).
  std::optional<std::string> unavailableReason;
  // The wanted entries in the plan's order, while the back end serves.
  std::vector<DNSEntryResult> entries;
  // The entries nobody wants that were taken away (tried), in order.
  std::vector<DomainName> removed;
  // The entries nobody wants that are still there after the call: a
  // removal failed, or was not tried while the back end could not serve.
  std::vector<DomainName> left;
  DNSExitResult exit;

  friend bool operator==(const DNSReport&, const DNSReport&) = default;
};

// Which parts of the plan one `set` brings in line; the rest stands.
struct DNSSetOptions {
  bool entries = true;
  bool exitScope = true;
  // The applied exit scope is checked against the system first and written
  // again only where it is not intact (the watchdog's check).
  bool checkExitScope = false;
  // Entries written before that the plan no longer holds: they go with the
  // ones the back end lists as its own.
  std::set<DomainName> formerEntries;
  // Entries nobody wants go also while the back end cannot serve.
  bool removeWhileUnavailable = false;
  // Every listed entry goes at once, without asking whether the back end
  // serves and without reading the list back.
  bool clearing = false;

  static DNSSetOptions entriesOnly() {
    DNSSetOptions options;
    options.exitScope = false;
    return options;
  }
  static DNSSetOptions exitScopeOnly(bool check = false) {
    DNSSetOptions options;
    options.entries = false;
    options.checkExitScope = check;
    return options;
  }
  static DNSSetOptions clearingEntries() {
    DNSSetOptions options = entriesOnly();
    options.clearing = true;
    return options;
  }
};

// The DNS servers set by hand on each network service, where a platform
// sends the exit's DNS into each service's own settings instead of scoping
// it to the tunnel.
class ServiceDNSServers {
 public:
  virtual ~ServiceDNSServers() = default;

  // The servers set by hand on the service; empty when it takes them from DHCP.
  virtual std::vector<std::string> dnsServers(const std::string& service) = 0;
  // An empty list returns the service to automatic servers; true on success.
  virtual bool setDNSServers(const std::string& service,
                             const std::vector<std::string>& servers) = 0;
  // A service whose servers already equal those about to be applied is
  // backed up as automatic.
  virtual bool matchingDNSIsAutomatic() const = 0;
};

// The computer's DNS as the running connections want it: the per-domain
// entries of internal connections and the direct list, and the exit's
// catch-all scope. `set` takes the whole wanted state and makes only the
// changes the difference to what stands needs; the report says what became
// of each part. Called on the engine's queue; may block while outside
// tools run.
class DNSManaging {
 public:
  virtual ~DNSManaging() = default;

  // Brings the parts of the system that `options` name in line with the
  // plan. Entries: a wanted entry is written unless it stands as wanted or
  // a foreign entry holds its domain; nothing is written while the back end
  // cannot serve; entries nobody wants go (while it cannot serve, only with
  // `removeWhileUnavailable`). The exit's scope: none restores an applied
  // one, a scope without a link is prepared, one with a link applied (or
  // checked first with `checkExitScope`).
  virtual DNSReport set(const DNSPlan& plan, const DNSSetOptions& options = {}) = 0;

  // The domains whose entries this system wrote.
  virtual std::vector<DomainName> entries() = 0;
  // Where the domain's entry lives, for log lines.
  virtual std::string location(const DomainName& domain) = 0;
  // Why per-domain entries cannot work here; none when they can.
  virtual std::optional<std::string> unavailableReason() = 0;
  virtual SplitDNSTexts texts() = 0;

  // Whether this back end scopes the exit's DNS at all; without it the
  // exit's servers go into each network service's own settings.
  virtual bool scopesExit() const = 0;
  // Why the exit's DNS cannot be scoped here; none when it can.
  virtual std::optional<std::string> exitScopeUnavailableReason() = 0;
  // Whether an exit scope is recorded as applied.
  virtual bool exitScopeApplied() = 0;
  // The services' own DNS servers, on a platform that has them; none here
  // by default.
  virtual ServiceDNSServers* serviceDNS() { return nullptr; }

  // A watchdog pass holds the back end's readings from its start (`true`)
  // to its end (`false`): what the pass read of the system serves the rest
  // of it until the back end writes, so that it is read once a pass.
  virtual void holdReadingsForPass(bool held) { (void)held; }
  // Inside a held pass: starts the pass's first reading of the system in
  // the background, beside what the engine does meanwhile. A back end that
  // reads nothing, or reads at once, does nothing here.
  virtual void readAhead() {}
  // Off the engine's queue, before a watchdog pass: takes the reading the
  // pass's first reader would take, so that the pass does not wait for it
  // (`useReadingForPass`). A back end that reads nothing, or reads at once,
  // does nothing here.
  virtual void readForPass() {}
  // At the start of a held pass: the reading `readForPass` took serves the
  // pass, unless something was written since it began (the pass then reads
  // as it would have). A reading no pass takes goes at the end of a hold.
  virtual void useReadingForPass() {}
  // While held (`true` to `false`), a flush of the system's DNS caches that
  // a change asks for waits for the hold's end, where one flush stands for
  // all of them: the caller answers first and the flush follows. A back end
  // that keeps no cache does nothing here.
  virtual void holdCacheFlushes(bool held) { (void)held; }
};

// Holds the back end's readings (`holdReadingsForPass`) while it lives: a
// watchdog pass, or one step of the engine that reads and writes the same
// settings several times.
class HeldDNSReadings {
 public:
  explicit HeldDNSReadings(DNSManaging& backEnd) : backEnd_(backEnd) {
    backEnd_.holdReadingsForPass(true);
  }
  ~HeldDNSReadings() { backEnd_.holdReadingsForPass(false); }
  HeldDNSReadings(const HeldDNSReadings&) = delete;
  HeldDNSReadings& operator=(const HeldDNSReadings&) = delete;

 private:
  DNSManaging& backEnd_;
};

// Holds the back end's cache flushes (`holdCacheFlushes`) while it lives:
// the DNS changes of one step of the engine are flushed once, after what
// the step answers.
class HeldDNSCacheFlushes {
 public:
  explicit HeldDNSCacheFlushes(DNSManaging& backEnd) : backEnd_(backEnd) {
    backEnd_.holdCacheFlushes(true);
  }
  ~HeldDNSCacheFlushes() { backEnd_.holdCacheFlushes(false); }
  HeldDNSCacheFlushes(const HeldDNSCacheFlushes&) = delete;
  HeldDNSCacheFlushes& operator=(const HeldDNSCacheFlushes&) = delete;

 private:
  DNSManaging& backEnd_;
};

}  // namespace pelorin
