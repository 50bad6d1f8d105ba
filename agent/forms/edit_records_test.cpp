/*
 * Checks how the form records read and write JSON, with no agent or daemon running. Two builders
 * give drafts with only the required members, `with` and `without` change one member in a copy,
 * and `read` turns a refusal into an empty optional. A test can thus start from JSON that reads
 * and show which change makes it fail, or write a record and read it back to compare. The
 * builders' output must stay readable, because some tests dereference the result at once.
 */
#include "agent/forms/edit_records.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"

namespace pelorin::edit_records_test {
namespace {

// Used for both writing and reading, as a round trip only holds when the two sides agree on the
// dates format.
constexpr JSONDates kDates = JSONDates::secondsSince1970;
// In upper case because written ids are compared with it as text, and they come out in upper case.
const char* const kID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Any standard exception counts as a refusal, so an empty result does not tell which member was at
// fault; keep each refusal case to one change where possible.
template <typename Record>
std::optional<Record> read(const JSONValue& json) {
  try {
    return JSONReader(json, kDates).decode<Record>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

JSONValue profileDraftJSON() {
  InternalProfile profile = InternalProfile::makeNew();
  profile.id = *UUID::parse(kID);
  return JSONValue{{"profile", profile.toJSON(kDates)},
                   {"password", "p"},
                   {"addressesText", "10.0.0.0/8"},
                   {"domainsText", ""},
                   {"trustedCertificatesText", ""},
                   {"secretsUnavailable", false},
                   {"isNew", true}};
}

JSONValue exitDraftJSON() {
  ExitProfile exit = ExitProfile::makeNew();
  exit.id = *UUID::parse(kID);
  return JSONValue{
      {"profile", exit.toJSON(kDates)}, {"privateKey", "k"},           {"presharedKey", ""},
      {"dnsText", "1.1.1.1, 1.0.0.1"},  {"secretsUnavailable", false}, {"isNew", false}};
}

// The JSON comes in by value, so the caller's object stays as it was and can serve the next case.
JSONValue with(JSONValue json, const std::string& key, JSONValue value) {
  json[key] = std::move(value);
  return json;
}
JSONValue without(JSONValue json, const std::string& key) {
  json.erase(key);
  return json;
}

TEST(EditRecords, EditTargetsReadStrictlyAndWriteWithoutAbsentIDs) {
  struct Case {
    const char* json;
    std::optional<EditTarget> read;
  };
  const UUID id = *UUID::parse(kID);
  // An empty expectation means refused. A missing id and a null one both read as none, lower-case
  // id digits are taken but a `kind` with a capital is not, and the shortened id text is refused
  // because it has four groups instead of five.
  const Case cases[] = {
      {R"({"kind":"directList"})", EditTarget{EditKind::directList, std::nullopt}},
      {R"({"kind":"profile","id":null})", EditTarget{EditKind::profile, std::nullopt}},
      {R"({"kind":"exit","id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","extra":1})",
       EditTarget{EditKind::exit, id}},
      {R"({"kind":"Profile"})", std::nullopt},
      {R"({"kind":""})", std::nullopt},
      {R"({"kind":1})", std::nullopt},
      {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", std::nullopt},
      {R"({"kind":"exit","id":"E621E1F8-C36C-495A-93FC"})", std::nullopt},
      {R"({"kind":"exit","id":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read<EditTarget>(parseJSON(c.json)), c.read) << c.json;
  }
  EXPECT_EQ((EditTarget{EditKind::directList, std::nullopt}.toJSON(kDates)),
            parseJSON(R"({"kind":"directList"})"));
  EXPECT_EQ((EditTarget{EditKind::exit, id}.toJSON(kDates)["id"]), kID);
  EXPECT_NE((EditTarget{EditKind::profile, std::nullopt}), (EditTarget{EditKind::profile, id}));
}

TEST(EditRecords, DraftRecordsRefuseMissingNullAndMistypedRequiredMembers) {
  const JSONValue profile = profileDraftJSON();
  const JSONValue exit = exitDraftJSON();
  // Both drafts must read as they are, or the refusals below would pass for the wrong reason.
  ASSERT_TRUE(read<ProfileDraftInfo>(profile));
  ASSERT_TRUE(read<ExitDraftInfo>(exit));
  for (const char* key : {"profile", "password", "addressesText", "domainsText",
                          "trustedCertificatesText", "secretsUnavailable", "isNew"}) {
    EXPECT_FALSE(read<ProfileDraftInfo>(without(profile, key))) << key;
    EXPECT_FALSE(read<ProfileDraftInfo>(with(profile, key, nullptr))) << key;
    // An array fits none of these members, which are an object, texts and flags. The number 12
    // does the same job for the exit draft below.
    EXPECT_FALSE(read<ProfileDraftInfo>(with(profile, key, JSONValue::array()))) << key;
  }
  for (const char* key :
       {"profile", "privateKey", "presharedKey", "dnsText", "secretsUnavailable", "isNew"}) {
    EXPECT_FALSE(read<ExitDraftInfo>(without(exit, key))) << key;
    EXPECT_FALSE(read<ExitDraftInfo>(with(exit, key, nullptr))) << key;
    EXPECT_FALSE(read<ExitDraftInfo>(with(exit, key, 12))) << key;
  }
  // Optional members take a value of their type or nothing.
  EXPECT_FALSE(read<ProfileDraftInfo>(with(profile, "synced", "yes")));
  EXPECT_FALSE(read<ExitDraftInfo>(with(exit, "publicKey", 1)));
  EXPECT_FALSE(read<ExitDraftInfo>(with(exit, "lacksOwnKey", "true")));
  // A nested profile its own reader refuses.
  JSONValue badProfile = profile;
  badProfile["profile"]["id"] = "not-a-uuid";
  EXPECT_FALSE(read<ProfileDraftInfo>(badProfile));
}

TEST(EditRecords, ExitDraftWorkedOutMembersDefaultAndTravel) {
  const ExitDraftInfo bare = *read<ExitDraftInfo>(exitDraftJSON());
  EXPECT_FALSE(bare.lacksOwnKey);
  EXPECT_EQ(bare.maskHint, "");
  EXPECT_FALSE(bare.publicKey);
  EXPECT_FALSE(bare.synced);
  JSONValue nulls = exitDraftJSON();
  for (const char* key :
       {"lacksOwnKey", "maskHint", "publicKey", "scriptNote", "needsVPSNote", "synced"}) {
    nulls[key] = nullptr;
  }
  // Six nulls must equal six missing keys: the two with defaults fall back to false and an empty
  // text, the four optionals to unset.
  EXPECT_EQ(read<ExitDraftInfo>(nulls), bare);

  ExitDraftInfo full = bare;
  full.publicKey = "pub";
  full.lacksOwnKey = true;
  full.needsVPSNote = "note";
  full.maskHint = "hint";
  // False is a set value here, so it must come back as false and not as unset.
  full.synced = false;
  const JSONValue written = full.toJSON(kDates);
  EXPECT_EQ(read<ExitDraftInfo>(written), full);
  // `scriptNote` is the one optional left unset above, so its key must be missing.
  EXPECT_FALSE(written.contains("scriptNote"));
  // Always written even at their defaults.
  const JSONValue plain = bare.toJSON(kDates);
  EXPECT_EQ(plain["lacksOwnKey"], false);
  EXPECT_EQ(plain["maskHint"], "");
  EXPECT_FALSE(plain.contains("synced"));
  EXPECT_FALSE(plain.contains("publicKey"));
}

TEST(EditRecords, ProfileDraftWithoutSyncedWritesBackWithoutIt) {
  const ProfileDraftInfo info = *read<ProfileDraftInfo>(profileDraftJSON());
  EXPECT_FALSE(info.synced);
  EXPECT_FALSE(info.toJSON(kDates).contains("synced"));
  EXPECT_EQ(info.profile.id.text(), kID);
  // Without a password even a form without secrets is unreadable.
  EXPECT_FALSE(read<ProfileDraftInfo>(
      with(without(profileDraftJSON(), "password"), "secretsUnavailable", true)));
}

TEST(EditRecords, EditStateAlwaysWritesItsListsAndRoundTrips) {
  EditState state;
  state.target = EditTarget{EditKind::directList, std::nullopt};
  state.directList = DirectListDraftInfo{"10.0.0.0/8", "corp.example"};
  const JSONValue json = state.toJSON(kDates);
  EXPECT_EQ(json["issues"], JSONValue::array());
  EXPECT_EQ(json["notes"], JSONValue::array());
  for (const char* key : {"profile", "exit", "failure", "importedFrom", "importSummary"}) {
    EXPECT_FALSE(json.contains(key)) << key;
  }
  EXPECT_EQ(read<EditState>(json), state);

  state.issues = {{"address:2", "Неверная сеть"}};
  state.notes = {"n"};
  state.failure = "f";
  state.importedFrom = "office.conf";
  state.importSummary = "Шлюз и логин перенесены из файла.";
  EXPECT_EQ(state.toJSON(kDates)["importSummary"], "Шлюз и логин перенесены из файла.");
  EXPECT_EQ(read<EditState>(state.toJSON(kDates)), state);
  // These seven keys are the required ones; the drafts are not among them, as each of those may be
  // missing.
  for (const char* key :
       {"target", "isDirty", "issues", "attempted", "saving", "justSaved", "notes"}) {
    EXPECT_FALSE(read<EditState>(without(state.toJSON(kDates), key))) << key;
  }
  // One element with a number as `field` and no `message` is enough to refuse the whole state.
  EXPECT_FALSE(read<EditState>(with(json, "issues", JSONValue::array({JSONValue{{"field", 1}}}))));
}

TEST(EditRecords, SaveReplyCarriesAMessageOnlyWhenGivenAndReadsAnyOutcome) {
  const SaveReply saved{"saved", std::nullopt, std::nullopt};
  EXPECT_EQ(saved.toJSON(kDates), parseJSON(R"({"outcome":"saved"})"));
  const SaveReply failed{"failed", "Сохранение уже идёт", std::nullopt};
  EXPECT_EQ(read<SaveReply>(failed.toJSON(kDates)), failed);
  EXPECT_EQ(read<SaveReply>(parseJSON(R"({"outcome":"later"})"))->outcome, "later");
  EXPECT_FALSE(read<SaveReply>(parseJSON(R"({"message":"x"})")));
}

TEST(EditRecords, UpdateArgumentsNeedOnlyATargetAndIgnoreUnknownKeys) {
  const auto bare = read<EditUpdateArgs>(parseJSON(R"({"target":{"kind":"profile"},"x":[1]})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->profile || bare->exit || bare->directList);
  JSONValue args{{"target", {{"kind", "exit"}, {"id", kID}}}, {"exit", exitDraftJSON()}};
  const auto withExit = read<EditUpdateArgs>(args);
  ASSERT_TRUE(withExit && withExit->exit);
  EXPECT_EQ(withExit->exit->dnsText, "1.1.1.1, 1.0.0.1");
  // A draft that cannot be read spoils the whole argument record.
  args["profile"] = JSONValue{{"password", "p"}};
  // The target is an exit and its draft is still readable, yet the profile draft with only a
  // password refuses the record.
  EXPECT_FALSE(read<EditUpdateArgs>(args));
  // The target is read before the drafts, so its absence alone refuses this one.
  EXPECT_FALSE(read<EditUpdateArgs>(parseJSON(R"({"exit":{}})")));
}

}  // namespace
}  // namespace pelorin::edit_records_test
