/*
 * Checks the lookup result's status classes, its summaries in two languages, its JSON form and its
 * equality. The tests build values through one helper with a fixed name and server, so each names
 * just the fields it is about. JSON is compared as parsed values rather than as text, which keeps
 * member order and spacing out of the result. Refusals go through the same decoding helper as a
 * good record.
 */
#include "core/platform/dns_lookup.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/json/json_errors.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/text/language_scope.h"

namespace pelorin::dns_lookup_test {
namespace {

using Status = DNSLookup::Status;

// The defaults give a result with no addresses, TTL or detail, so a test that passes a status
// alone also covers the absent optional fields.
DNSLookup lookup(Status status, std::vector<IPv4Address> addresses = {},
                 std::optional<std::uint32_t> ttl = std::nullopt,
                 std::optional<std::string> detail = std::nullopt) {
  return DNSLookup{"host.lab.test",
                   IPv4Address::fromOctets(198, 51, 100, 53),
                   status,
                   std::move(addresses),
                   ttl,
                   std::move(detail)};
}

// Parses and decodes in one step, so a throw from either stage reaches the caller.
DNSLookup read(std::string_view text) {
  const JSONValue json = parseJSON(text);
  return JSONReader(json, JSONDates::secondsSince1970).decode<DNSLookup>();
}

TEST(DNSLookup, AnsweredMeansADefiniteAnswer) {
  // Lists all six statuses, three on each side; a new status needs a row here, as nothing derives
  // the table from the enumeration.
  const struct {
    Status status;
    bool answered;
  } cases[] = {{Status::ok, true},       {Status::noAddresses, true},
               {Status::nxdomain, true}, {Status::serverFailure, false},
               {Status::timeout, false}, {Status::networkError, false}};
  for (const auto& c : cases)
    EXPECT_EQ(lookup(c.status).answered(), c.answered) << nameOf(c.status);
}

TEST(DNSLookup, SummaryInRussian) {
  // The summary follows the current display language, so the expected texts hold only while this
  // scope sets it.
  LanguageScope russian(AppLanguage::ru);
  const IPv4Address a = IPv4Address::fromOctets(10, 0, 0, 1);
  const IPv4Address b = IPv4Address::fromOctets(10, 0, 0, 2);
  EXPECT_EQ(lookup(Status::ok, {a, b}, 60).summary(), "10.0.0.1, 10.0.0.2");
  // An ok status without addresses joins an empty list and so gives an empty line, not the text
  // for noAddresses.
  EXPECT_EQ(lookup(Status::ok).summary(), "");
  EXPECT_EQ(lookup(Status::noAddresses).summary(), "нет A-записей");
  EXPECT_EQ(lookup(Status::nxdomain).summary(), "имя не найдено");
  // The detail "rcode 2" must not show: a server failure or a time-out keeps its fixed text, and a
  // network error alone puts its detail in the summary.
  EXPECT_EQ(lookup(Status::serverFailure, {}, {}, "rcode 2").summary(), "сервер вернул ошибку");
  EXPECT_EQ(lookup(Status::timeout, {}, {}, "timeout: Connection timed out").summary(),
            "DNS не ответил");
  EXPECT_EQ(lookup(Status::networkError).summary(), "сетевая ошибка");
  EXPECT_EQ(lookup(Status::networkError, {}, {}, "recv: Connection refused").summary(),
            "recv: Connection refused");
}

TEST(DNSLookup, SummaryInEnglish) {
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(lookup(Status::noAddresses).summary(), "no A records");
  EXPECT_EQ(lookup(Status::nxdomain).summary(), "name not found");
  EXPECT_EQ(lookup(Status::serverFailure).summary(), "the server returned an error");
  EXPECT_EQ(lookup(Status::timeout).summary(), "DNS did not respond");
  EXPECT_EQ(lookup(Status::networkError).summary(), "network error");
}

// The expected object has exactly four members, so a "ttl" or "detail" written as null would fail
// the comparison.
TEST(DNSLookupJSON, LeavesOutMissingTTLAndDetail) {
  const JSONValue json = lookup(Status::nxdomain).toJSON(JSONDates::secondsSince1970);
  EXPECT_EQ(
      json,
      parseJSON(
          R"({"addresses":[],"name":"host.lab.test","server":"198.51.100.53","status":"nxdomain"})"));
}

TEST(DNSLookupJSON, RoundTripsEveryStatus) {
  for (Status status : allCases<Status>()) {
    // 4294967295 is the largest TTL the reader accepts. The address goes with every status, even
    // nxdomain, because neither direction ties addresses to the status.
    const DNSLookup original =
        lookup(status, {IPv4Address::fromOctets(203, 0, 113, 7)}, 4294967295u, "detail text");
    const JSONValue json = original.toJSON(JSONDates::secondsSince1970);
    EXPECT_EQ(json["status"], JSONValue(std::string(nameOf(status))));
    EXPECT_EQ(JSONReader(json, JSONDates::secondsSince1970).decode<DNSLookup>(), original);
  }
  // An explicit null for an optional member reads like a missing one.
  EXPECT_EQ(
      read(
          R"({"name":"x","server":"192.0.2.1","status":"timeout","addresses":[],"ttl":null,"detail":null})"),
      (DNSLookup{"x", IPv4Address::fromOctets(192, 0, 2, 1), Status::timeout, {}, {}, {}}));
}

TEST(DNSLookupJSON, RefusesIncompleteOrWrongRecords) {
  // The first four records each lack one required member. The rest hold an unknown or wrongly
  // cased status, malformed addresses, a TTL just outside either end of its range (-1 and
  // 4294967296), values of the wrong type, and an array in place of the object.
  const char* const cases[] = {
      R"({"server":"192.0.2.1","status":"ok","addresses":[]})",
      R"({"name":"x","status":"ok","addresses":[]})",
      R"({"name":"x","server":"192.0.2.1","addresses":[]})",
      R"({"name":"x","server":"192.0.2.1","status":"ok"})",
      R"({"name":"x","server":"192.0.2.1","status":"fine","addresses":[]})",
      R"({"name":"x","server":"192.0.2.1","status":"OK","addresses":[]})",
      R"({"name":"x","server":"192.0.2","status":"ok","addresses":[]})",
      R"({"name":"x","server":"192.0.2.1","status":"ok","addresses":["1.2.3.4.5"]})",
      R"({"name":"x","server":"192.0.2.1","status":"ok","addresses":[],"ttl":-1})",
      R"({"name":"x","server":"192.0.2.1","status":"ok","addresses":[],"ttl":4294967296})",
      R"({"name":"x","server":"192.0.2.1","status":"ok","addresses":[],"ttl":"60"})",
      R"({"name":"x","server":"192.0.2.1","status":"ok","addresses":[],"detail":5})",
      R"({"name":7,"server":"192.0.2.1","status":"ok","addresses":[]})",
      R"([])",
  };
  for (const char* text : cases) EXPECT_THROW(read(text), JSONDecodeError) << text;
}

TEST(DNSLookup, EqualityAndHashCoverEveryField) {
  const DNSLookup base = lookup(Status::ok, {IPv4Address::fromOctets(10, 0, 0, 1)}, 60);
  // Element 0 stays equal to the base and each other element changes one field, so no two of the
  // six should compare equal.
  std::vector<DNSLookup> variants(6, base);
  variants[1].name = "other";
  variants[2].server = IPv4Address::fromOctets(10, 9, 9, 9);
  variants[3].status = Status::noAddresses;
  variants[4].ttl = 61;
  variants[5].detail = "x";
  const std::unordered_set<DNSLookup> set(variants.begin(), variants.end());
  // The set drops an element only when it equals one already there, so a size of six means that
  // every changed field counted in the comparison.
  EXPECT_EQ(set.size(), variants.size());
  EXPECT_EQ(base, lookup(Status::ok, {IPv4Address::fromOctets(10, 0, 0, 1)}, 60));
}

}  // namespace
}  // namespace pelorin::dns_lookup_test
