/*
 * Pins the digest's exact form and what may influence it. Fixed hash values and text layouts come
 * first; the later cases alter one aspect of a sample configuration and compare digests before and
 * after. Agent and daemon compare these texts, so a changed expectation here means a changed
 * agreement between them.
 */
#include "core/protocol/configuration_digest.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "core/protocol/helper_coding.h"
#include "core/validation/direct_list_composer.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::configuration_digest_test {
namespace {

using testlab::sampleConfiguration;

TEST(ConfigurationDigest, FNV1aOfKnownInputs) {
  // Empty input never enters the loop, so the result is the offset basis itself.
  EXPECT_EQ(ConfigurationDigest::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(ConfigurationDigest::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(ConfigurationDigest::fnv1a64("foobar"), 0x85944171f73967e8ULL);
  // The explicit length keeps the zero byte in the view; built from the bare literal it would stop
  // after the first byte.
  EXPECT_EQ(ConfigurationDigest::fnv1a64(std::string_view("\xff\x00\x80", 3)),
            0xf920891be415651eULL);  // bytes above 127
}

TEST(ConfigurationDigest, TextIsSixteenHexDigitsAHyphenAndTheByteCount) {
  // Small hashes are padded with zeros to 16 digits, while the byte count is never padded.
  EXPECT_EQ(ConfigurationDigest::text(0x1, 0), "0000000000000001-0");
  EXPECT_EQ(ConfigurationDigest::text(0xcbf29ce484222325ULL, 1234), "cbf29ce484222325-1234");
  EXPECT_EQ(ConfigurationDigest::text(std::numeric_limits<std::uint64_t>::max(), 7),
            "ffffffffffffffff-7");
}

TEST(ConfigurationDigest, HashesTheCompactSortedJSONOfTheConfiguration) {
  PelorinConfiguration configuration = sampleConfiguration();
  PelorinConfiguration reset = configuration;
  reset.iCloud = ICloudSyncBook{};
  const std::string written = HelperCoding::encode(reset);
  // The expected value is rebuilt from the encoded text without resolving, so this also relies on
  // resolving leaving the sample's JSON unchanged.
  EXPECT_EQ(digest(configuration),
            ConfigurationDigest::text(ConfigurationDigest::fnv1a64(written), written.size()));
  EXPECT_TRUE(std::regex_match(digest(configuration), std::regex("[0-9a-f]{16}-[0-9]+")));
  EXPECT_EQ(digest(PelorinConfiguration{}), digest(PelorinConfiguration{}));
}

TEST(ConfigurationDigest, SyncBookkeepingNeverChangesIt) {
  const PelorinConfiguration configuration = sampleConfiguration();
  PelorinConfiguration synced = configuration;
  synced.iCloud.enabled = false;
  synced.iCloud.started = true;
  synced.iCloud.lastAgreedAt = fromSecondsSince1970(1800000000);
  synced.iCloud.profiles = {testlab::kInternalID};
  synced.iCloud.transport = SyncTransportKind::server;
  synced.iCloud.conflicts[testlab::kExitID] = "conflict";
  // Makes sure the edits above really changed something; without it, equal digests would prove
  // nothing.
  EXPECT_NE(synced, configuration);
  EXPECT_EQ(digest(synced), digest(configuration));
}

TEST(ConfigurationDigest, RenamingOrReorderingChangesIt) {
  const PelorinConfiguration configuration = sampleConfiguration();
  PelorinConfiguration renamed = configuration;
  renamed.profiles[0].name = "Офис 2";
  // A profile's name is part of the hashed JSON, unlike the name of a direct set, which disappears
  // when the list is composed.
  EXPECT_NE(digest(renamed), digest(configuration));

  PelorinConfiguration two = configuration;
  InternalProfile second = two.profiles[0];
  // The copy needs its own id: two identical profiles would make the swap below invisible.
  second.id = testlab::uuid("11111111-2222-3333-4444-555555555555");
  two.profiles.push_back(second);
  PelorinConfiguration reordered = two;
  std::swap(reordered.profiles[0], reordered.profiles[1]);
  EXPECT_NE(digest(reordered), digest(two));
}

TEST(ConfigurationDigest, DirectSettingsCountOnlyThroughTheListTheyResolveTo) {
  PelorinConfiguration flat = sampleConfiguration();
  // This holds the expected result of resolving fromSet: its own set contributes example.net to
  // the composed list.
  flat.directList.domains = {"example.org", "example.net"};

  PelorinConfiguration fromSet = sampleConfiguration();
  fromSet.direct.ownSets.push_back(
      OwnDirectSet{UUID::random(), "Мои записи", true, {DirectEntry{"example.net", "c"}}});
  PelorinConfiguration fromOtherSet = fromSet;
  fromOtherSet.direct.ownSets[0].name = "Другое имя";
  fromOtherSet.direct.ownSets[0].entries[0].comment = "другой комментарий";

  // The configurations differ in set name and entry comment, yet their digests agree because
  // neither text reaches the resolved list.
  EXPECT_NE(fromSet, fromOtherSet);
  EXPECT_EQ(digest(fromSet), digest(fromOtherSet));
  // The agent's digest of its configuration equals the daemon's digest of what it sent.
  EXPECT_EQ(digest(fromSet), digest(DirectListComposer::resolve(fromSet)));
  // The same entries give the same digest whether they stand in the list directly or come from a
  // set.
  EXPECT_EQ(digest(fromSet), digest(flat));
}

TEST(ConfigurationDigest, AnUnwritableDocumentDigestsAsEmptyInput) {
  JSONValue document = HelperCoding::document(sampleConfiguration());
  // JSON has no form for infinity or NaN, so one such number anywhere makes the whole document
  // unwritable and the digest falls back to the empty one.
  document["watchdog"]["periodSeconds"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ConfigurationDigest::ofDocument(document), "cbf29ce484222325-0");
  document["watchdog"]["periodSeconds"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(ConfigurationDigest::ofDocument(document), "cbf29ce484222325-0");
}

}  // namespace
}  // namespace pelorin::configuration_digest_test
