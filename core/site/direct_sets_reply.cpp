/*
 * Turns the configuration and the refresh status into one flat reply for the interface, and
 * carries that reply to and from JSON. build copies what it needs out of the cached catalogue, the
 * enabled list and the own sets, so the result holds no references to its inputs. catalogSetInfo
 * describes a single catalogue set, while the effective totals come from the composed direct list.
 * toJSON and fromJSON must agree on every key, since reading requires all but the three optional
 * ones.
 */
#include "core/site/direct_sets_reply.h"

#include <algorithm>
#include <cmath>

#include "core/base/text_trimming.h"
#include "core/drafts/direct_entry_text.h"
#include "core/net/ipv4_network.h"
#include "core/text/country_info.h"
#include "core/text/l10n.h"
#include "core/validation/direct_list_composer.h"

namespace pelorin {

namespace {

// There is no default label, so compilers that check switches can point out a kind added later.
// idle leaves the switch and shares the final return.
const char* statusName(DirectSetCatalogStatus::Kind kind) {
  switch (kind) {
    case DirectSetCatalogStatus::Kind::ok:
      return "ok";
    case DirectSetCatalogStatus::Kind::failed:
      return "failed";
    case DirectSetCatalogStatus::Kind::checking:
      return "checking";
    case DirectSetCatalogStatus::Kind::idle:
      break;
  }
  return "idle";
}

JSONValue entriesJSON(const std::vector<DirectSetsReply::Entry>& entries) {
  JSONValue list = JSONValue::array();
  for (const auto& entry : entries)
    list.push_back(JSONValue{{"value", entry.value}, {"comment", entry.comment}});
  return list;
}

}  // namespace

DirectSetsReply::CatalogSetInfo DirectSetsReply::catalogSetInfo(const CatalogSet& set,
                                                                const DirectSettings& direct) {
  const bool english = L10n::language() == AppLanguage::en;
  CatalogSetInfo info;
  info.id = set.id;
  info.title = set.localizedName(english);
  info.summary = set.localizedDescription(english);
  for (const DirectEntry& entry : set.entries) {
    if (IPv4Network::parse(trimText(entry.value, Trim::spacesAndTabs))) ++info.networks;
    info.entries.push_back({entry.value, entry.comment});
  }
  // Whatever did not parse as a network counts as a domain, even a malformed one, so both counts
  // add up to the number of entries: 4 entries with 2 networks leave 2 domains.
  info.domains = static_cast<std::int64_t>(set.entries.size()) - info.networks;
  // Drops the fraction towards zero, so 1700000000.9 becomes 1700000000. The range has to be
  // checked before the cast, since converting a double that does not fit std::int64_t is
  // undefined. NaN fails both comparisons and gives 0 as well.
  const double seconds = std::trunc(secondsSince1970(set.updatedAt));
  info.updatedAt = seconds > -9.2e18 && seconds < 9.2e18 ? static_cast<std::int64_t>(seconds) : 0;
  info.enabled = std::find(direct.enabledCatalogSets.begin(), direct.enabledCatalogSets.end(),
                           set.id) != direct.enabledCatalogSets.end();
  return info;
}

DirectSetsReply DirectSetsReply::build(const PelorinConfiguration& configuration,
                                       const DirectSetCatalogStatus* status,
                                       std::string_view localeCountry, std::optional<bool> saved,
                                       std::optional<std::string> problem) {
  const DirectSettings& direct = configuration.direct;
  DirectSetsReply reply;
  reply.catalogAvailable = status != nullptr;
  // Without a status the reply keeps its default "idle". The message is copied only for a failure,
  // so text left in another kind of status does not reach the interface.
  if (status) {
    reply.status = statusName(status->kind);
    if (status->kind == DirectSetCatalogStatus::Kind::failed) reply.message = status->message;
  }
  reply.country = direct.catalog ? direct.catalog->country : std::string(localeCountry);
  // A code without a known name is shown as itself, so "ZZ" stays "ZZ"; an empty country leaves
  // the name empty.
  if (!reply.country.empty())
    reply.countryName = CountryInfo::name(reply.country).value_or(reply.country);

  const DirectList effective = DirectListComposer::compose(configuration);
  reply.effectiveNetworks = static_cast<std::int64_t>(effective.addresses.size());
  reply.effectiveDomains = static_cast<std::int64_t>(effective.domains.size());

  // The IDs are gathered for the search below. With no cached catalogue this stays empty, and
  // every enabled set is then reported as missing.
  std::vector<std::string> catalogIDs;
  if (direct.catalog) {
    for (const CatalogSet& set : direct.catalog->sets) {
      reply.catalog.push_back(catalogSetInfo(set, direct));
      catalogIDs.push_back(set.id);
    }
  }
  // Keeps the order of the enabled list and does not remove repeats: an ID listed twice and absent
  // from the catalogue appears twice.
  for (const std::string& id : direct.enabledCatalogSets)
    if (std::find(catalogIDs.begin(), catalogIDs.end(), id) == catalogIDs.end())
      reply.missing.push_back(id);
  // Switched-off own sets are listed too, because the user still edits them; the enabled flag
  // tells them apart.
  for (const OwnDirectSet& set : direct.ownSets) {
    reply.own.push_back({set.id.text(), set.name, set.enabled,
                         static_cast<std::int64_t>(set.entries.size()),
                         DirectEntryText::format(set.entries)});
  }
  reply.saved = saved;
  reply.problem = std::move(problem);
  return reply;
}

JSONValue DirectSetsReply::toJSON() const {
  JSONValue catalogJSON = JSONValue::array();
  for (const CatalogSetInfo& info : catalog) {
    catalogJSON.push_back(JSONValue{{"id", info.id},
                                    {"title", info.title},
                                    {"summary", info.summary},
                                    {"networks", info.networks},
                                    {"domains", info.domains},
                                    {"updatedAt", info.updatedAt},
                                    {"enabled", info.enabled},
                                    {"entries", entriesJSON(info.entries)}});
  }
  JSONValue ownJSON = JSONValue::array();
  for (const OwnSetInfo& info : own) {
    ownJSON.push_back(JSONValue{{"id", info.id},
                                {"name", info.name},
                                {"enabled", info.enabled},
                                {"count", info.count},
                                {"text", info.text}});
  }
  JSONValue value{{"catalogAvailable", catalogAvailable},
                  {"country", country},
                  {"countryName", countryName},
                  {"status", status},
                  {"catalog", std::move(catalogJSON)},
                  {"missing", missing},
                  {"own", std::move(ownJSON)},
                  {"effectiveNetworks", effectiveNetworks},
                  {"effectiveDomains", effectiveDomains}};
  if (message) value["message"] = *message;
  // Tests whether a value is present, not whether it is true: a saved of false is still written.
  if (saved) value["saved"] = *saved;
  if (problem) value["problem"] = *problem;
  return value;
}

// Rebuilds a reply equal to the one toJSON wrote. A missing required key throws, so no half-filled
// reply is returned.
DirectSetsReply DirectSetsReply::fromJSON(const JSONReader& reader) {
  const auto entriesOf = [](const JSONReader& list) {
    std::vector<Entry> entries;
    list.forEachElement([&](const JSONReader& entry) {
      entries.push_back(
          {entry.require<std::string>("value"), entry.require<std::string>("comment")});
    });
    return entries;
  };
  DirectSetsReply reply;
  reply.catalogAvailable = reader.require<bool>("catalogAvailable");
  reply.country = reader.require<std::string>("country");
  reply.countryName = reader.require<std::string>("countryName");
  reply.status = reader.require<std::string>("status");
  reply.message = reader.optional<std::string>("message");
  reader.required("catalog").forEachElement([&](const JSONReader& set) {
    // The values are matched to CatalogSetInfo by position. networks, domains and updatedAt share
    // one type, so swapping two of them would still compile; keep this order in step with the
    // struct.
    reply.catalog.push_back(
        {set.require<std::string>("id"), set.require<std::string>("title"),
         set.require<std::string>("summary"), set.require<std::int64_t>("networks"),
         set.require<std::int64_t>("domains"), set.require<std::int64_t>("updatedAt"),
         set.require<bool>("enabled"), entriesOf(set.required("entries"))});
  });
  reply.missing = reader.require<std::vector<std::string>>("missing");
  reader.required("own").forEachElement([&](const JSONReader& set) {
    reply.own.push_back({set.require<std::string>("id"), set.require<std::string>("name"),
                         set.require<bool>("enabled"), set.require<std::int64_t>("count"),
                         set.require<std::string>("text")});
  });
  reply.effectiveNetworks = reader.require<std::int64_t>("effectiveNetworks");
  reply.effectiveDomains = reader.require<std::int64_t>("effectiveDomains");
  // An absent key leaves the optional empty, which keeps "no save was attempted" apart from a save
  // that failed.
  reply.saved = reader.optional<bool>("saved");
  reply.problem = reader.optional<std::string>("problem");
  return reply;
}

}  // namespace pelorin
