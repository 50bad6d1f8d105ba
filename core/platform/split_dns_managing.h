#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"
#include "core/platform/split_dns_texts.h"

namespace pelorin {

// The content of one per-domain resolver entry and whom it belongs to.
struct ResolverFile {
  // Whose entry it is: an internal connection's profile, or the
  // direct-to-internet list.
  class Owner {
   public:
    static Owner profile(const UUID& id) { return Owner(id); }
    static Owner directList() { return Owner(std::nullopt); }

    bool isDirectList() const { return !profileID_; }
    const std::optional<UUID>& profileID() const { return profileID_; }

    void hashInto(Hasher& hasher) const { hasher.add(profileID_); }
    friend bool operator==(const Owner&, const Owner&) = default;

   private:
    explicit Owner(std::optional<UUID> profileID) : profileID_(profileID) {}
    std::optional<UUID> profileID_;
  };

  DomainName domain;
  std::vector<IPv4Address> nameservers;
  Owner owner = Owner::directList();

  friend bool operator==(const ResolverFile&, const ResolverFile&) = default;
};

// One wanted per-domain DNS entry: the domain's names go to its own servers.
// `link` names the interface that carries the entry where the back end sets
// DNS per link.
struct SplitDNSEntry {
  DomainName domain;
  std::vector<IPv4Address> nameservers;
  ResolverFile::Owner owner = ResolverFile::Owner::directList();
  std::optional<std::string> link;

  void hashInto(Hasher& hasher) const {
    hasher.add(std::hash<DomainName>{}(domain)).add(nameservers).add(owner).add(link);
  }
  friend bool operator==(const SplitDNSEntry&, const SplitDNSEntry&) = default;
};

// How a domain's entry stands now: written by this system (with its owner
// when the entry names one, and its servers), not there, or someone else's.
struct SplitDNSState {
  enum class Kind : unsigned char { ours, absent, foreign };

  Kind kind = Kind::absent;
  std::optional<ResolverFile::Owner> owner;  // `ours` only
  std::vector<IPv4Address> nameservers;      // `ours` only

  static SplitDNSState ours(std::optional<ResolverFile::Owner> owner,
                            std::vector<IPv4Address> nameservers) {
    return {Kind::ours, std::move(owner), std::move(nameservers)};
  }
  static SplitDNSState absent() { return {}; }
  static SplitDNSState foreign() { return {Kind::foreign, std::nullopt, {}}; }

  void hashInto(Hasher& hasher) const { hasher.add(kind).add(owner).add(nameservers); }
  friend bool operator==(const SplitDNSState&, const SplitDNSState&) = default;
};

// Per-domain DNS of internal connections and the direct list. The engine
// reads `texts` and `unavailableReason` first, prepares only when it has
// entries and no reason, never writes over a foreign entry, and removes the
// listed entries it no longer wants.
class SplitDNSManaging {
 public:
  virtual ~SplitDNSManaging() = default;

  // Readies the back end before entries are applied.
  virtual void prepare() = 0;
  virtual SplitDNSState state(const DomainName& domain) = 0;
  // Writes the entry; none on success, else why it failed.
  virtual std::optional<std::string> apply(const SplitDNSEntry& entry) = 0;
  virtual void remove(const DomainName& domain) = 0;
  // The domains whose entries this system wrote.
  virtual std::vector<DomainName> entries() = 0;
  // Where the domain's entry lives, for log lines.
  virtual std::string location(const DomainName& domain) = 0;
  // Whether the state already shows the entry as wanted; changes nothing.
  virtual bool isApplied(const SplitDNSEntry& entry, const SplitDNSState& state) = 0;
  // Why split DNS cannot work here; none when it can.
  virtual std::optional<std::string> unavailableReason() = 0;
  virtual SplitDNSTexts texts() = 0;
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
  explicit HeldDNSReadings(SplitDNSManaging& backEnd) : backEnd_(backEnd) {
    backEnd_.holdReadingsForPass(true);
  }
  ~HeldDNSReadings() { backEnd_.holdReadingsForPass(false); }
  HeldDNSReadings(const HeldDNSReadings&) = delete;
  HeldDNSReadings& operator=(const HeldDNSReadings&) = delete;

 private:
  SplitDNSManaging& backEnd_;
};

// Holds the back end's cache flushes (`holdCacheFlushes`) while it lives:
// the DNS changes of one step of the engine are flushed once, after what
// the step answers.
class HeldDNSCacheFlushes {
 public:
  explicit HeldDNSCacheFlushes(SplitDNSManaging& backEnd) : backEnd_(backEnd) {
    backEnd_.holdCacheFlushes(true);
  }
  ~HeldDNSCacheFlushes() { backEnd_.holdCacheFlushes(false); }
  HeldDNSCacheFlushes(const HeldDNSCacheFlushes&) = delete;
  HeldDNSCacheFlushes& operator=(const HeldDNSCacheFlushes&) = delete;

 private:
  SplitDNSManaging& backEnd_;
};

}  // namespace pelorin
