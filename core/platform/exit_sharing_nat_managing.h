#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/net/ipv4_address.h"
#include "core/platform/stand_in_service.h"
#include "core/text/l10n.h"

namespace pelorin {

// Lets devices the computer serves (virtual machines, a shared connection)
// use a running exit: address translation from their networks into the
// exit's tunnel.
class ExitSharingNATManaging {
 public:
  virtual ~ExitSharingNATManaging() = default;

  // The exit session passes its tunnel interface and the tunnel's MTU minus
  // 40; a failure text or none.
  virtual std::optional<std::string> enable(const std::string& interface,
                                            std::optional<std::int64_t> maximumSegmentSize) = 0;
  virtual void disable() = 0;
  // The addresses of the interfaces whose traffic the translation serves.
  virtual std::vector<IPv4Address> sharedInterfaces() = 0;
};

// Shares nothing (the Linux choice): enabling answers that sharing is not
// supported here, so no log line claims a translation that does not exist.
class NoExitSharingNAT final : public ExitSharingNATManaging, public StandInService {
 public:
  std::optional<std::string> enable(const std::string&, std::optional<std::int64_t>) override {
    return standInText();
  }
  // "общий доступ к выходу здесь не поддерживается".
  std::string standInText() const override {
    return tr("общий доступ к выходу здесь не поддерживается");
  }
  void disable() override {}
  std::vector<IPv4Address> sharedInterfaces() override { return {}; }
};

}  // namespace pelorin
