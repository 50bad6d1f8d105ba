#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin {

// The nine texts with which a per-domain DNS back end words the engine's
// check results and log lines, so that they name the right thing for it
// (resolver files, systemd-resolved links...).
struct SplitDNSTexts {
  std::string appliedArrow;     // between a domain and its servers in the applied line
  std::string foreignPrefix;    // before the names of foreign entries
  std::string foreignAction;    // action when foreign entries were left alone
  std::string rewrittenPrefix;  // before the names of entries missing or holding other servers
  std::string rewrittenAction;  // action after such entries were written again
  std::string okLabel;          // before the number of entries found in order
  std::string directRewrittenPrefix;  // before the direct-list entries missing or changed
  std::string directAction;      // action after the route and the direct-list entries came back
  std::string routesOnlyAction;  // action of a recovery that restored routes only

  // The fixed set of the resolver-file back end, in Russian; its three
  // action texts are shown through the text table.
  static const SplitDNSTexts& resolverFiles();
  bool isResolverFiles() const { return *this == resolverFiles(); }

  // The report lines. With the resolver-file set each is one whole sentence
  // of the text table; with any other set it is composed from the set's own
  // texts, which its back end already gave in the user's language.
  std::string appliedReport(std::string_view domain, std::string_view servers) const;
  std::string foreignReport(std::string_view names) const;
  std::string rewrittenReport(std::string_view names) const;
  std::string okCountText(std::int64_t count) const;
  std::string routesOnlyAttemptText(std::int64_t attempt) const;

  friend bool operator==(const SplitDNSTexts&, const SplitDNSTexts&) = default;
};

}  // namespace pelorin
