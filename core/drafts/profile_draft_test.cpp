/*
 * Checks the internal connection form: its defaults, the way lists become texts and return as
 * lists, and the import of an openfortivpn file. The cases fill the draft's texts, rebuild the
 * profile through normalizedProfile and compare it with literal lists, then see what issues
 * reports for the same draft. Validation messages are compared as whole Russian texts.
 */
#include "core/drafts/profile_draft.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "testlab/validation/validation_samples.h"

namespace pelorin::profile_draft_test {
namespace {

using Kind = FormField::Kind;
using Texts = std::vector<std::string>;

TEST(ProfileDraft, BlankDraftsHoldTheDefaultsAndDifferOnlyByID) {
  const ProfileDraft draft = ProfileDraft::blank();
  EXPECT_EQ(draft.profile.port, 443);
  EXPECT_EQ(draft.profile.tcpProbePort, 3389);
  EXPECT_TRUE(draft.profile.name.empty() && draft.profile.host.empty() &&
              draft.profile.username.empty());
  EXPECT_TRUE(draft.profile.addresses.empty() && draft.profile.trustedCertificates.empty());
  EXPECT_FALSE(draft.profile.viaExit || draft.profile.singleDevice);
  EXPECT_TRUE(draft.isNew);
  EXPECT_FALSE(draft.secretsUnavailable || draft.synced);

  ProfileDraft other = ProfileDraft::blank();
  EXPECT_NE(other.profile.id, draft.profile.id);
  EXPECT_NE(other, draft);
  // With the id made equal nothing else may differ, and equal drafts must also hash alike, or
  // hashed containers would treat them as different.
  other.profile.id = draft.profile.id;
  EXPECT_EQ(other, draft);
  EXPECT_EQ(std::hash<ProfileDraft>{}(other), std::hash<ProfileDraft>{}(draft));
}

TEST(ProfileDraft, InitJoinsListsAndRoundTripsThroughTheTexts) {
  InternalProfile profile =
      testlab::sampleProfile("Офис", {"10.0.0.0/8", "192.0.2.7"}, {"corp.test", "mail.test"});
  profile.trustedCertificates = {std::string(64, 'a')};
  const ProfileDraft draft = ProfileDraft::init(profile, std::string("secret"), false, true);
  EXPECT_EQ(draft.addressesText, "10.0.0.0/8\n192.0.2.7");
  EXPECT_EQ(draft.domainsText, "corp.test\nmail.test");
  EXPECT_EQ(draft.trustedCertificatesText, std::string(64, 'a'));
  EXPECT_EQ(draft.password, "secret");
  EXPECT_FALSE(draft.secretsUnavailable);
  EXPECT_TRUE(draft.synced);
  // The round trip gives back an equal profile only because the sample is already normalised:
  // trimmed, in lower case and without /32.
  EXPECT_EQ(draft.normalizedProfile(), profile);

  const ProfileDraft withoutSecrets = ProfileDraft::init(profile, std::nullopt, false, false);
  EXPECT_EQ(withoutSecrets.password, "");
  EXPECT_TRUE(withoutSecrets.secretsUnavailable);
  PelorinConfiguration configuration;
  // The profile is checked against a configuration that already holds it, so its own entry must
  // not count as a duplicate.
  configuration.profiles = {profile};
  EXPECT_TRUE(withoutSecrets.issues(configuration).empty());  // no password demanded
}

TEST(ProfileDraft, TextsAreSplitNormalisedAndChecked) {
  ProfileDraft draft = ProfileDraft::blank();
  draft.profile.name = " Офис ";
  draft.profile.host = " GW.Corp.Test ";
  draft.profile.username = "user";
  draft.password = "secret";
  draft.addressesText = " 10.0.0.1/32, 10.1.0.0/16\n\n10.1.0.0/16 ";
  draft.domainsText = "Corp.Test; mail.corp.test";
  draft.trustedCertificatesText = std::string(64, 'A') + "\n" + std::string(64, 'a');
  const InternalProfile built = draft.normalizedProfile();
  EXPECT_EQ(built.name, "Офис");
  EXPECT_EQ(built.host, "gw.corp.test");
  // The repeated network stays in the list, since dropping it here would hide the duplicate from
  // the check below. Repeated certificates, in contrast, are merged.
  EXPECT_EQ(built.addresses, (Texts{"10.0.0.1", "10.1.0.0/16", "10.1.0.0/16"}));
  EXPECT_EQ(built.domains, (Texts{"corp.test", "mail.corp.test"}));
  EXPECT_EQ(built.trustedCertificates, Texts{std::string(64, 'a')});

  const auto issues = draft.issues(PelorinConfiguration{});
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0], (ValidationIssue{FormField::address(2), "10.1.0.0/16 указан дважды"}));
  // The duplicate address is still there, so the password message is looked up by its field.
  draft.password = "";
  EXPECT_EQ(ValidationIssue::messageForField(draft.issues(PelorinConfiguration{}), Kind::password),
            "Укажите пароль");
}

TEST(ProfileDraft, FromAnOpenFortiVPNImport) {
  FortiConfImport import;
  import.host = "vpn.corp.test";
  import.port = 10443;
  import.username = "user";
  import.password = "secret";
  import.realm = "staff";
  import.trustedCertificates = {std::string(64, 'b'), std::string(64, 'c')};
  const ProfileDraft draft = ProfileDraft::fromImport(import);
  EXPECT_EQ(draft.profile.host, "vpn.corp.test");
  EXPECT_EQ(draft.profile.port, 10443);
  EXPECT_EQ(draft.profile.realm, "staff");
  EXPECT_EQ(draft.profile.name, "");
  // The import has no check port, so the default of a new connection stays.
  EXPECT_EQ(draft.profile.tcpProbePort, 3389);
  EXPECT_EQ(draft.password, "secret");
  EXPECT_EQ(draft.trustedCertificatesText, std::string(64, 'b') + "\n" + std::string(64, 'c'));
  EXPECT_TRUE(draft.isNew);
  EXPECT_FALSE(draft.secretsUnavailable || draft.synced);
  // Importing the same file twice gives two connections with separate ids.
  EXPECT_NE(ProfileDraft::fromImport(import).profile.id, draft.profile.id);
}

}  // namespace
}  // namespace pelorin::profile_draft_test
