#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/uuid.h"
#include "core/config/gateway_pause.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"
#include "core/json/json_reader.h"
#include "core/json/json_value.h"
#include "core/protocol/case_coding.h"
#include "core/protocol/secrets_change.h"

namespace pelorin {

// What a client may ask the daemon. One request travels in each request
// frame.
//
// JSON: a case object keyed by the case name ("hello", "setEnabled"...);
// unlabelled payload values under "_0" and "_1", optional ones left out when
// absent and read as absent when missing or null; every other payload value
// required.
struct HelperRequest {
  // Opens the conversation with the client's version and interface language.
  struct Hello {
    static constexpr std::string_view kName = "hello";
    std::string clientVersion;
    std::optional<std::string> language;  // "ru" or "en"; anything else changes nothing

    JSONValue toJSON(JSONDates dates) const;
    static Hello fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(clientVersion).add(language); }
    friend bool operator==(const Hello&, const Hello&) = default;
  };
  // The daemon's latest published state.
  struct Snapshot : EmptyCase<Snapshot> {
    static constexpr std::string_view kName = "snapshot";
  };
  // Run this configuration.
  struct ApplyConfiguration {
    static constexpr std::string_view kName = "applyConfiguration";
    PelorinConfiguration configuration;

    JSONValue toJSON(JSONDates dates) const;
    static ApplyConfiguration fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(configuration); }
    friend bool operator==(const ApplyConfiguration&, const ApplyConfiguration&) = default;
  };
  // A configuration with all secrets, as settings sync received them.
  struct StageRemote {
    static constexpr std::string_view kName = "stageRemote";
    PelorinConfiguration configuration;
    SecretsBundle secrets;

    JSONValue toJSON(JSONDates dates) const;
    static StageRemote fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(configuration).add(secrets); }
    friend bool operator==(const StageRemote&, const StageRemote&) = default;
  };
  // Changes of stored passwords and keys.
  struct UpdateSecrets {
    static constexpr std::string_view kName = "updateSecrets";
    std::vector<SecretsChange> changes;

    JSONValue toJSON(JSONDates dates) const;
    static UpdateSecrets fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(changes); }
    friend bool operator==(const UpdateSecrets&, const UpdateSecrets&) = default;
  };
  // Configuration and secrets replaced wholesale (settings import).
  struct ReplaceAll {
    static constexpr std::string_view kName = "replaceAll";
    PelorinConfiguration configuration;
    SecretsBundle secrets;

    JSONValue toJSON(JSONDates dates) const;
    static ReplaceAll fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(configuration).add(secrets); }
    friend bool operator==(const ReplaceAll&, const ReplaceAll&) = default;
  };
  // Turns one connection on or off.
  struct SetEnabled {
    static constexpr std::string_view kName = "setEnabled";
    UUID id;
    bool enabled = false;

    JSONValue toJSON(JSONDates dates) const;
    static SetEnabled fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(id).add(enabled); }
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
  };
  // Pauses a one-device-per-login gateway connection, or ends the pause.
  struct Pause {
    static constexpr std::string_view kName = "pause";
    UUID id;
    std::optional<GatewayPause> pause;  // none: the pause ends

    JSONValue toJSON(JSONDates dates) const;
    static Pause fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(id).add(pause); }
    friend bool operator==(const Pause&, const Pause&) = default;
  };
  // Turns every connection off.
  struct DisableAll : EmptyCase<DisableAll> {
    static constexpr std::string_view kName = "disableAll";
  };
  // Runs the route probe of one connection.
  struct Probe {
    static constexpr std::string_view kName = "probe";
    UUID id;

    JSONValue toJSON(JSONDates dates) const;
    static Probe fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(id); }
    friend bool operator==(const Probe&, const Probe&) = default;
  };
  // Deletes the rotated copies of a connection's log, or of the watchdog log.
  struct ClearLogs {
    static constexpr std::string_view kName = "clearLogs";
    std::optional<UUID> id;  // none: the watchdog log

    JSONValue toJSON(JSONDates dates) const;
    static ClearLogs fromJSON(const JSONReader& payload);
    void hashInto(Hasher& hasher) const { hasher.add(id); }
    friend bool operator==(const ClearLogs&, const ClearLogs&) = default;
  };
  // Stops the timers and puts the system's network back before removal.
  struct PrepareUninstall : EmptyCase<PrepareUninstall> {
    static constexpr std::string_view kName = "prepareUninstall";
  };

  using Case =
      std::variant<Hello, Snapshot, ApplyConfiguration, StageRemote, UpdateSecrets, ReplaceAll,
                   SetEnabled, Pause, DisableAll, Probe, ClearLogs, PrepareUninstall>;
  Case value;

  // The case name, as in JSON.
  std::string_view name() const { return CaseCoding::nameOf(value); }
  template <typename C>
  const C* as() const {
    return std::get_if<C>(&value);
  }
  // `hello` and `snapshot`: answered at once, also while the service stops.
  bool isAnsweredAtOnce() const { return as<Hello>() || as<Snapshot>(); }

  JSONValue toJSON(JSONDates dates) const;
  static HelperRequest fromJSON(const JSONReader& reader);

  void hashInto(Hasher& hasher) const { CaseCoding::hashVariant(hasher, value); }
  friend bool operator==(const HelperRequest&, const HelperRequest&) = default;
};

}  // namespace pelorin
