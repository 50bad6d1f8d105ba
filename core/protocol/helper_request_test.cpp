/*
 * Checks the JSON form of requests in both directions, starting from a table that pairs sample
 * requests with the documents they must write. The table drives the round trip, equality, hash and
 * answered-at-once tests, so a new row is covered by all of them. Separate tables hold input that
 * must read although it is spelled differently, and input that must be refused with a given kind
 * of error. The read helper is the common way in for all text.
 */
#include "core/protocol/helper_request.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/protocol/helper_coding.h"
#include "testlab/protocol/helper_record_samples.h"

namespace pelorin::helper_request_test {
namespace {

using testlab::kExitID;
using testlab::kInternalID;
using testlab::sampleConfiguration;
using testlab::sampleSecrets;
using Request = HelperRequest;

// Both documents come from the same encoder that the requests use, so the table checks where these
// payloads sit and not their own fields.
const JSONValue kConfiguration = HelperCoding::document(sampleConfiguration());
const JSONValue kSecrets = HelperCoding::document(sampleSecrets());
// The text forms of kInternalID and kExitID, in the upper case that the encoder writes.
constexpr const char* kInternal = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* kExit = "0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567";

// A sample request, the document it must write and a label shown when a check on it fails.
struct Case {
  const char* name;
  Request request;
  JSONValue json;
};

// Every case of the request, with payloads present and absent.
std::vector<Case> allCases() {
  // The half second checks that fractions survive the round trip; .5 has an exact binary form, so
  // comparing for equality is sound.
  const GatewayPause pause{"ноутбук", fromSecondsSince1970(1700003600.5), false};
  return {
      {"hello with language",
       Request{Request::Hello{"2.3.28", "en"}},
       {{"hello", {{"clientVersion", "2.3.28"}, {"language", "en"}}}}},
      {"hello without language",
       Request{Request::Hello{"2.3.28", std::nullopt}},
       {{"hello", {{"clientVersion", "2.3.28"}}}}},
      {"snapshot", Request{Request::Snapshot{}}, {{"snapshot", JSONValue::object()}}},
      {"applyConfiguration",
       Request{Request::ApplyConfiguration{sampleConfiguration()}},
       {{"applyConfiguration", {{"_0", kConfiguration}}}}},
      {"stageRemote",
       Request{Request::StageRemote{sampleConfiguration(), sampleSecrets()}},
       {{"stageRemote", {{"_0", kConfiguration}, {"_1", kSecrets}}}}},
      {"updateSecrets",
       Request{Request::UpdateSecrets{{
           SecretsChange{SecretsChange::Internal{kInternalID, InternalSecrets{"secret"}}},
           SecretsChange{SecretsChange::Exit{kExitID, ExitSecrets{"private", "preshared"}}},
           SecretsChange{SecretsChange::Remove{kInternalID}},
       }}},
       JSONValue::parse(R"({"updateSecrets":{"_0":[
           {"internal":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":{"password":"secret"}}},
           {"exit":{"_0":"0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567","_1":{"presharedKey":"preshared","privateKey":"private"}}},
           {"remove":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}]}})")},
      {"updateSecrets empty",
       Request{Request::UpdateSecrets{}},
       {{"updateSecrets", {{"_0", JSONValue::array()}}}}},
      {"replaceAll",
       Request{Request::ReplaceAll{sampleConfiguration(), sampleSecrets()}},
       {{"replaceAll", {{"_0", kConfiguration}, {"_1", kSecrets}}}}},
      {"setEnabled",
       Request{Request::SetEnabled{kExitID, true}},
       {{"setEnabled", {{"_0", kExit}, {"_1", true}}}}},
      {"pause with pause",
       Request{Request::Pause{kInternalID, pause}},
       {{"pause",
         {{"_0", kInternal},
          {"_1", {{"holder", "ноутбук"}, {"manual", false}, {"until", 1700003600.5}}}}}}},
      {"pause ended",
       Request{Request::Pause{kInternalID, std::nullopt}},
       {{"pause", {{"_0", kInternal}}}}},
      {"disableAll", Request{Request::DisableAll{}}, {{"disableAll", JSONValue::object()}}},
      {"probe", Request{Request::Probe{kInternalID}}, {{"probe", {{"_0", kInternal}}}}},
      {"clearLogs of a connection",
       Request{Request::ClearLogs{kExitID}},
       {{"clearLogs", {{"_0", kExit}}}}},
      {"clearLogs of the watchdog log",
       Request{Request::ClearLogs{}},
       {{"clearLogs", JSONValue::object()}}},
      {"prepareUninstall",
       Request{Request::PrepareUninstall{}},
       {{"prepareUninstall", JSONValue::object()}}},
  };
}

// Throws JSONSyntaxError for text that is no JSON and JSONDecodeError for JSON that is no request;
// the tests below tell the two apart.
Request read(std::string_view text) {
  return HelperCoding::parse<Request>(text);
}

TEST(HelperRequest, EveryCaseRoundTripsThroughItsJSONForm) {
  // A set, because some cases fill two rows, such as hello with and without a language.
  std::set<std::string_view> names;
  for (const Case& c : allCases()) {
    SCOPED_TRACE(c.name);
    names.insert(c.request.name());
    EXPECT_EQ(HelperCoding::document(c.request), c.json);
    const std::string written = HelperCoding::encode(c.request);
    // The expected document goes through the compact writer, so the encoder must match it in key
    // order and spacing too.
    EXPECT_EQ(written, writeCompactJSON(c.json));
    EXPECT_EQ(read(written), c.request);
    EXPECT_EQ(HelperCoding::encode(read(written)), written);  // same bytes every time
  }
  // Distinct names are counted against the variant's alternatives, so a case added to the request
  // without a row in the table fails here.
  EXPECT_EQ(names.size(), std::variant_size_v<Request::Case>);
}

TEST(HelperRequest, DatesInsideAreSecondsSince1970) {
  const JSONValue json =
      HelperCoding::document(Request{Request::ApplyConfiguration{sampleConfiguration()}});
  // Looks into a record nested inside the configuration to show that the date form is passed all
  // the way down; the .25 shows that fractions of a second are kept.
  EXPECT_EQ(json["applyConfiguration"]["_0"]["iCloud"]["lastAgreedAt"], 1700000000.25);
}

TEST(HelperRequest, EqualityAndHashFollowCaseAndPayload) {
  std::vector<Case> cases = allCases();
  std::unordered_set<std::size_t> hashes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Comparing each row with each other one means that rows of the same case, such as pause with
    // and without its payload, must differ by payload alone.
    for (std::size_t j = 0; j < cases.size(); ++j)
      EXPECT_EQ(cases[i].request == cases[j].request, i == j);
    hashes.insert(std::hash<Request>{}(cases[i].request));
  }
  // Unequal values may collide in principle; these samples are expected not to, which would catch
  // a hash that leaves out the case or an optional payload.
  EXPECT_EQ(hashes.size(), cases.size());
  // Row 3, applyConfiguration, is built a second time, so the hash must follow from the value and
  // not from the object that holds it.
  EXPECT_EQ(std::hash<Request>{}(allCases()[3].request), std::hash<Request>{}(cases[3].request));
}

TEST(HelperRequest, ReadsWhatOtherWritersMaySend) {
  struct Reading {
    const char* name;
    const char* text;
    Request expected;
  };
  // Null stands for an absent optional payload, unknown keys are ignored both inside and beside
  // the case, and neither the language nor the client version is held to a list of known values.
  const Reading readings[] = {
      {"lower-case UUID", R"({"probe":{"_0":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}})",
       Request{Request::Probe{kInternalID}}},
      {"unknown keys beside the case", R"({"snapshot":{"extra":1},"comment":"x"})",
       Request{Request::Snapshot{}}},
      {"null optional payload",
       R"({"pause":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":null}})",
       Request{Request::Pause{kInternalID, std::nullopt}}},
      {"null language", R"({"hello":{"clientVersion":"x","language":null}})",
       Request{Request::Hello{"x", std::nullopt}}},
      {"null log id", R"({"clearLogs":{"_0":null}})", Request{Request::ClearLogs{}}},
      {"any language text", R"({"hello":{"clientVersion":"","language":"de"}})",
       Request{Request::Hello{"", "de"}}},
  };
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(read(r.text), r.expected);
  }
  // An id read in lower case is written in upper case, so the spelling of the input is not kept.
  EXPECT_EQ(HelperCoding::encode(read(readings[0].text)),
            R"({"probe":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})");
}

TEST(HelperRequest, RefusesWhatIsNoRequest) {
  struct Refusal {
    const char* name;
    const char* text;
    JSONDecodeError::Kind kind;
  };
  using Kind = JSONDecodeError::Kind;
  // The kinds follow one scheme: an absent key is keyNotFound, a null where a value is needed is
  // valueNotFound, a string that is no UUID is dataCorrupted, and a value of another type or a
  // wrong number of case keys is typeMismatch.
  const Refusal refusals[] = {
      {"two case keys", R"({"snapshot":{},"disableAll":{}})", Kind::typeMismatch},
      {"no case key", R"({"reboot":{}})", Kind::typeMismatch},
      {"empty object", "{}", Kind::typeMismatch},
      {"case in other letter case", R"({"Snapshot":{}})", Kind::typeMismatch},
      {"not an object", R"(["snapshot"])", Kind::typeMismatch},
      {"case value null", R"({"snapshot":null})", Kind::valueNotFound},
      {"case value true", R"({"snapshot":true})", Kind::typeMismatch},
      {"case value a list", R"({"disableAll":[]})", Kind::typeMismatch},
      {"boolean given as number",
       R"({"setEnabled":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":1}})",
       Kind::typeMismatch},
      {"missing boolean", R"({"setEnabled":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})",
       Kind::keyNotFound},
      {"missing id", R"({"probe":{}})", Kind::keyNotFound},
      {"id that is no UUID", R"({"probe":{"_0":"E621E1F8"}})", Kind::dataCorrupted},
      {"missing client version", R"({"hello":{"language":"ru"}})", Kind::keyNotFound},
      {"missing secrets", R"({"replaceAll":{"_0":{}}})", Kind::keyNotFound},
      {"pause without manual", R"({"pause":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","_1":{}}})",
       Kind::keyNotFound},
      {"secrets change with two cases",
       R"({"updateSecrets":{"_0":[{"remove":{"_0":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},"exit":{}}]}})",
       Kind::typeMismatch},
      {"configuration of a wrong type", R"({"applyConfiguration":{"_0":{"profiles":{}}}})",
       Kind::typeMismatch},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // An exception of another type is not caught here and fails the test, so each row must end in
    // a JSONDecodeError.
    try {
      read(r.text);
      ADD_FAILURE() << "read";
    } catch (const JSONDecodeError& error) {
      EXPECT_EQ(error.kind(), r.kind) << error.what();
    }
  }
}

TEST(HelperRequest, NumbersBeyondADoubleAreNoJSON) {
  // The largest double is about 1.8e308, so 1e400 does not fit. In the second text the number sits
  // inside a snapshot payload, where unknown keys are otherwise ignored, and the text is still
  // refused as a syntax error.
  for (const char* text : {R"({"probe":{"_0":1e400}})", R"({"snapshot":{"_0":[-1e400]}})"}) {
    EXPECT_THROW(read(text), JSONSyntaxError) << text;
  }
}

TEST(HelperRequest, AWrongNumberOfCaseKeysHasTheFixedMessage) {
  // Two known cases and no key at all must lead to the same text.
  for (const char* text : {R"({"snapshot":{},"disableAll":{}})", "{}"}) {
    try {
      read(text);
      ADD_FAILURE() << text;
    } catch (const JSONDecodeError& error) {
      EXPECT_EQ(error.detail(), "Invalid number of keys found, expected one.");
    }
  }
}

TEST(HelperRequest, HelloAndSnapshotAreAnsweredAtOnce) {
  for (const Case& c : allCases()) {
    // The request handler copies this flag into servedWhileStopping, so changing the set of names
    // here also changes what a stopping daemon still serves.
    const bool atOnce = c.request.name() == "hello" || c.request.name() == "snapshot";
    EXPECT_EQ(c.request.isAnsweredAtOnce(), atOnce) << c.name;
  }
}

TEST(SecretsChange, NamesItsConnection) {
  // Each alternative carries its own id, and id() must return it whichever one is held; the empty
  // secrets play no part.
  EXPECT_EQ((SecretsChange{SecretsChange::Internal{kInternalID, {}}}.id()), kInternalID);
  EXPECT_EQ((SecretsChange{SecretsChange::Exit{kExitID, {}}}.id()), kExitID);
  EXPECT_EQ((SecretsChange{SecretsChange::Remove{kExitID}}.id()), kExitID);
}

}  // namespace
}  // namespace pelorin::helper_request_test
