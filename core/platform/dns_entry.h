#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/net/domain_name.h"
#include "core/net/ipv4_address.h"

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

}  // namespace pelorin
