/*
 * Checks how sync documents are read, written and refused, and pins the fingerprint values.
 * Several tests start from one JSON fixture, decode it and compare the records, their encoded form
 * or their fingerprints with expected values. Others build small documents inline to isolate a
 * single rule. The golden fingerprints guard stored data, so a failure there means the hashed body
 * has changed its form.
 */
#include "core/sync/sync_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/json_errors.h"
#include "core/json/json_text.h"

namespace pelorin::sync_document_test {
namespace {

// The path is relative, so the tests must run from the directory that holds testdata. A file that
// can't be opened yields an empty string here, and the trouble shows only when that text is
// decoded.
std::string syncFixture(const std::string& name) {
  std::ifstream file("testdata/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Only the two documented error types count as unreadable. Any other exception leaves this helper
// and fails the test that called it.
bool readable(std::string_view text) {
  try {
    (void)SyncDocument::decode(text);
    return true;
  } catch (const JSONSyntaxError&) {
  } catch (const JSONDecodeError&) {
  }
  return false;
}

// The parse result is dereferenced without a check, so these literals must be valid UUID texts.
const UUID kDeletedProfile = *UUID::parse("0A8F7C6E-1D2B-4C3A-8B9D-112233445566");
const UUID kOfficeProfile = *UUID::parse("C2A7E1F0-0000-4000-8000-000000000001");

TEST(SyncDocument, ReadsRecordsByTheirRules) {
  const SyncDocument document = SyncDocument::decode(syncFixture("sync_document_v2.json"));
  // ASSERT ends the test at once on a wrong size, which keeps the indexing below within bounds.
  ASSERT_EQ(document.profiles.size(), 2u);
  const SyncProfileRecord& tombstone = document.profiles[0];
  EXPECT_EQ(tombstone.id, kDeletedProfile);
  EXPECT_TRUE(tombstone.deleted);
  EXPECT_FALSE(tombstone.profile);
  EXPECT_FALSE(tombstone.password);
  const SyncProfileRecord& office = document.profiles[1];
  EXPECT_EQ(office.id, kOfficeProfile);
  EXPECT_EQ(office.computer, "");
  ASSERT_TRUE(office.profile);
  EXPECT_EQ(office.profile->host, "vpn.example.com") << "normalised on reading";
  // This needs a password that is present and empty; nullopt would not equal "".
  EXPECT_EQ(office.password, "");

  ASSERT_EQ(document.exits.size(), 1u);
  const SyncExitRecord& exit = document.exits[0];
  EXPECT_FALSE(exit.privateKey) << "a private key in the text is never read";
  EXPECT_EQ(exit.profile->countryCode, "NL");
  EXPECT_EQ(exit.profile->tunnelAddress, "10.66.66.2/32") << "kept as the text holds it";
  // Reading keeps the quarter of a second. It is lost only on writing, as the next test shows.
  EXPECT_EQ(secondsSince1970(exit.modifiedAt), 1741944413.25);

  const SyncDirectRecord& direct = document.directList;
  EXPECT_EQ(direct.revision, 4);
  EXPECT_EQ(direct.computer, "alpha");
  ASSERT_TRUE(direct.comments);
  EXPECT_EQ(direct.comments->at("203.0.113.0/24"), "office/printers");
  // The two expectations that follow hold both cases in one record: ownSets is absent, while
  // enabledCatalogSets is present with no entries.
  EXPECT_FALSE(direct.ownSets);
  ASSERT_TRUE(direct.enabledCatalogSets);
  EXPECT_TRUE(direct.enabledCatalogSets->empty());
}

TEST(SyncDocument, WritesItsJSONForm) {
  const SyncDocument document = SyncDocument::decode(syncFixture("sync_document_v2.json"));
  const std::string text = document.encode();
  // Most checks go through a parsed value, so they don't depend on key order or spacing.
  const JSONValue written = parseJSON(text);
  EXPECT_EQ(written["format"], "pelorin-sync");
  EXPECT_EQ(written["version"], 2);
  const JSONValue& tombstone = written["profiles"][0];
  EXPECT_FALSE(tombstone.contains("profile"));
  EXPECT_FALSE(tombstone.contains("password"));
  EXPECT_FALSE(tombstone.contains("computer"));
  EXPECT_EQ(tombstone["id"], "0A8F7C6E-1D2B-4C3A-8B9D-112233445566");
  EXPECT_EQ(written["profiles"][1]["id"], "C2A7E1F0-0000-4000-8000-000000000001");
  EXPECT_EQ(written["profiles"][1]["password"], "");
  const JSONValue& exit = written["exits"][0];
  EXPECT_FALSE(exit.contains("privateKey"));
  EXPECT_EQ(exit["profile"]["tunnelAddress"], "");
  EXPECT_EQ(exit["modifiedAt"], "2025-03-14T09:26:53Z") << "the fraction is dropped";
  EXPECT_EQ(written["directList"]["computer"], "alpha");
  // Escapes and indentation vanish in parsing, so these two checks have to search the raw text.
  EXPECT_NE(text.find("\"office/printers\""), std::string::npos) << "slashes unescaped";
  EXPECT_NE(text.find("\n  "), std::string::npos) << "pretty-printed";

  // Read back: equal except what travels differently (the tunnel address).
  SyncDocument again = SyncDocument::decode(text);
  SyncDocument expected = document;
  // These two adjustments are the only differences allowed. Everything else must come back equal,
  // including the absent ownSets and the empty enabledCatalogSets.
  expected.exits[0].profile->tunnelAddress.clear();
  expected.exits[0].modifiedAt = fromSecondsSince1970(1741944413.0);
  EXPECT_EQ(again, expected);
}

TEST(SyncDocument, VersionFollowsTheDirectChoices) {
  SyncDocument document;
  EXPECT_EQ(parseJSON(document.encode())["version"], 1);
  // Taken before any choice is set, to compare later. Adding an empty comments map raises the
  // version from 1 to 2, yet the fingerprint must stay the same, or a mere change of version would
  // look like a change of content.
  const std::string versionOneFingerprint = document.directList.fingerprint();
  document.directList.comments = std::map<std::string, std::string>{};
  EXPECT_EQ(parseJSON(document.encode())["version"], 2);
  EXPECT_EQ(document.directList.fingerprint(), versionOneFingerprint);
}

TEST(SyncDocument, EmptyDirectRecordIsTheDistantPast) {
  // The smallest readable document: format and version alone, with the lists and the direct record
  // filled in by defaults.
  const SyncDocument document = SyncDocument::decode(R"({"format":"pelorin-sync","version":1})");
  EXPECT_EQ(document.directList, SyncDirectRecord{});
  EXPECT_EQ(document.directList.modifiedAt, kSyncDistantPast);
  const JSONValue written = parseJSON(document.encode());
  // The date lies far before 1970, so this also covers negative seconds and a year padded to four
  // digits.
  EXPECT_EQ(written["directList"]["modifiedAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(SyncDocument::decode(document.encode()), document) << "the date round-trips";
}

TEST(SyncDocument, UnreadableDocuments) {
  // A record head without its braces and without "deleted". It counts as live, so the missing
  // profile alone makes the two cases built from it fail.
  const std::string record =
      R"("id":"0A8F7C6E-1D2B-4C3A-8B9D-112233445566","revision":1,"modifiedAt":"2025-03-14T09:26:53Z")";
  // The cases range from broken JSON through the document head to single record fields. The huge
  // revision is 2^63, one more than a signed 64-bit integer can hold, so it must be refused and
  // not wrapped or rounded.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "pelorin"},
      {"array", "[]"},
      {"version 3", R"({"format":"pelorin-sync","version":3})"},
      {"no version", R"({"format":"pelorin-sync"})"},
      {"version as text", R"({"format":"pelorin-sync","version":"1"})"},
      {"no format", R"({"version":1})"},
      {"settings format", R"({"format":"pelorin-settings","version":1})"},
      {"format as number", R"({"format":1,"version":1})"},
      {"record without profile",
       R"({"format":"pelorin-sync","version":1,"profiles":[{)" + record + "}]}"},
      {"exit without profile",
       R"({"format":"pelorin-sync","version":1,"exits":[{)" + record + "}]}"},
      {"date with a space",
       R"({"format":"pelorin-sync","version":1,"profiles":[{"id":"0A8F7C6E-1D2B-4C3A-8B9D-112233445566","revision":1,"modifiedAt":"2025-03-14 09:26:53","deleted":true}]})"},
      {"direct record without computer",
       R"({"format":"pelorin-sync","version":1,"directList":{"revision":0,"modifiedAt":"2025-03-14T09:26:53Z","addresses":[],"domains":[]}})"},
      {"revision as fraction",
       R"({"format":"pelorin-sync","version":1,"profiles":[{"id":"0A8F7C6E-1D2B-4C3A-8B9D-112233445566","revision":1.5,"modifiedAt":"2025-03-14T09:26:53Z","deleted":true}]})"},
      {"huge revision",
       R"({"format":"pelorin-sync","version":1,"profiles":[{"id":"0A8F7C6E-1D2B-4C3A-8B9D-112233445566","revision":9223372036854775808,"modifiedAt":"2025-03-14T09:26:53Z","deleted":true}]})"},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(readable(text)) << name;
  // The counterpart to the failing cases: the same record head becomes readable once "deleted" is
  // true, because a tombstone needs no profile.
  EXPECT_TRUE(readable(R"({"format":"pelorin-sync","version":1,"profiles":[{)" + record +
                       R"(,"deleted":true}]})"));
}

// Fingerprints are stored in every sync book: their bodies must never
// change. These values were computed independently of this code (FNV-1a 64
// over the compact JSON body, sorted keys, "/" escaped).
TEST(SyncFingerprint, GoldenValues) {
  // With no bytes to mix in, the hash is still its starting value, and the length part is 0.
  EXPECT_EQ(SyncFingerprint::ofText(""), "cbf29ce484222325-0");
  EXPECT_EQ(SyncFingerprint::ofText("a"), "af63dc4c8601ec8c-1");
  EXPECT_EQ(SyncFingerprint::ofText("foobar"), "85944171f73967e8-6");

  InternalProfile profile;
  profile.id = kOfficeProfile;
  profile.name = "Office";
  profile.host = "vpn.example.com";
  profile.username = "alice";
  profile.addresses = {"10.0.0.0/8"};
  // The slashes in the password and the address bring the escaping into the hashed text, where
  // each one takes two bytes.
  EXPECT_EQ(SyncFingerprint::internalFingerprint(profile, "pass/word"), "990aa5d18a4d8abf-323");

  ExitProfile exit;
  exit.id = *UUID::parse("5B1C8B9E-3B7C-4F3E-9A55-0C1D2E3F4A5B");
  exit.name = "Amsterdam";
  exit.countryCode = "NL";
  exit.endpointHost = "198.51.100.20";
  exit.serverPublicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
  // Set on purpose although it must not count: the body holds an empty tunnel address, and so does
  // the expected value.
  exit.tunnelAddress = "10.66.66.2/32";
  exit.dnsServers = {"1.1.1.1"};
  EXPECT_EQ(SyncFingerprint::exitFingerprint(exit, ""), "1ced4306e2766a13-360");

  SyncDirectRecord direct;
  direct.addresses = {"203.0.113.0/24"};
  direct.domains = {"example.com"};
  direct.comments = std::map<std::string, std::string>{{"example.com", "mail"}};
  direct.enabledCatalogSets = std::vector<std::string>{};
  EXPECT_EQ(direct.fingerprint(), "af966fc5e7bec6ef-109");
}

TEST(SyncFingerprint, FollowsContentNotBookkeeping) {
  const SyncDocument document = SyncDocument::decode(syncFixture("sync_document_v2.json"));
  EXPECT_EQ(document.profiles[0].fingerprint(), "deleted");
  SyncExitRecord exit = document.exits[0];
  const std::string fingerprint = exit.fingerprint();
  // None of these four changes may show. The address is blanked before hashing, the private key is
  // hashed as an empty text, and the revision and computer are not passed to the hash.
  exit.profile->tunnelAddress = "10.66.66.9/32";
  exit.privateKey = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
  exit.revision = 99;
  exit.computer = "other";
  EXPECT_EQ(exit.fingerprint(), fingerprint);
  exit.presharedKey = "x";
  EXPECT_NE(exit.fingerprint(), fingerprint);

  SyncProfileRecord office = document.profiles[1];
  const std::string officeFingerprint = office.fingerprint();
  // The leading space and the capitals disappear in normalisation, so the hashed host is the same
  // as before.
  office.profile->host = " VPN.EXAMPLE.COM";
  EXPECT_EQ(office.fingerprint(), officeFingerprint) << "normalised before hashing";
  office.password = "other";
  EXPECT_NE(office.fingerprint(), officeFingerprint);
  // The second part is the byte length of the body.
  const std::string text = office.fingerprint();
  // The 16 hex digits fill positions 0 to 15 and the dash position 16, so the length starts at 17:
  // "990aa5d18a4d8abf-323" gives 323.
  EXPECT_GT(std::stoul(text.substr(17)), 50u);
}

TEST(SyncDirectRecord, ApplyReplacesTheChoicesAndKeepsTheCatalogue) {
  DirectSettings direct;
  direct.comments = {{"a", "b"}};
  direct.ownSets = {OwnDirectSet{UUID::random(), "Mine", true, {}}};
  direct.enabledCatalogSets = {"x"};
  direct.catalog = CachedCatalog{"RU", std::nullopt, {}, {}};
  // A default record has none of the three choices, like one read from a version 1 document.
  // Applying it must empty the local choices set above and not leave them as they were.
  SyncDirectRecord versionOne;
  versionOne.apply(direct);
  EXPECT_TRUE(direct.comments.empty());
  EXPECT_TRUE(direct.ownSets.empty());
  EXPECT_TRUE(direct.enabledCatalogSets.empty());
  EXPECT_TRUE(direct.catalog);
}

}  // namespace
}  // namespace pelorin::sync_document_test
