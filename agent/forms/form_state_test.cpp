/*
 * Checks how an edit session, a baseline draft paired with the current one, becomes the state a
 * form shows, when it counts as dirty, and how sessions are ordered. Further tests cover the
 * operations that build drafts from a configuration, complete their secrets and find the stored
 * counterpart of a form. Everything runs on values built in memory, with no queue or file store.
 * The form state tests set the language first through their fixture, while the others do without
 * it.
 */
#include "agent/forms/form_state.h"

#include <gtest/gtest.h>

#include "agent/forms/draft_operations.h"
#include "core/crypto/wireguard_key.h"
#include "core/crypto/wireguard_keys.h"
#include "core/text/l10n.h"

namespace pelorin::form_state_test {
namespace {

TimePoint at(double seconds) {
  return fromSecondsSince1970(seconds);
}

// A fresh session starts with its draft equal to the baseline, so the second step is what puts a
// difference between them. The target takes its ID from the draft; the baseline may come from a
// separate makeNew call.
EditSession exitSession(const ExitDraft& baseline, const ExitDraft& draft) {
  EditSession session =
      EditSession::fresh(EditTarget{EditKind::exit, draft.profile.id}, baseline, at(1));
  session.draft = draft;
  return session;
}

// vpsMask stays as makeNew leaves it, which the tests below treat as an unknown server state. A
// test that needs another state sets it on the result.
ExitDraft storedExit(std::string privateKey) {
  ExitProfile exit = ExitProfile::makeNew();
  return ExitDraft::init(exit, ExitSecrets{std::move(privateKey), ""}, false, false);
}

class FormStateTest : public ::testing::Test {
 protected:
  void SetUp() override { L10n::setLanguage(AppLanguage::ru); }
};

TEST_F(FormStateTest, PublicKeyFollowsTheTypedPrivateKeyOnlyWhenItIsAKey) {
  const std::string key = WireGuardKeys::privateKey();
  struct Case {
    std::string privateKey;
    bool hasPublicKey;
  };
  // A key is 32 bytes, which base64 writes as 43 characters and one "=". So 43 characters are too
  // short, and 42 plus "!=" have the right length but a character outside the alphabet. White
  // space around a key is tolerated.
  const Case cases[] = {
      {key, true},
      {"  " + key + "\n", true},
      {"", false},
      {key.substr(0, 43), false},
      {key.substr(0, 42) + "!=", false},
      {std::string(44, 'A'), false},  // 33 bytes' worth of text without padding
  };
  for (const Case& c : cases) {
    // The baseline holds a valid key in every case, so a missing public key can only come from
    // what the draft holds.
    ExitDraft draft = storedExit(key);
    draft.privateKey = c.privateKey;
    const EditState state = editState(exitSession(storedExit(key), draft));
    ASSERT_TRUE(state.exit);
    EXPECT_EQ(state.exit->publicKey.has_value(), c.hasPublicKey) << c.privateKey;
    if (c.hasPublicKey) {
      // The expected value is computed from the bare key, so the case with spaces and a newline
      // must give the same public key as the clean one.
      EXPECT_EQ(state.exit->publicKey, WireGuardKey::publicKey(key));
      EXPECT_EQ(state.exit->publicKey->size(), 44u);
    }
  }
}

// The draft differs from the baseline in the private key at most, so a note computed from the
// draft instead would show up as a wrong answer in the blank key case.
TEST_F(FormStateTest, ServerNotesDescribeTheStoredExitNotTheTyping) {
  const std::string key = WireGuardKeys::privateKey();
  struct Case {
    const char* name;
    ExitDraft baseline;
    bool lacksOwnKey;
    bool scriptNote;
  };
  // Spaces alone count as no key. vpsMask is left unset here just as in unknownServer, yet this
  // case expects no script note: the note about the missing key takes its place.
  ExitDraft blankKey = storedExit("   ");
  ExitDraft upToDate = storedExit(key);
  upToDate.profile.vpsMask = upToDate.profile.mask;
  ExitDraft switched = storedExit(key);
  switched.profile.vpsMask = !switched.profile.mask;
  ExitDraft unknownServer = storedExit(key);
  // A new exit is not reported as lacking its own key, though it has none; it gets the script
  // note.
  ExitDraft newExit = ExitDraft::blank("");
  // No secrets at all means the keys could not be read, which differs from a stored blank key: the
  // form must not claim that the key is missing. Matching vpsMask to mask also rules out the
  // script note, so the case expects neither note.
  ExitDraft unreadable = ExitDraft::init(ExitProfile::makeNew(), std::nullopt, false, false);
  unreadable.profile.vpsMask = unreadable.profile.mask;
  const Case cases[] = {
      {"blank stored key", blankKey, true, false},
      {"server up to date", upToDate, false, false},
      {"masking switched", switched, false, true},
      {"server state unknown", unknownServer, false, true},
      {"new exit without key", newExit, false, true},
      {"keys unreadable", unreadable, false, false},
  };
  for (const Case& c : cases) {
    // The user types a key of their own: the notes stay as the stored exit says.
    ExitDraft typed = c.baseline;
    typed.privateKey = key;
    const EditState state = editState(exitSession(c.baseline, typed));
    ASSERT_TRUE(state.exit) << c.name;
    EXPECT_EQ(state.exit->lacksOwnKey, c.lacksOwnKey) << c.name;
    EXPECT_EQ(state.exit->needsVPSNote.has_value(), c.lacksOwnKey) << c.name;
    EXPECT_EQ(state.exit->scriptNote.has_value(), c.scriptNote) << c.name;
    EXPECT_FALSE(state.exit->maskHint.empty()) << c.name;
    // Typing the key that is already stored changes nothing, so those sessions may stay clean. The
    // blank, new and unreadable cases must become dirty.
    EXPECT_TRUE(state.isDirty || c.baseline.privateKey == key) << c.name;
  }
}

TEST_F(FormStateTest, OnlyTheDraftOfTheFormsKindIsShownWithItsIssuesKeyed) {
  ProfileDraft profile = ProfileDraft::blank();
  EditSession session =
      EditSession::fresh(EditTarget{EditKind::profile, profile.profile.id}, profile, at(1));
  EditState state = editState(session);
  ASSERT_TRUE(state.profile);
  EXPECT_FALSE(state.exit || state.directList);
  EXPECT_EQ(state.profile->synced, false);  // present even when false
  EXPECT_TRUE(state.issues.empty());

  // The issues are put on the session by hand, so this checks only their translation: an indexed
  // field becomes "address:2", a plain one "port", and the order is kept.
  session.issues = {{FormField::address(2), "Неверный адрес"}, {FormField::Kind::port, "Порт"}};
  state = editState(session);
  ASSERT_EQ(state.issues.size(), 2u);
  EXPECT_EQ(state.issues[0], (IssueInfo{"address:2", "Неверный адрес"}));
  EXPECT_EQ(state.issues[1], (IssueInfo{"port", "Порт"}));
}

// Each step below starts again from the base draft or a new one, so that one difference at a time
// decides the result.
TEST(EditSession, DirtinessComparesTextsExactly) {
  const ProfileDraft base = ProfileDraft::blank();
  EditSession session =
      EditSession::fresh(EditTarget{EditKind::profile, base.profile.id}, base, at(1));
  EXPECT_FALSE(session.isDirty());
  ProfileDraft spaced = base;
  spaced.domainsText += " ";
  session.draft = spaced;
  EXPECT_TRUE(session.isDirty());
  // A draft of another type than the baseline is a difference in itself, whatever either holds.
  session.draft = DirectListDraft{};
  EXPECT_TRUE(session.isDirty());
  ProfileDraft synced = base;
  // The sync flag counts as an edit even when no text has changed.
  synced.synced = true;
  session.draft = synced;
  EXPECT_TRUE(session.isDirty());
}

TEST(EditSession, FormsAreListedByCreationThenByIDText) {
  const UUID low = *UUID::parse("0A000000-0000-4000-8000-000000000000");
  const UUID high = *UUID::parse("F0000000-0000-4000-8000-000000000000");
  // All sessions here carry the same empty draft, whatever their target's kind, because the order
  // is to depend on the target and the creation time alone.
  const EditSession list =
      EditSession::fresh(EditTarget{EditKind::directList, std::nullopt}, DirectListDraft{}, at(5));
  const EditSession lowAt5 =
      EditSession::fresh(EditTarget{EditKind::exit, low}, DirectListDraft{}, at(5));
  const EditSession highAt5 =
      EditSession::fresh(EditTarget{EditKind::profile, high}, DirectListDraft{}, at(5));
  const EditSession highAt1 =
      EditSession::fresh(EditTarget{EditKind::profile, high}, DirectListDraft{}, at(1));
  // The earlier time wins although this ID is the highest of them. At equal times the session
  // without an ID comes first, then "0A..." before "F0...".
  EXPECT_TRUE(listedBefore(highAt1, list));
  EXPECT_TRUE(listedBefore(list, lowAt5));
  EXPECT_TRUE(listedBefore(lowAt5, highAt5));
  EXPECT_FALSE(listedBefore(highAt5, lowAt5));
  // A session must not come before itself: std::sort and the ordered containers require a strict
  // ordering.
  EXPECT_FALSE(listedBefore(lowAt5, lowAt5));
}

TEST(DraftOperations, CompletingSecretsKeepsTheEditsAndTheDirtiness) {
  const ExitProfile exit = ExitProfile::makeNew();
  // Draft and baseline both start without secrets, as when the keys could not be read at the time
  // the form was opened.
  ExitDraft baseline = ExitDraft::init(exit, std::nullopt, false, true);
  ExitDraft draft = baseline;
  draft.profile.name = "Правка";
  draft.dnsText = "9.9.9.9";
  EditSession session = EditSession::fresh(EditTarget{EditKind::exit, exit.id}, baseline, at(1));
  session.draft = draft;
  const bool dirtyBefore = session.isDirty();
  // These are references into the session's variants, so the completion changes the session itself
  // and isDirty below sees the result.
  auto& d = std::get<ExitDraft>(session.draft);
  auto& b = std::get<ExitDraft>(session.baseline);
  const ExitSecrets keys{WireGuardKeys::privateKey(), WireGuardKeys::presharedKey()};
  // The keys go into both sides. Filling the draft alone would make the arrival of the keys look
  // like an edit by the user.
  DraftOperations::completeSecrets(d, b, keys);
  EXPECT_EQ(session.isDirty(), dirtyBefore);
  for (const ExitDraft* each : {&d, &b}) {
    EXPECT_FALSE(each->secretsUnavailable);
    EXPECT_EQ(each->privateKey, keys.privateKey);
    EXPECT_EQ(each->presharedKey, keys.presharedKey);
    EXPECT_TRUE(each->synced);
  }
  EXPECT_EQ(d.profile.name, "Правка");
  EXPECT_EQ(d.dnsText, "9.9.9.9");
}

TEST(DraftOperations, SyncFlagsFollowTheBook) {
  PelorinConfiguration configuration;
  InternalProfile listed = InternalProfile::makeNew();
  InternalProfile unlisted = InternalProfile::makeNew();
  configuration.iCloud.profiles.push_back(listed.id);
  EXPECT_FALSE(DraftOperations::newProfile(configuration).synced);
  // Being listed is not enough: while iCloud.enabled is false, even the listed profile gives an
  // unsynced draft.
  EXPECT_FALSE(DraftOperations::storedProfile(listed, std::nullopt, configuration).synced);
  configuration.iCloud.enabled = true;
  EXPECT_TRUE(DraftOperations::newProfile(configuration).synced);
  EXPECT_TRUE(DraftOperations::newExit(configuration).synced);
  EXPECT_TRUE(DraftOperations::storedProfile(listed, std::nullopt, configuration).synced);
  // With syncing on, a stored profile still follows the list, whereas new items start as synced.
  EXPECT_FALSE(DraftOperations::storedProfile(unlisted, std::nullopt, configuration).synced);
  const ProfileDraft fresh = DraftOperations::newProfile(configuration);
  EXPECT_EQ(fresh.profile.port, 443);
  EXPECT_EQ(fresh.profile.tcpProbePort, 3389);
  EXPECT_TRUE(fresh.isNew);
}

TEST(DraftOperations, TheSavedFormIsTheStoredItemOrNone) {
  PelorinConfiguration configuration;
  InternalProfile profile = InternalProfile::makeNew();
  profile.addresses = {"10.0.0.0/8", "10.2.0.0/16"};
  ProfileDraft draft = ProfileDraft::init(profile, std::string("secret"), true, false);
  // The same two addresses as in the profile, but separated by a comma. The saved form below has
  // them one per line, which shows that its text is rebuilt from the stored profile and not copied
  // from the draft.
  draft.addressesText = "10.0.0.0/8, 10.2.0.0/16";
  // The configuration does not hold the profile yet, so there is no saved form to return.
  EXPECT_FALSE(DraftOperations::savedForm(draft, configuration));
  configuration.profiles.push_back(profile);
  const auto saved = DraftOperations::savedForm(draft, configuration);
  ASSERT_TRUE(saved);
  const ProfileDraft& form = std::get<ProfileDraft>(*saved);
  EXPECT_FALSE(form.isNew);
  // The password was given to the draft and not to the profile put in the configuration, so it has
  // to be carried over from the draft.
  EXPECT_EQ(form.password, "secret");
  EXPECT_EQ(form.addressesText, "10.0.0.0/8\n10.2.0.0/16");
  // The mark for unreadable secrets travels from the draft into the saved form too.
  draft.secretsUnavailable = true;
  EXPECT_TRUE(
      std::get<ProfileDraft>(*DraftOperations::savedForm(draft, configuration)).secretsUnavailable);
}

}  // namespace
}  // namespace pelorin::form_state_test
