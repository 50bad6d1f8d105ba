#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/config/pelorin_configuration.h"
#include "core/platform/file_storing.h"
#include "core/store/configuration_load.h"

namespace pelorin {

// A save the store refused; the text is for the user.
class ProfileStoreError : public std::runtime_error {
 public:
  explicit ProfileStoreError(const std::string& text) : std::runtime_error(text) {}
};

// The user's configuration in profiles.json: pretty-printed JSON with sorted
// keys, "/" unescaped and dates in seconds since 2001; folder 0700, file 0600.
//
// Loading never fails. Only a missing file is `fresh`. A file that exists
// but cannot be read or decoded is moved (or else copied) to
// "<path>.broken-YYYYMMDD-HHMMSS" (local time) and reported as `recovered`.
// When it cannot be set aside it stays where it is, and `save` refuses to
// write over it until it is gone, readable or set aside.
//
// The store has no lock: its caller serialises the calls.
class ProfileStore : public ConfigurationStoring {
 public:
  static constexpr std::uint32_t kFolderMode = 0700;
  static constexpr std::uint32_t kFileMode = 0600;

  using Clock = std::function<TimePoint()>;

  ProfileStore(std::string path, std::shared_ptr<FileStoring> files, Clock clock = now,
               TimeZone zone = TimeZone::local());

  // $XDG_CONFIG_HOME/pelorin/profiles.json when the variable holds an
  // absolute path, else <home>/.config/pelorin/profiles.json; no other
  // normalisation.
  static std::string defaultPath(const std::map<std::string, std::string>& environment, const std::string& home);

  // The file's text of a configuration, and the configuration of a text
  // (throws JSONSyntaxError or JSONDecodeError).
  static std::string encode(const PelorinConfiguration& configuration);
  static PelorinConfiguration decode(std::string_view text);

  const std::string& path() const { return path_; }

  ConfigurationLoad load() override;
  void save(const PelorinConfiguration& configuration) override;

 private:
  std::optional<std::string> setAside();

  std::string path_;
  std::shared_ptr<FileStoring> files_;
  Clock clock_;
  TimeZone zone_;
  bool keepsDamagedFile_ = false;  // the last load could not set a damaged file aside
};

}  // namespace pelorin
