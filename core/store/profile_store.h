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
#include "core/store/damaged_file.h"

namespace pelorin {

// A save the store refused; the text is for the user.
class ProfileStoreError : public std::runtime_error {
 public:
  explicit ProfileStoreError(const std::string& text) : std::runtime_error(text) {}
};

// The user's configuration in profiles.json: pretty-printed JSON with sorted
// keys, "/" unescaped and dates in seconds since 2001; folder 0700, file 0600.
//
// Loading never fails. Only a missing file is `fresh`. A damaged file (read
// and not decoded, or no regular file at the path) is moved (or else copied)
// to "<path>.broken-YYYYMMDD-HHMMSS" (local time) and reported as
// `recovered` with its backup. A file that could not be read this time
// (permissions, too many open files, an I/O error, longer than
// kMaxFileBytes) is left where it is and reported as `recovered` without a
// backup, as is a damaged file that could not be set aside.
//
// `save`, whether the store loaded or not, writes only over a missing file,
// a readable one, or a damaged one it has just set aside. It refuses an
// unreadable file, a damaged file it cannot set aside, and a readable file
// while the caller runs without it (the last load left the file in place).
// Every failure is a ProfileStoreError that names the file in the user's
// language.
//
// The store has no lock: its caller serialises the calls.
class ProfileStore : public ConfigurationStoring {
 public:
  static constexpr std::uint32_t kFolderMode = 0700;
  static constexpr std::uint32_t kFileMode = 0600;
  static constexpr std::uint64_t kMaxFileBytes = kMaxStoredDocumentBytes;

  using Clock = std::function<TimePoint()>;

  ProfileStore(std::string path, std::shared_ptr<FileStoring> files, Clock clock = now,
               TimeZone zone = TimeZone::local());

  // $XDG_CONFIG_HOME/pelorin/profiles.json when the variable holds an
  // absolute path, else <home>/.config/pelorin/profiles.json; no other
  // normalisation.
  static std::string defaultPath(const std::map<std::string, std::string>& environment,
                                 const std::string& home);

  // The file's text of a configuration, and the configuration of a text
  // (throws JSONSyntaxError or JSONDecodeError).
  static std::string encode(const PelorinConfiguration& configuration);
  static PelorinConfiguration decode(std::string_view text);

  const std::string& path() const { return file_.path(); }

  ConfigurationLoad load() override;
  void save(const PelorinConfiguration& configuration) override;

 private:
  std::shared_ptr<FileStoring> files_;
  GuardedDocumentFile file_;
};

}  // namespace pelorin
