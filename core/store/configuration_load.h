#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/config/pelorin_configuration.h"

namespace pelorin {

// The outcome of loading the stored configuration.
struct ConfigurationLoad {
  // The file was read and decoded (watchdog periods already clamped).
  struct Loaded {
    PelorinConfiguration configuration;
    friend bool operator==(const Loaded&, const Loaded&) = default;
  };
  // The file exists but could not be read or decoded. `backup` is where a
  // damaged file now lies; none when it could not be set aside, or when the
  // file could not be read this time and was left alone (it then still lies
  // at its path and is not overwritten). `reason` is a line for the user.
  struct Recovered {
    std::optional<std::string> backup;
    std::string reason;
    friend bool operator==(const Recovered&, const Recovered&) = default;
  };
  // There was no file.
  struct Fresh {
    friend bool operator==(const Fresh&, const Fresh&) = default;
  };

  std::variant<Loaded, Recovered, Fresh> outcome;

  static ConfigurationLoad loaded(PelorinConfiguration configuration) {
    return {Loaded{std::move(configuration)}};
  }
  static ConfigurationLoad recovered(std::optional<std::string> backup, std::string reason) {
    return {Recovered{std::move(backup), std::move(reason)}};
  }
  static ConfigurationLoad fresh() { return {Fresh{}}; }

  const Loaded* asLoaded() const { return std::get_if<Loaded>(&outcome); }
  const Recovered* asRecovered() const { return std::get_if<Recovered>(&outcome); }
  bool isFresh() const { return std::holds_alternative<Fresh>(outcome); }

  friend bool operator==(const ConfigurationLoad&, const ConfigurationLoad&) = default;
};

// Where the agent keeps the user's configuration.
class ConfigurationStoring {
 public:
  virtual ~ConfigurationStoring() = default;
  // Never fails.
  virtual ConfigurationLoad load() = 0;
  // Throws an error whose text is for the user; the stored file then stays
  // as it was.
  virtual void save(const PelorinConfiguration& configuration) = 0;
};

}  // namespace pelorin
