/*
 * Turns the notes of a link's IPv6 addresses and routes into JSON and back, merges two notes of
 * one link, and words what became of each entry. Reading is strict: the helpers at the top check
 * each address, number and word and report a bad one through the reader. Addresses and
 * destinations are stored in canonical text, which lets the merge recognise an entry by comparing
 * strings. Deadlines travel as whole seconds, and optional members are left out when unset.
 */
#include "core/platform/ipv6_link_set_up.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string_view>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/net/ipv6_address_text.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The only flags accepted on reading; any other word fails the whole document, so a flag newly
// noted elsewhere must be added here too.
constexpr std::array<std::string_view, 6> kAddressFlags = {
    "home", "mngtmpaddr", "nodad", "optimistic", "noprefixroute", "autojoin"};
constexpr std::array<std::string_view, 3> kPreferences = {"low", "medium", "high"};
constexpr std::int64_t kLargestKernelNumber = 4294967295;  // tables, metrics, MTUs: 32 bits

// Returns the canonical form rather than the text read, so two spellings of one address compare
// equal later. The dereference at the end relies on failCorrupted not returning.
std::string checkedAddress(const JSONReader& reader) {
  const std::string text = reader.string();
  const std::optional<std::string> address = canonicalIPv6Address(text);
  if (!address) reader.failCorrupted(tr("«%@» — не адрес IPv6", text));
  return *address;
}

// Both bounds are included: with 0 and 128, a prefix length of 128 passes and 129 fails.
std::int64_t checkedNumber(const JSONReader& reader, std::int64_t lowest, std::int64_t highest) {
  const std::int64_t value = reader.integer();
  if (value < lowest || value > highest) {
    reader.failCorrupted(tr("Число вне %@…%@: %@", std::to_string(lowest), std::to_string(highest),
                            std::to_string(value)));
  }
  return value;
}

// The match is exact, including case, and the accepted word is returned unchanged.
template <std::size_t N>
std::string checkedWord(const JSONReader& reader, const std::array<std::string_view, N>& words) {
  std::string word = reader.string();
  if (std::find(words.begin(), words.end(), word) == words.end())
    reader.failCorrupted(tr("Неизвестное слово «%@»", word));
  return word;
}

// Deadlines are whole seconds since 1970, whatever the document's dates.
JSONValue wholeSeconds(TimePoint time) {
  // Rounding down means a written deadline is never later than the real one: 1000.9 becomes 1000.
  return static_cast<std::int64_t>(std::floor(secondsSince1970(time)));
}

// A missing member means no deadline, while one that is present must be a whole number of at least
// 0; a negative one is refused.
std::optional<TimePoint> optionalTime(const JSONReader& reader, std::string_view key) {
  const std::optional<JSONReader> member = reader.member(key);
  if (!member) return std::nullopt;
  return fromSecondsSince1970(static_cast<double>(checkedNumber(*member, 0, INT64_MAX)));
}

// Keeps the order of `into` and appends at its end. The search also sees entries appended in this
// same call, so repeats within `from` are added once. The cost is the product of both lengths,
// which suits short lists.
template <typename T, typename Same>
void addMissing(std::vector<T>& into, const std::vector<T>& from, Same same) {
  for (const T& candidate : from) {
    const bool held = std::any_of(into.begin(), into.end(),
                                  [&](const T& noted) { return same(noted, candidate); });
    if (!held) into.push_back(candidate);
  }
}

}  // namespace

std::string IPv6KeptAddress::description() const {
  return address + "/" + std::to_string(prefixLength);
}

// Address and prefix length are always written, because fromJSON requires both. `dates` reaches
// only the flags; the deadlines ignore it.
JSONValue IPv6KeptAddress::toJSON(JSONDates dates) const {
  JSONValue result = JSONValue::object();
  result["address"] = address;
  result["prefixLength"] = prefixLength;
  if (validUntil) result["validUntil"] = wholeSeconds(*validUntil);
  if (preferredUntil) result["preferredUntil"] = wholeSeconds(*preferredUntil);
  if (!flags.empty()) result["flags"] = encodeJSONContainer(flags, dates);
  return result;
}

IPv6KeptAddress IPv6KeptAddress::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  IPv6KeptAddress kept;
  kept.address = checkedAddress(reader.required("address"));
  kept.prefixLength = checkedNumber(reader.required("prefixLength"), 0, 128);
  kept.validUntil = optionalTime(reader, "validUntil");
  kept.preferredUntil = optionalTime(reader, "preferredUntil");
  // Flags keep the order of the document, and missing flags leave the list empty.
  if (std::optional<JSONReader> flags = reader.member("flags")) {
    flags->forEachElement(
        [&](const JSONReader& flag) { kept.flags.push_back(checkedWord(flag, kAddressFlags)); });
  }
  return kept;
}

std::string IPv6KeptRoute::description() const {
  std::string text = destination;
  if (gateway) text += " via " + *gateway;
  // Table 254 is the default, the main table, and goes unsaid. The metric is never named, so
  // routes that differ only in metric read the same here.
  if (table != 254) text += " table " + std::to_string(table);
  return text;
}

// The date style is unnamed because nothing here uses it: the only time, expiresAt, is written as
// whole seconds.
JSONValue IPv6KeptRoute::toJSON(JSONDates) const {
  JSONValue result = JSONValue::object();
  result["destination"] = destination;
  if (gateway) result["gateway"] = *gateway;
  result["table"] = table;
  result["metric"] = metric;
  result["protocol"] = protocol;
  if (preference) result["preference"] = *preference;
  if (source) result["source"] = *source;
  if (mtu) result["mtu"] = *mtu;
  // Written only when true; fromJSON reads a missing member as false, so both values survive a
  // round trip.
  if (onLink) result["onLink"] = true;
  if (expiresAt) result["expiresAt"] = wholeSeconds(*expiresAt);
  return result;
}

IPv6KeptRoute IPv6KeptRoute::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  IPv6KeptRoute kept;
  // The member's own reader is kept so that a bad destination is reported on it and not on the
  // whole route.
  const JSONReader destination = reader.required("destination");
  const std::string text = destination.string();
  const std::optional<std::string> canonical = canonicalIPv6Destination(text);
  if (!canonical) destination.failCorrupted(tr("«%@» — не сеть IPv6", text));
  kept.destination = *canonical;
  if (std::optional<JSONReader> gateway = reader.member("gateway"))
    kept.gateway = checkedAddress(*gateway);
  // Table, metric and protocol are required even though the struct has defaults, so a document
  // without them is refused instead of being read as table 254.
  kept.table = checkedNumber(reader.required("table"), 0, kLargestKernelNumber);
  kept.metric = checkedNumber(reader.required("metric"), 0, kLargestKernelNumber);
  kept.protocol = checkedNumber(reader.required("protocol"), 0, 255);
  if (std::optional<JSONReader> preference = reader.member("preference"))
    kept.preference = checkedWord(*preference, kPreferences);
  if (std::optional<JSONReader> source = reader.member("source"))
    kept.source = checkedAddress(*source);
  // The lowest MTU is 1: no MTU is expressed by leaving the member out, not by 0.
  if (std::optional<JSONReader> mtu = reader.member("mtu"))
    kept.mtu = checkedNumber(*mtu, 1, kLargestKernelNumber);
  kept.onLink = reader.get<bool>("onLink", false);
  kept.expiresAt = optionalTime(reader, "expiresAt");
  return kept;
}

// Entries are matched by identity, not full equality: a later address that differs only in
// deadlines or flags, or a route that differs only in protocol, preference, source, MTU, on-link
// mark or expiry, is dropped. The three lists are merged separately, so an address held in one
// does not keep it out of another.
void IPv6LinkSetUp::merge(const IPv6LinkSetUp& later) {
  addMissing(addresses, later.addresses,
             [](const IPv6KeptAddress& a, const IPv6KeptAddress& b) { return a.isSameAddress(b); });
  addMissing(routes, later.routes,
             [](const IPv6KeptRoute& a, const IPv6KeptRoute& b) { return a.isSameRoute(b); });
  addMissing(fromRouterAdvertisements, later.fromRouterAdvertisements,
             [](const IPv6KeptAddress& a, const IPv6KeptAddress& b) { return a.isSameAddress(b); });
}

JSONValue IPv6LinkSetUp::toJSON(JSONDates dates) const {
  JSONValue result = JSONValue::object();
  if (!addresses.empty()) result["addresses"] = encodeJSONContainer(addresses, dates);
  if (!routes.empty()) result["routes"] = encodeJSONContainer(routes, dates);
  if (!fromRouterAdvertisements.empty())
    result["fromRouterAdvertisements"] = encodeJSONContainer(fromRouterAdvertisements, dates);
  return result;
}

// A missing list reads as empty, the counterpart of toJSON leaving empty lists out: an empty
// set-up is written as {} and read back equal.
IPv6LinkSetUp IPv6LinkSetUp::fromJSON(const JSONReader& reader) {
  reader.expectObject();
  IPv6LinkSetUp setUp;
  setUp.addresses = reader.get<std::vector<IPv6KeptAddress>>("addresses", {});
  setUp.routes = reader.get<std::vector<IPv6KeptRoute>>("routes", {});
  setUp.fromRouterAdvertisements =
      reader.get<std::vector<IPv6KeptAddress>>("fromRouterAdvertisements", {});
  return setUp;
}

// Arguments fill the %@ marks in order: service, what, then the reason, which only a failure
// shows.
std::string IPv6PutBack::line(const std::string& service) const {
  const bool route = item == Item::route;
  switch (outcome) {
    case Outcome::putBack:
      return route ? tr("IPv6 службы «%@»: маршрут %@ возвращён", service, what)
                   : tr("IPv6 службы «%@»: адрес %@ возвращён", service, what);
    case Outcome::cameBack:
      return route ? tr("IPv6 службы «%@»: маршрут %@ вернулся сам", service, what)
                   : tr("IPv6 службы «%@»: адрес %@ вернулся сам", service, what);
    case Outcome::expired:
      return route ? tr("IPv6 службы «%@»: маршрут %@ не возвращён: его срок истёк, пока IPv6 был "
                        "выключен",
                        service, what)
                   : tr("IPv6 службы «%@»: адрес %@ не возвращён: его срок истёк, пока IPv6 был "
                        "выключен",
                        service, what);
    case Outcome::failed:
      return route
                 ? tr("IPv6 службы «%@»: не удалось вернуть маршрут %@: %@", service, what, reason)
                 : tr("IPv6 службы «%@»: не удалось вернуть адрес %@: %@", service, what, reason);
    // Has no wording for a route, since only addresses are noted as coming from router
    // advertisements.
    case Outcome::awaited:
      return tr("IPv6 службы «%@»: адрес %@ вернётся со следующим объявлением роутера", service,
                what);
  }
  // Reached only if `outcome` holds a value outside the enum, as each enumerator returns above.
  return {};
}

}  // namespace pelorin
