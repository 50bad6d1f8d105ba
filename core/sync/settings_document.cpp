/*
 * Turns the settings and their secrets into one JSON file and back. Reading goes in stages: the
 * header decides whether the file is ours and of a known version, the body is decoded as it
 * stands, and then it is normalised and checked as a whole. A stage that fails ends the reading
 * with an error value whose message is ready to show, so a caller gets either a complete document
 * or none. Passwords and private keys sit inside the entries in the file, but in memory they are
 * kept apart and found by the connection's id.
 */
#include "core/sync/settings_document.h"

#include <charconv>
#include <limits>
#include <map>

#include "core/base/byte_order_mark.h"
#include "core/base/iso8601.h"
#include "core/base/text_joining.h"
#include "core/json/describe_decoding_error.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/json/json_writer.h"
#include "core/text/l10n.h"
#include "core/validation/configuration_validator.h"

namespace pelorin {

namespace {

// Limits the message only: the error itself keeps all the lines.
constexpr std::size_t kShownProblemLines = 8;

// A double in its shortest form that reads back the same: 2.5, 1e+20.
std::string shortestNumberText(double value) {
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // the buffer has room to spare.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return std::to_string(value);
  // `to_chars` writes no terminating zero, so the text is cut at the returned end.
  return std::string(buffer, end);
}

// The first look at a file: "format" when it is a text, and "version" as an
// integer, or as it should be shown when it is something else.
struct SettingsHeader {
  std::optional<std::string> format;
  std::optional<std::int64_t> version;
  std::optional<std::string> versionText;
};

// Does not fail on an odd value: a field of the wrong type leaves its member empty, and `parse`
// decides what that means. At most one of `version` and `versionText` is set; a version that is
// absent, null or a boolean sets neither.
SettingsHeader readSettingsHeader(const JSONValue& root) {
  SettingsHeader header;
  if (auto format = root.find("format"); format != root.end() && format->is_string())
    header.format = format->get<std::string>();
  auto version = root.find("version");
  if (version == root.end()) return header;
  if (version->is_number_integer()) {
    // An unsigned number above the signed maximum of 9223372036854775807 would change its value in
    // the cast, so it is kept only as text: 10000000000000000000 is shown as 1e+19 and refused.
    if (version->is_number_unsigned() &&
        version->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      header.versionText = shortestNumberText(version->get<double>());
    } else {
      header.version = version->get<std::int64_t>();
    }
  } else if (version->is_string()) {
    header.versionText = "«" + version->get<std::string>() + "»";
  } else if (version->is_number_float()) {
    // A fraction fills only the text, so 2.5 is refused as it was written and not cut down to 2.
    header.versionText = shortestNumberText(version->get<double>());
  }
  return header;
}

// The password goes out through the reference, because it belongs to the secrets and not to the
// profile. Each `get` names the value that stands in for a missing field.
InternalProfile readProfileEntry(const JSONReader& entry, std::string& password) {
  entry.expectObject();
  InternalProfile profile;
  profile.id = entry.get<UUID>("id", UUID::random());
  profile.name = entry.get<std::string>("name", "");
  profile.host = entry.get<std::string>("host", "");
  profile.port = entry.get<std::int64_t>("port", 443);
  profile.username = entry.get<std::string>("username", "");
  password = entry.get<std::string>("password", "");
  profile.realm = entry.get<std::string>("realm", "");
  profile.trustedCertificates = entry.get<std::vector<std::string>>("trustedCertificates", {});
  std::optional<std::string> legacy = entry.optional<std::string>("peerFingerprint");
  // The older single field counts only when the list is empty, so a file that holds both keeps its
  // list.
  if (profile.trustedCertificates.empty() && legacy)
    profile.trustedCertificates = InternalProfile::fingerprints(*legacy);
  profile.addresses = entry.get<std::vector<std::string>>("addresses", {});
  profile.domains = entry.get<std::vector<std::string>>("domains", {});
  profile.dnsServer = entry.get<std::string>("dnsServer", "");
  profile.checkOverrides = entry.get<CheckOverrides>("checkOverrides", {});
  profile.tcpProbeAddress = entry.get<std::string>("tcpProbeAddress", "");
  profile.tcpProbePort = entry.get<std::int64_t>("tcpProbePort", 3389);
  profile.viaExit = entry.get<bool>("viaExit", false);
  profile.singleDevice = entry.get<bool>("singleDevice", false);
  return profile;
}

// Works as `readProfileEntry` does, with both keys going out through the reference.
ExitProfile readExitEntry(const JSONReader& entry, ExitSecrets& keys) {
  entry.expectObject();
  ExitProfile exit;
  exit.id = entry.get<UUID>("id", UUID::random());
  exit.name = entry.get<std::string>("name", "");
  exit.countryCode = entry.get<std::string>("countryCode", "");
  exit.endpointHost = entry.get<std::string>("endpointHost", "");
  exit.endpointPort = entry.get<std::int64_t>("endpointPort", 51820);
  exit.serverPublicKey = entry.get<std::string>("serverPublicKey", "");
  keys.privateKey = entry.get<std::string>("privateKey", "");
  keys.presharedKey = entry.get<std::string>("presharedKey", "");
  exit.tunnelAddress = entry.get<std::string>("tunnelAddress", "");
  exit.dnsServers = entry.get<std::vector<std::string>>("dnsServers", {});
  exit.mtu = entry.get<std::int64_t>("mtu", 1420);
  exit.persistentKeepalive = entry.get<std::int64_t>("persistentKeepalive", 25);
  exit.checkOverrides = entry.get<CheckOverrides>("checkOverrides", {});
  exit.mask = entry.get<bool>("mask", true);
  // Stays empty when the file does not say, which keeps "not stated" apart from false; `mask`
  // above has a definite default instead.
  exit.vpsMask = entry.optional<bool>("vpsMask");
  return exit;
}

// The direct-to-internet choices that a file carries inside "directList",
// beside the flat list: each optional, written as the sync document's direct
// record writes them.
struct DirectChoices {
  std::map<std::string, std::string> comments;
  std::vector<OwnDirectSet> ownSets;
  std::vector<std::string> enabledCatalogSets;
};

DirectChoices readDirectChoices(const JSONReader& reader) {
  reader.expectObject();
  DirectChoices choices;
  // A missing member leaves the map empty, which is also how `directListJSON` writes an empty one:
  // by leaving it out.
  if (auto comments = reader.member("comments"))
    choices.comments = comments->mapByText<std::string>();
  choices.ownSets = reader.get<std::vector<OwnDirectSet>>("ownSets", {});
  choices.enabledCatalogSets = reader.get<std::vector<std::string>>("enabledCatalogSets", {});
  return choices;
}

// The file's "directList": the flat list, then the choices that are not
// empty.
JSONValue directListJSON(const PelorinConfiguration& configuration) {
  // The choices are added to the flat list's own object, so both halves share one set of names and
  // "comments", "ownSets" and "enabledCatalogSets" are taken.
  JSONValue object = configuration.directList.toJSON(JSONDates::iso8601);
  const DirectSettings& direct = configuration.direct;
  if (!direct.comments.empty())
    object["comments"] = encodeJSON(direct.comments, JSONDates::iso8601);
  if (!direct.ownSets.empty()) object["ownSets"] = encodeJSON(direct.ownSets, JSONDates::iso8601);
  if (!direct.enabledCatalogSets.empty())
    object["enabledCatalogSets"] = encodeJSON(direct.enabledCatalogSets, JSONDates::iso8601);
  return object;
}

// The body of a file as it stands, before normalisation and checks.
struct SettingsBody {
  std::vector<std::pair<InternalProfile, std::string>> profiles;
  std::vector<std::pair<ExitProfile, ExitSecrets>> exits;
  DirectList directList;
  DirectChoices directChoices;
  std::optional<WatchdogSettings> watchdog;
  bool tearDownOnQuit = false;
  std::optional<TimePoint> exportedAt;
};

// Lets decoding errors out as exceptions, which `parse` turns into a malformed-file error. One bad
// entry therefore ends the whole reading, and no part of the body is used.
SettingsBody readSettingsBody(const JSONValue& root) {
  JSONReader reader(root, JSONDates::iso8601);
  SettingsBody body;
  if (auto profiles = reader.member("profiles")) {
    profiles->forEachElement([&](const JSONReader& entry) {
      std::string password;
      InternalProfile profile = readProfileEntry(entry, password);
      body.profiles.emplace_back(std::move(profile), std::move(password));
    });
  }
  if (auto exits = reader.member("exits")) {
    exits->forEachElement([&](const JSONReader& entry) {
      ExitSecrets keys;
      ExitProfile exit = readExitEntry(entry, keys);
      body.exits.emplace_back(std::move(exit), std::move(keys));
    });
  }
  if (auto directList = reader.member("directList")) {
    // The same object is read twice, once for the flat list and once for the choices beside it.
    body.directList = directList->decode<DirectList>();
    body.directChoices = readDirectChoices(*directList);
  }
  // Left empty when absent, so that the default is filled in at one place, in `parse`.
  body.watchdog = reader.optional<WatchdogSettings>("watchdog");
  body.tearDownOnQuit = reader.get<bool>("tearDownOnQuit", false);
  // A time that is no whole-second internet date-time reads as absent.
  if (auto exportedAt = root.find("exportedAt");
      exportedAt != root.end() && exportedAt->is_string()) {
    // Taken from the raw value and not through the reader, so an odd date does not make the file
    // malformed.
    body.exportedAt = parseInternetDateTime(exportedAt->get<std::string>());
  }
  return body;
}

// Joins a profile with its password, found by id, the reverse of the split that `readProfileEntry`
// makes. A new field has to be added on both sides to survive an export and import.
JSONValue profileEntry(const InternalProfile& profile, const SecretsBundle& secrets) {
  JSONValue entry = profile.toJSON(JSONDates::iso8601);
  // Set on top of what `toJSON` gave, so both flags are stated in the file even when they are
  // false.
  entry["viaExit"] = profile.viaExit;
  entry["singleDevice"] = profile.singleDevice;
  auto stored = secrets.internals.find(profile.id);
  // A profile with no stored password is written with an empty one, which
  // `connectionsMissingSecrets` treats the same as none after reading.
  entry["password"] = stored == secrets.internals.end() ? "" : stored->second.password;
  return entry;
}

JSONValue exitEntry(const ExitProfile& exit, const SecretsBundle& secrets) {
  JSONValue entry = exit.toJSON(JSONDates::iso8601);
  entry["mask"] = exit.mask;
  auto stored = secrets.exits.find(exit.id);
  entry["privateKey"] = stored == secrets.exits.end() ? "" : stored->second.privateKey;
  entry["presharedKey"] = stored == secrets.exits.end() ? "" : stored->second.presharedKey;
  return entry;
}

}  // namespace

// An empty version means that the file gave none that can be shown, and the message then says
// there is no version number.
SettingsDocumentError SettingsDocumentError::unsupportedVersion(
    std::optional<std::string> version) {
  SettingsDocumentError error;
  error.kind = Kind::unsupportedVersion;
  error.version = std::move(version);
  return error;
}

SettingsDocumentError SettingsDocumentError::malformed(std::string text) {
  SettingsDocumentError error;
  error.kind = Kind::malformed;
  error.text = std::move(text);
  return error;
}

SettingsDocumentError SettingsDocumentError::invalid(std::vector<std::string> lines) {
  SettingsDocumentError error;
  error.kind = Kind::invalid;
  error.lines = std::move(lines);
  return error;
}

// For the kinds whose message needs no further detail; the others have their own makers, which
// fill the field that `message` reads.
SettingsDocumentError SettingsDocumentError::of(Kind kind) {
  SettingsDocumentError error;
  error.kind = kind;
  return error;
}

std::string SettingsDocumentError::message() const {
  switch (kind) {
    case Kind::unsupportedVersion:
      if (!version) return tr("В файле нет номера версии.");
      return tr("Версия файла %@ не поддерживается. Пелорин читает версии %@–%@.", *version,
                std::to_string(SettingsDocument::kOldestVersion),
                std::to_string(SettingsDocument::kVersion));
    case Kind::malformed:
      return tr("Файл повреждён: %@.", text);
    case Kind::invalid: {
      std::string shown;
      // With 11 lines the first 8 are shown, one per row, and the tail below counts the other 3.
      for (std::size_t i = 0; i < lines.size() && i < kShownProblemLines; ++i) {
        if (i > 0) shown += "\n";
        shown += "• " + lines[i];
      }
      std::string more;
      if (lines.size() > kShownProblemLines)
        more = tr("\n…и ещё %@", std::to_string(lines.size() - kShownProblemLines));
      return tr("В файле ошибки, настройки не заменены:\n%@%@", shown, more);
    }
    case Kind::notJSON:
      return tr("Файл повреждён: это не JSON-объект.");
    case Kind::wrongFormat:
      return tr("Это не файл настроек Пелорина: нет поля «format»: «%@».",
                std::string(SettingsDocument::kFormat));
    case Kind::icloudSyncFile:
      return tr(
          "Это файл синхронизации. Он подхватывается сам, когда на вкладке «Настройки» "
          "включена синхронизация.");
  }
  // Reached only if `kind` holds a value outside the enumeration. The switch has no default, so a
  // compiler can warn about a new kind that was not given a message.
  return tr("файл не разобран");
}

// Writes the configuration as it stands, without normalising or checking it; that is done when a
// file is read. Profiles and exits keep their order.
std::string SettingsDocument::encode() const {
  JSONValue profileEntries = JSONValue::array();
  for (const InternalProfile& profile : configuration.profiles)
    profileEntries.push_back(profileEntry(profile, secrets));
  JSONValue exitEntries = JSONValue::array();
  for (const ExitProfile& exit : configuration.exits)
    exitEntries.push_back(exitEntry(exit, secrets));
  JSONValue body{{"format", std::string(kFormat)},
                 {"version", kVersion},
                 {"profiles", std::move(profileEntries)},
                 {"exits", std::move(exitEntries)},
                 {"directList", directListJSON(configuration)},
                 {"watchdog", configuration.watchdog.toJSON(JSONDates::iso8601)},
                 {"tearDownOnQuit", configuration.tearDownOnQuit}};
  // Left out when unset, and reads back as unset.
  if (exportedAt) body["exportedAt"] = iso8601Text(*exportedAt);
  return writePrettyJSON(body);
}

std::variant<SettingsDocument, SettingsDocumentError> SettingsDocument::parse(
    std::string_view bytes) {
  using Kind = SettingsDocumentError::Kind;
  JSONValue root;
  try {
    // A byte order mark is not part of JSON, so it is taken off before parsing.
    root = parseJSON(withoutByteOrderMark(bytes), JSONLimits{});
  } catch (const JSONSyntaxError&) {
    return SettingsDocumentError::of(Kind::notJSON);
  }
  if (!root.is_object()) return SettingsDocumentError::of(Kind::notJSON);

  // The format is judged before the version, so that a foreign file is called foreign and not a
  // file of an unsupported version.
  SettingsHeader header = readSettingsHeader(root);
  if (!header.format) return SettingsDocumentError::of(Kind::wrongFormat);
  // Our own sync file gets a separate answer, because it is not imported by hand and the user
  // should be told how it is picked up.
  if (*header.format == "pelorin-sync") return SettingsDocumentError::of(Kind::icloudSyncFile);
  if (*header.format != kFormat) return SettingsDocumentError::of(Kind::wrongFormat);
  if (!header.version) return SettingsDocumentError::unsupportedVersion(header.versionText);
  // Both ends are accepted. A negative number or zero comes this far as an integer and is named in
  // the message like any other.
  if (*header.version < kOldestVersion || *header.version > kVersion)
    return SettingsDocumentError::unsupportedVersion(std::to_string(*header.version));

  SettingsBody body;
  try {
    body = readSettingsBody(root);
  } catch (const std::exception& error) {
    return SettingsDocumentError::malformed(describeDecodingError(error));
  }

  SettingsDocument document;
  PelorinConfiguration& configuration = document.configuration;
  for (auto& [profile, password] : body.profiles) {
    configuration.profiles.push_back(ConfigurationValidator::normalizedProfile(profile));
    // Filed under the id as it was read, while the list holds the normalised profile, so
    // normalising must not change the id. If two entries carry the same id, the later password
    // replaces the earlier one.
    document.secrets.internals[profile.id] = InternalSecrets{password};
  }
  for (auto& [exit, keys] : body.exits) {
    configuration.exits.push_back(ConfigurationValidator::normalizedExit(exit));
    document.secrets.exits[exit.id] = keys;
  }
  // Only the flat list is normalised here; the own sets and catalog choices below are moved in as
  // they were read.
  configuration.directList.addresses =
      ConfigurationValidator::normalizedAddresses(body.directList.addresses);
  configuration.directList.domains =
      ConfigurationValidator::normalizedDomains(body.directList.domains);
  // A file of an older writer has no choices: its flat list goes into the
  // own set "Мои записи" once the client takes it.
  configuration.direct.comments = std::move(body.directChoices.comments);
  configuration.direct.ownSets = std::move(body.directChoices.ownSets);
  configuration.direct.enabledCatalogSets = std::move(body.directChoices.enabledCatalogSets);
  // The limits are applied to the file's values and the defaults alike, so the configuration holds
  // only clamped settings.
  configuration.watchdog = body.watchdog.value_or(WatchdogSettings{}).clamped();
  configuration.tearDownOnQuit = body.tearDownOnQuit;
  document.exportedAt = body.exportedAt;

  // A file may carry connections without their password or private key
  // (sync brings exits without keys and profiles without passwords, and
  // export writes what it has): they are read and named, not refused.
  std::vector<std::string> lines;
  // Runs on the normalised values, so a flaw that normalising has removed is not reported. The
  // problems are gathered first, to name them together and not one per attempt.
  for (const auto& problem : ConfigurationValidator::problems(configuration, document.secrets,
                                                              /*allowMissingExitKeys=*/true,
                                                              /*allowMissingPasswords=*/true)) {
    lines.push_back(problem.text());
  }
  // A single problem refuses the whole file, and the half-built document is dropped with it.
  if (!lines.empty()) return SettingsDocumentError::invalid(std::move(lines));
  return document;
}

// Zero connections and exits are still stated, while the part about direct entries is left out
// when there are none.
std::string SettingsDocument::summary() const {
  const auto counted = [](std::int64_t count, std::string_view one, std::string_view few,
                          std::string_view many) {
    return std::to_string(count) + " " + L10n::plural(count, one, few, many);
  };
  std::vector<std::string> parts;
  const auto profiles = static_cast<std::int64_t>(configuration.profiles.size());
  const auto exits = static_cast<std::int64_t>(configuration.exits.size());
  parts.push_back(counted(profiles, "подключение", "подключения", "подключений"));
  parts.push_back(counted(exits, "выход", "выхода", "выходов"));
  std::size_t listed =
      configuration.directList.addresses.size() + configuration.directList.domains.size();
  // The flat list and the own sets are added up: 3 addresses, 2 domains and an own set of 4
  // entries give 9. Enabled catalog sets are not counted.
  for (const OwnDirectSet& set : configuration.direct.ownSets) listed += set.entries.size();
  const auto entries = static_cast<std::int64_t>(listed);
  if (entries > 0) {
    parts.push_back(tr("%@ %@ «Прямо в интернет»", std::to_string(entries),
                       L10n::plural(entries, "запись", "записи", "записей")));
  }
  return joinText(parts, ", ");
}

// A secret that is absent and one that is empty count alike, since an export writes the first as
// the second. Titles come in file order, profiles before exits, and a missing preshared key is not
// reported.
std::vector<std::string> SettingsDocument::connectionsMissingSecrets() const {
  std::vector<std::string> titles;
  for (const InternalProfile& profile : configuration.profiles) {
    auto stored = secrets.internals.find(profile.id);
    if (stored == secrets.internals.end() || stored->second.password.empty())
      titles.push_back(ConfigurationValidator::profileTitle(profile));
  }
  for (const ExitProfile& exit : configuration.exits) {
    auto stored = secrets.exits.find(exit.id);
    if (stored == secrets.exits.end() || stored->second.privateKey.empty())
      titles.push_back(ConfigurationValidator::exitTitle(exit));
  }
  return titles;
}

// Empty when nothing is missing, so a caller can show the note just when there is one. It
// complements `parse`, which lets such connections through.
std::optional<std::string> SettingsDocument::missingSecretsNote() const {
  std::vector<std::string> titles = connectionsMissingSecrets();
  if (titles.empty()) return std::nullopt;
  for (std::string& title : titles) title = "«" + title + "»";
  return tr("Без пароля или закрытого ключа, введите их после импорта: %@", joinText(titles, ", "));
}

}  // namespace pelorin
