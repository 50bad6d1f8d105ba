/*
 * Builds the catalogue an interface needs to draw its forms: the checks, recovery actions,
 * overrides, field limits, starting values and countries, with their texts. The build step walks
 * the enums and reads limits and defaults from the configuration records, so most of the content
 * follows those types instead of being repeated here. The rest converts the reply and its parts to
 * JSON and back. The two directions are written by hand, so a key added or renamed in one must be
 * changed in the other as well.
 */
#include "agent/protocol/catalog_reply.h"

#include "agent/protocol/log_records.h"
#include "core/base/enum_names.h"
#include "core/config/check_kind.h"
#include "core/config/check_override.h"
#include "core/config/exit_profile.h"
#include "core/config/internal_profile.h"
#include "core/config/recovery_action.h"
#include "core/config/watchdog_settings.h"
#include "core/json/json_writer.h"
#include "core/text/country_info.h"

namespace pelorin {

namespace {

// The port bounds and the exit's MTU and keepalive bounds are the ones the
// profile checks apply (core/validation).
constexpr std::int64_t kMinPort = 1;
// The highest number a 16-bit port field can hold; port 0 is outside the range.
constexpr std::int64_t kMaxPort = 65535;
constexpr std::int64_t kMinMTU = 1000;
constexpr std::int64_t kMaxMTU = 1500;
constexpr std::int64_t kMinKeepalive = 0;
constexpr std::int64_t kMaxKeepalive = 600;

// Copies a fixed array of choices into a vector, the form in which a CatalogRange carries them.
template <std::size_t N>
std::vector<std::int64_t> listOf(const std::array<std::int64_t, N>& values) {
  return {values.begin(), values.end()};
}

// Describes one check. Titles and failure texts depend on the profile kind, so they are asked for
// once per kind the check applies to; the action text depends on the check alone and is stored
// once.
CatalogCheck catalogCheck(CheckKind kind, const PlatformTexts& texts) {
  CatalogCheck check;
  check.id = std::string(nameOf(kind));
  const bool internal = applies(kind, ProfileKind::internal);
  const bool exit = applies(kind, ProfileKind::exit);
  // The last branch does not test exit: it takes for granted that a check applies to at least one
  // profile kind. A check for both gives "both", one for internal profiles only gives "internal".
  check.scope = internal && exit ? "both" : internal ? "internal" : "exit";
  check.canDisable = canBeSwitchedOff(kind);
  check.defaultEnabled = defaultSwitch(kind);
  check.action = platformActionText(kind);
  // Without this condition a text would be sent for a profile kind that never runs the check. The
  // field otherwise stays empty, and fromJSON() accepts its absence.
  if (internal) {
    check.internalText = CatalogCheckText{texts.checkTitle(kind, ProfileKind::internal),
                                          texts.checkFailureText(kind, ProfileKind::internal)};
  }
  if (exit) {
    check.exitText = CatalogCheckText{texts.checkTitle(kind, ProfileKind::exit),
                                      texts.checkFailureText(kind, ProfileKind::exit)};
  }
  return check;
}

// Maps a field name to its bounds, default and, for the two periods, a list of choices. The names
// are keys of the reply, so renaming one changes what a client must look up.
std::map<std::string, CatalogRange> fieldRanges() {
  // Default-constructed records supply the default values, so a changed default in one of these
  // types reaches the catalogue without an edit here.
  const WatchdogSettings watchdog;
  const InternalProfile profile;
  const ExitProfile exit;
  return {
      {"periodSeconds",
       {WatchdogSettings::kMinPeriodSeconds, WatchdogSettings::kMaxPeriodSeconds,
        watchdog.periodSeconds, listOf(WatchdogSettings::periodChoices)}},
      {"pingPeriodSeconds",
       {WatchdogSettings::kMinPingPeriodSeconds, WatchdogSettings::kMaxPingPeriodSeconds,
        watchdog.pingPeriodSeconds, listOf(WatchdogSettings::pingPeriodChoices)}},
      {"port", {kMinPort, kMaxPort, profile.port, std::nullopt}},
      {"tcpProbePort", {kMinPort, kMaxPort, profile.tcpProbePort, std::nullopt}},
      {"endpointPort", {kMinPort, kMaxPort, exit.endpointPort, std::nullopt}},
      {"mtu", {kMinMTU, kMaxMTU, exit.mtu, std::nullopt}},
      {"keepalive", {kMinKeepalive, kMaxKeepalive, exit.persistentKeepalive, std::nullopt}},
      {"logLimit", {LogLimit::kMin, LogLimit::kMax, LogLimit::kDefault, std::nullopt}},
  };
}

// Collects the values a new form starts with. The exit values come from ExitProfile::makeNew(),
// not from a default-constructed profile as in fieldRanges().
CatalogDefaults newFormDefaults() {
  const ExitProfile exit = ExitProfile::makeNew();
  const WatchdogSettings watchdog;
  CatalogDefaults result;
  result.tunnelAddress = exit.tunnelAddress;
  for (const std::string& server : exit.dnsServers) {
    // The separator goes in before a server once the text has content, so servers a and b give "a,
    // b", a single one stands alone, and an empty list leaves the text empty.
    if (!result.dnsText.empty()) result.dnsText += ", ";
    result.dnsText += server;
  }
  result.sshUser = "root";
  // Stored as the enum's name, the same form as the id of a recovery action in the reply, so the
  // two can be matched.
  result.recoveryAction = std::string(nameOf(watchdog.recoveryAction));
  result.showPing = watchdog.showPing;
  return result;
}

}  // namespace

// Gathers the whole reply in one pass; the lists keep the order in which allCases() and
// sortedList() deliver their items. It does not assign version, so the value sent is the one a new
// CatalogReply starts with.
CatalogReply CatalogReply::build(const PlatformTexts& texts, const std::string& platformName) {
  CatalogReply reply;
  reply.platform = platformName;
  for (CheckKind kind : allCases<CheckKind>()) reply.checks.push_back(catalogCheck(kind, texts));
  for (RecoveryAction action : allCases<RecoveryAction>()) {
    // The default mark is tied to soft here, while newFormDefaults() takes its action from
    // WatchdogSettings. A change of the default action has to touch both, or the list and the form
    // would disagree.
    reply.recoveryActions.push_back({std::string(nameOf(action)), title(action),
                                     platformDetails(action), action == RecoveryAction::soft});
  }
  for (CheckOverride value : allCases<CheckOverride>()) {
    reply.overrides.push_back({std::string(nameOf(value)), title(value)});
  }
  reply.limits = fieldRanges();
  reply.defaults = newFormDefaults();
  // Code and name are moved out of the entry, so it must not be read again after the push.
  for (auto& [code, name] : CountryInfo::sortedList()) {
    reply.countries.push_back({std::move(code), std::move(name)});
  }
  return reply;
}

JSONValue CatalogCheckText::toJSON(JSONDates) const {
  return JSONValue{{"failure", failure}, {"title", title}};
}

CatalogCheckText CatalogCheckText::fromJSON(const JSONReader& reader) {
  CatalogCheckText text;
  text.title = reader.require<std::string>("title");
  text.failure = reader.require<std::string>("failure");
  return text;
}

// The two texts are added after the fixed keys because a check may lack one of them. Their keys
// are "internal" and "exit", shorter than the field names.
JSONValue CatalogCheck::toJSON(JSONDates dates) const {
  JSONValue object{{"action", action},
                   {"canDisable", canDisable},
                   {"defaultEnabled", defaultEnabled},
                   {"id", id},
                   {"scope", scope}};
  setIfPresent(object, "internal", internalText, dates);
  setIfPresent(object, "exit", exitText, dates);
  return object;
}

// The fixed keys are required and a missing one fails the whole decode; the two texts may be
// absent, as they are for a check of a single profile kind.
CatalogCheck CatalogCheck::fromJSON(const JSONReader& reader) {
  CatalogCheck check;
  check.id = reader.require<std::string>("id");
  check.scope = reader.require<std::string>("scope");
  check.canDisable = reader.require<bool>("canDisable");
  check.defaultEnabled = reader.require<bool>("defaultEnabled");
  check.action = reader.require<std::string>("action");
  check.internalText = reader.optional<CatalogCheckText>("internal");
  check.exitText = reader.optional<CatalogCheckText>("exit");
  return check;
}

JSONValue CatalogRecoveryAction::toJSON(JSONDates) const {
  return JSONValue{{"details", details}, {"id", id}, {"isDefault", isDefault}, {"title", title}};
}

CatalogRecoveryAction CatalogRecoveryAction::fromJSON(const JSONReader& reader) {
  CatalogRecoveryAction action;
  action.id = reader.require<std::string>("id");
  action.title = reader.require<std::string>("title");
  action.details = reader.require<std::string>("details");
  action.isDefault = reader.require<bool>("isDefault");
  return action;
}

JSONValue CatalogOverride::toJSON(JSONDates) const {
  return JSONValue{{"id", id}, {"title", title}};
}

CatalogOverride CatalogOverride::fromJSON(const JSONReader& reader) {
  CatalogOverride value;
  value.id = reader.require<std::string>("id");
  value.title = reader.require<std::string>("title");
  return value;
}

// The field is called defaultValue because default is a reserved word in C++; the key is plain
// "default". Ranges without choices, such as the ports, have none to write.
JSONValue CatalogRange::toJSON(JSONDates dates) const {
  JSONValue object{{"default", defaultValue}, {"max", max}, {"min", min}};
  setIfPresent(object, "choices", choices, dates);
  return object;
}

// Takes the numbers as they come: it does not check that min is below max or that the default lies
// between them.
CatalogRange CatalogRange::fromJSON(const JSONReader& reader) {
  CatalogRange range;
  range.min = reader.require<std::int64_t>("min");
  range.max = reader.require<std::int64_t>("max");
  range.defaultValue = reader.require<std::int64_t>("default");
  range.choices = reader.optional<std::vector<std::int64_t>>("choices");
  return range;
}

JSONValue CatalogDefaults::toJSON(JSONDates) const {
  return JSONValue{{"dnsText", dnsText},
                   {"recoveryAction", recoveryAction},
                   {"showPing", showPing},
                   {"sshUser", sshUser},
                   {"tunnelAddress", tunnelAddress}};
}

CatalogDefaults CatalogDefaults::fromJSON(const JSONReader& reader) {
  CatalogDefaults result;
  result.tunnelAddress = reader.require<std::string>("tunnelAddress");
  result.dnsText = reader.require<std::string>("dnsText");
  result.sshUser = reader.require<std::string>("sshUser");
  result.recoveryAction = reader.require<std::string>("recoveryAction");
  result.showPing = reader.require<bool>("showPing");
  return result;
}

JSONValue CatalogCountry::toJSON(JSONDates) const {
  return JSONValue{{"code", code}, {"name", name}};
}

CatalogCountry CatalogCountry::fromJSON(const JSONReader& reader) {
  CatalogCountry country;
  country.code = reader.require<std::string>("code");
  country.name = reader.require<std::string>("name");
  return country;
}

// Passes the date form on to the nested records, though the ones written in full here hold no
// dates and ignore it.
JSONValue CatalogReply::toJSON(JSONDates dates) const {
  return JSONValue{{"checks", encodeJSON(checks, dates)},
                   {"countries", encodeJSON(countries, dates)},
                   {"defaults", defaults.toJSON(dates)},
                   {"limits", encodeJSON(limits, dates)},
                   {"overrides", encodeJSON(overrides, dates)},
                   {"platform", platform},
                   {"recoveryActions", encodeJSON(recoveryActions, dates)},
                   {"version", version}};
}

// Reads back what toJSON() writes. All eight keys are required, so a reply lacking even one list
// is rejected rather than read as empty.
CatalogReply CatalogReply::fromJSON(const JSONReader& reader) {
  CatalogReply reply;
  reply.version = reader.require<std::int64_t>("version");
  reply.platform = reader.require<std::string>("platform");
  reply.checks = reader.require<std::vector<CatalogCheck>>("checks");
  reply.recoveryActions = reader.require<std::vector<CatalogRecoveryAction>>("recoveryActions");
  reply.overrides = reader.require<std::vector<CatalogOverride>>("overrides");
  // The limits are an object keyed by field name, not a list, so they are read entry by entry into
  // a map.
  reply.limits = reader.required("limits").mapByText<CatalogRange>();
  reply.defaults = reader.require<CatalogDefaults>("defaults");
  reply.countries = reader.require<std::vector<CatalogCountry>>("countries");
  return reply;
}

}  // namespace pelorin
