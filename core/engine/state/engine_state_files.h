#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/civil_time.h"
#include "core/base/time_point.h"
#include "core/config/secrets_bundle.h"
#include "core/engine/state/helper_state.h"
#include "core/platform/file_storing.h"
#include "core/store/damaged_file.h"
#include "core/text/app_language.h"

namespace pelorin {

// The engine's three files in its state directory:
// - state.json: the HelperState, 0600;
// - secrets: the SecretsBundle, 0600;
// - language: "ru" or "en" without a line end, 0644.
// state.json and secrets are compact JSON with the keys of every object
// sorted, "/" written as "\/" and dates in seconds since 1970. Every write
// replaces its file atomically.
//
// A missing, unreadable or malformed state.json or language file is simply
// not used; the next write replaces it. The secrets file follows the rule of
// GuardedDocumentFile: a damaged one (read and not secrets, or no regular
// file) is set aside under "secrets.broken-YYYYMMDD-HHMMSS" (local time)
// before anything is written; one the system did not hand over (too many
// open files, an I/O error, no permission) stays where it is, and no write
// replaces it while the engine runs without it.
//
// No lock: the engine calls it from its queue only.
class EngineStateFiles {
 public:
  static constexpr std::uint32_t kPrivateFileMode = 0600;
  static constexpr std::uint32_t kLanguageFileMode = 0644;
  static constexpr std::uint64_t kMaxFileBytes = kMaxStoredDocumentBytes;
  static constexpr std::uint64_t kMaxLanguageFileBytes = 4096;

  using Clock = std::function<TimePoint()>;

  // How reading the secrets went.
  struct SecretsRead {
    std::optional<SecretsBundle> secrets;  // none when there was no file or it did not read
    // Only for a damaged file: why it did not read, and where it now lies
    // (none when it could not be set aside and still lies in place).
    std::optional<std::string> damage;
    std::optional<std::string> setAsidePath;
    // Only for a file the system did not hand over: why. It stays in place.
    std::optional<std::string> unreadable;
  };

  EngineStateFiles(std::shared_ptr<FileStoring> files, std::string directory, Clock clock,
                   TimeZone zone = TimeZone::local());

  std::string statePath() const { return directory_ + "/state.json"; }
  std::string secretsPath() const { return directory_ + "/secrets"; }
  std::string languagePath() const { return directory_ + "/language"; }

  // The files' texts, and their records (throw JSONSyntaxError or JSONDecodeError).
  static std::string encodeState(const HelperState& state);
  static HelperState decodeState(std::string_view text);
  static std::string encodeSecrets(const SecretsBundle& secrets);
  static SecretsBundle decodeSecrets(std::string_view text);

  // The stored state; none when the file is missing, unreadable or malformed.
  std::optional<HelperState> readState();
  // Whether the state was written.
  bool writeState(const HelperState& state);

  // The stored secrets; a damaged file is set aside at once.
  SecretsRead readSecrets();
  // Writes the secrets unless the file in the way is unreadable, damaged and
  // cannot be set aside, or readable while the last read left it in place.
  // None when written; otherwise why not, for the user.
  std::optional<std::string> writeSecrets(const SecretsBundle& secrets);

  // The language the file names after trimming white space and line ends:
  // exactly "ru" or "en"; none for anything else or no file.
  std::optional<AppLanguage> readLanguage();
  bool writeLanguage(AppLanguage language);

 private:
  std::shared_ptr<FileStoring> files_;
  std::string directory_;
  GuardedDocumentFile secretsFile_;
};

}  // namespace pelorin
