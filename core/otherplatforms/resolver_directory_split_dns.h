#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/dns_managing.h"
#include "core/platform/file_storing.h"

namespace pelorin {

// Per-domain DNS for hosts whose resolver reads one file per domain from a
// resolver directory (by default /etc/resolver). Each file is named by its
// domain in lower case and starts with the ownership header, so that files
// this system wrote are told apart from anyone else's:
//
//   # Managed by Pelorin (profile 0F1E...11). Do not edit: rewritten by pelorin-helper.
//   nameserver 10.0.0.53
//   search_order 1
//   timeout 2
//
// It keeps no state: the files are the state, read afresh by every call.
// It scopes no exit: there the exit's servers go into each network
// service's own settings, through the services' DNS it is given.
class ResolverDirectorySplitDNS final : public DNSManaging {
 public:
  // What reading one resolver file gives.
  struct Parsed {
    bool isOurs = false;
    std::optional<ResolverFile::Owner> owner;  // ours only, and only when the header names one
    std::vector<IPv4Address> nameservers;

    friend bool operator==(const Parsed&, const Parsed&) = default;
  };

  static constexpr std::uint32_t kFileMode = 0644;
  static constexpr std::uint32_t kDirectoryMode = 0755;
  // A resolver file is a few lines; anything longer is read as absent.
  static constexpr std::uint64_t kMaxFileBytes = 65536;

  // `services` sets the exit's servers on each network service.
  ResolverDirectorySplitDNS(std::shared_ptr<FileStoring> files, std::string directory,
                            std::shared_ptr<ServiceDNSServers> services = nullptr);

  // The file's text: header, one line per server, "search_order 1",
  // "timeout 2", each ended by a line feed.
  static std::string render(const ResolverFile& file);
  static Parsed parse(std::string_view text);

  DNSReport set(const DNSPlan& plan, const DNSSetOptions& options = {}) override;
  std::vector<DomainName> entries() override;
  std::string location(const DomainName& domain) override;
  std::optional<std::string> unavailableReason() override;
  SplitDNSTexts texts() override;
  bool scopesExit() const override { return false; }
  std::optional<std::string> exitScopeUnavailableReason() override { return std::nullopt; }
  bool exitScopeApplied() override { return false; }
  ServiceDNSServers* serviceDNS() override { return services_.get(); }

  // The per-domain steps `set` takes, one file each (see setDNSEntries).
  void prepare();
  SplitDNSState state(const DomainName& domain);
  std::optional<std::string> apply(const SplitDNSEntry& entry);
  void remove(const DomainName& domain);
  bool isApplied(const SplitDNSEntry& entry, const SplitDNSState& state);

 private:
  std::string pathOf(std::string_view name) const;

  std::shared_ptr<FileStoring> files_;
  std::string directory_;
  std::shared_ptr<ServiceDNSServers> services_;
};

}  // namespace pelorin
