#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/config/internal_profile.h"
#include "core/net/ipv4_address.h"
#include "core/platform/forti_output.h"
#include "core/platform/launch_request.h"

namespace pelorin {

// The engine's only view of the FortiGate client program (openfortivpn).
// Immutable and shareable; every operation is read-only.
class FortiClientBackend {
 public:
  virtual ~FortiClientBackend() = default;

  // The client program's process name ("openfortivpn").
  virtual std::string processName() const = 0;
  // The text of the first check the profile or password fails against what
  // the client program can take, or none when all pass.
  virtual std::optional<std::string> makeConfiguration(const InternalProfile& profile,
                                                       const std::string& password) const = 0;
  // How to launch the client for the profile through the gateway address.
  virtual LaunchRequest launchRequest(const InternalProfile& profile, const std::string& password,
                                      IPv4Address gateway) const = 0;
  // A fresh output parser for one launch, owned by the caller alone.
  virtual std::unique_ptr<FortiOutputParsing> makeOutputParser() const = 0;
  // The client's error line worded for the user.
  virtual std::string explainExit(const std::string& errorText) const = 0;
};

}  // namespace pelorin
