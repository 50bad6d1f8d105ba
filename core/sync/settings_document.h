#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/hasher.h"
#include "core/base/time_point.h"
#include "core/config/pelorin_configuration.h"
#include "core/config/secrets_bundle.h"

namespace pelorin {

// Why a settings file is not read. `message` is the user's text in the
// current language.
struct SettingsDocumentError {
  enum class Kind : std::uint8_t {
    unsupportedVersion,  // `version`: the version as shown, none when the file has none
    malformed,           // `text`: the decoding problem
    invalid,             // `lines`: one per problem of the configuration
    notJSON,             // the text is not a JSON object
    wrongFormat,         // no "format" or another one
    icloudSyncFile,      // the file is a sync document
  };

  Kind kind = Kind::notJSON;
  std::optional<std::string> version;
  std::string text;
  std::vector<std::string> lines;

  static SettingsDocumentError unsupportedVersion(std::optional<std::string> version);
  static SettingsDocumentError malformed(std::string text);
  static SettingsDocumentError invalid(std::vector<std::string> lines);
  static SettingsDocumentError of(Kind kind);

  std::string message() const;

  void hashInto(Hasher& hasher) const { hasher.add(kind).add(version).add(text).add(lines); }
  friend bool operator==(const SettingsDocumentError&, const SettingsDocumentError&) = default;
};

// What a settings file holds: every connection with its password or keys,
// the direct-to-internet record (the flat list, and the comments, own sets
// and catalogue choices beside it), the watchdog settings and the tear-down
// choice. This
// is the only place that writes or reads the file's text (format
// "pelorin-settings", versions 1 and 2, written as 2).
struct SettingsDocument {
  static constexpr std::string_view kFormat = "pelorin-settings";
  static constexpr std::int64_t kVersion = 2;
  static constexpr std::int64_t kOldestVersion = 1;

  PelorinConfiguration configuration;
  SecretsBundle secrets;
  std::optional<TimePoint> exportedAt;

  // The file's bytes: sorted keys, pretty-printed, "/" unescaped, dates as
  // whole-second UTC internet date-times.
  std::string encode() const;

  // Reads a file's bytes. The configuration is normalised, its direct
  // choices are the file's (none in a file of an older writer), it has no
  // cached catalogue and an empty sync book, and it passes the validator with the
  // allowance sync has: a connection without a password or private key is
  // read (see `connectionsMissingSecrets`), so that every exported file
  // reads back.
  static std::variant<SettingsDocument, SettingsDocumentError> parse(std::string_view bytes);

  // The preview line: "3 подключения, 1 выход, 12 записей «Прямо в интернет»",
  // the entries of the flat list and of the own sets counted together.
  std::string summary() const;

  // The titles of the connections whose password (internal) or private key
  // (exit) the file does not hold, in file order.
  std::vector<std::string> connectionsMissingSecrets() const;
  // One line naming them for the import preview, none when there are none.
  std::optional<std::string> missingSecretsNote() const;

  void hashInto(Hasher& hasher) const { hasher.add(configuration).add(secrets).add(exportedAt); }
  friend bool operator==(const SettingsDocument&, const SettingsDocument&) = default;
};

}  // namespace pelorin
