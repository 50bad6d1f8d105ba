#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/forti_client_backend.h"

namespace pelorin {

// The FortiGate client backend over openfortivpn. Immutable after
// construction and shareable; every operation is const and keeps no state.
class OpenFortiVPNBackend final : public FortiClientBackend {
 public:
  // Answers whether the installed pppd needs openfortivpn's accept-remote
  // option; none when that is not known.
  using AcceptRemoteProbe = std::function<std::optional<bool>()>;

  // `executable` is the program launched (the product's openfortivpn),
  // `caFile` the PEM bundle the gateway certificate is checked against, the
  // probe may be empty (always none), and `explainsPPP` makes explainExit
  // word pppd's exit messages. Starts, reads and checks nothing.
  OpenFortiVPNBackend(std::string executable, std::string caFile,
                      AcceptRemoteProbe pppdAcceptRemote, bool explainsPPP);

  std::string processName() const override;
  std::optional<std::string> makeConfiguration(const InternalProfile& profile,
                                               const std::string& password) const override;
  LaunchRequest launchRequest(const InternalProfile& profile, const std::string& password,
                              IPv4Address gateway) const override;
  std::unique_ptr<FortiOutputParsing> makeOutputParser() const override;
  std::string explainExit(const std::string& errorText) const override;

  // The gateway host as the command line carries it (and as
  // makeConfiguration checks it): none when it may not be passed.
  static std::optional<std::string> checkedHost(const std::string& host);

 private:
  std::optional<bool> askAcceptRemote() const;

  std::string executable_;
  std::string caFile_;
  AcceptRemoteProbe pppdAcceptRemote_;
  bool explainsPPP_;
};

}  // namespace pelorin
