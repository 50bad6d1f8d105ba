/*
 * Pins the JSON form of the engine snapshot and the way it reads back. Most tests start from one
 * stored document, which must match the built sample in both directions, then break or change a
 * single place in a copy and read it through the protocol's own coding. From this come the rules
 * checked here: which keys may be left out, which are required, which values are refused, and that
 * unknown keys do no harm. The last tests leave JSON aside and check session lookup, counting,
 * equality and hashing.
 */
#include "core/protocol/engine_snapshot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/protocol/helper_coding.h"
#include "testlab/protocol/helper_record_samples.h"
#include "testlab/test_files.h"

namespace pelorin::engine_snapshot_test {
namespace {

using testlab::kExitID;
using testlab::kInternalID;
using testlab::sampleSnapshot;

JSONValue fixture(const std::string& name) {
  return parseJSON(testlab::fixtureText(name));
}

// Goes through HelperCoding, so points in time are read as seconds since 1970, the same form that
// document() writes.
EngineSnapshot read(const JSONValue& document) {
  return HelperCoding::decode<EngineSnapshot>(document);
}

TEST(EngineSnapshot, EveryFieldHasItsKey) {
  const JSONValue full = fixture("engine_snapshot_full.json");
  // Writing and reading are each compared with the stored document. A round trip alone would still
  // pass if toJSON and fromJSON shared the same wrong key.
  EXPECT_EQ(HelperCoding::document(sampleSnapshot()), full);
  EXPECT_EQ(read(full), sampleSnapshot());
  EXPECT_EQ(std::hash<EngineSnapshot>{}(read(full)), std::hash<EngineSnapshot>{}(sampleSnapshot()));
}

TEST(EngineSnapshot, ASwitchedOffConnectionWithoutSessionWritesOnlyTheRequiredKeys) {
  // Only the id is set, so the expected text also pins the defaults of a new session: kind
  // "internal", status "disconnected", no attempts and a hidden ping, which is written as an
  // object keyed by its case.
  SessionSnapshot idle;
  idle.id = kInternalID;
  EXPECT_EQ(
      HelperCoding::encode(idle),
      R"({"attempts":0,"domains":[],"enabled":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
      R"("kind":"internal","ping":{"hidden":{}},"status":"disconnected","warnings":[]})");
  EXPECT_EQ(HelperCoding::decode<SessionSnapshot>(HelperCoding::document(idle)), idle);
}

TEST(EngineSnapshot, AnEmptySnapshotStillHoldsEveryRequiredKey) {
  const EngineSnapshot empty;
  // Empty lists and empty texts are still written, while the absent optionals and the empty check
  // log leave no key. The default time comes out as 0.0, the start of 1970.
  EXPECT_EQ(
      HelperCoding::encode(empty),
      R"({"configurationDigest":"","directDomains":[],"foreignFullTunnel":[],"generatedAt":0.0,)"
      R"("helperVersion":"","missingSecrets":[],"sessions":[],"staleProfiles":[]})");
  EXPECT_EQ(read(HelperCoding::document(empty)), empty);
}

TEST(EngineSnapshot, OptionalKeysMayBeMissingOrNull) {
  const JSONValue full = fixture("engine_snapshot_full.json");
  const char* snapshotOptional[] = {"physical", "proxyWarning", "checkLog"};
  for (const char* key : snapshotOptional) {
    SCOPED_TRACE(key);
    JSONValue missing = full;
    missing.erase(key);
    JSONValue null = full;
    null[key] = nullptr;
    // A missing key and an explicit null must give the same value. The comparison with the sample
    // after it proves that the key was set in the stored document; without it, erasing a key that
    // was never there would pass unnoticed.
    EXPECT_EQ(read(missing), read(null));
    EXPECT_NE(read(missing), sampleSnapshot());
  }
  const char* sessionOptional[] = {
      "connectedSince",    "nextAttempt", "interface", "tunnelAddress",     "gateway",
      "serverAddress",     "dnsServer",   "detail",    "certificateSHA256", "certificateSubject",
      "certificateIssuer", "silenceNote", "pause",     "kickedAt",          "awaitingTraffic"};
  for (const char* key : sessionOptional) {
    SCOPED_TRACE(key);
    JSONValue missing = full;
    missing["sessions"][0].erase(key);
    JSONValue null = full;
    null["sessions"][0][key] = nullptr;
    EXPECT_EQ(read(missing), read(null));
    EXPECT_NE(read(missing), sampleSnapshot());
    // Written back, an absent value leaves its key out instead of writing null.
    EXPECT_FALSE(HelperCoding::document(read(missing))["sessions"][0].contains(key));
  }
  // These keys are tried on the second session. The inequality shows that the document sets each
  // of them there and that the reader takes them over.
  for (const char* key : {"externalIPv4", "lastHandshake", "exitDNS"}) {
    JSONValue missing = full;
    missing["sessions"][1].erase(key);
    EXPECT_NE(read(missing), sampleSnapshot()) << key;
  }
  JSONValue withoutProblem = full;
  withoutProblem["sessions"][0]["domains"][0].erase("problem");
  EXPECT_FALSE(read(withoutProblem).sessions[0].domains[0].problem);
}

TEST(EngineSnapshot, AwaitingTrafficIsWrittenOnlyWhenTrue) {
  JSONValue full = fixture("engine_snapshot_full.json");
  // An explicit false is accepted when read but dropped when written, so false and a missing key
  // end in the same document.
  full["sessions"][0]["awaitingTraffic"] = false;
  const EngineSnapshot snapshot = read(full);
  EXPECT_FALSE(snapshot.sessions[0].awaitingTraffic);
  EXPECT_FALSE(HelperCoding::document(snapshot)["sessions"][0].contains("awaitingTraffic"));
}

TEST(EngineSnapshot, AMissingRequiredKeyMakesTheSnapshotUnreadable) {
  const JSONValue full = fixture("engine_snapshot_full.json");
  for (const char* key :
       {"generatedAt", "helperVersion", "sessions", "directDomains", "foreignFullTunnel",
        "missingSecrets", "configurationDigest", "staleProfiles"}) {
    // Each round starts from a fresh copy, so exactly one key is missing and the error can only
    // come from that one.
    JSONValue broken = full;
    broken.erase(key);
    EXPECT_THROW(read(broken), JSONDecodeError) << key;
  }
  for (const char* key :
       {"id", "kind", "enabled", "status", "ping", "attempts", "warnings", "domains"}) {
    JSONValue broken = full;
    // A fault inside one session or one domain refuses the whole snapshot; the reader does not
    // skip the bad entry and keep the rest.
    broken["sessions"][1].erase(key);
    EXPECT_THROW(read(broken), JSONDecodeError) << key;
  }
  for (const char* key : {"name", "addresses"}) {
    JSONValue broken = full;
    broken["directDomains"][0].erase(key);
    EXPECT_THROW(read(broken), JSONDecodeError) << key;
  }
}

TEST(EngineSnapshot, ValuesOfTheWrongFormAreRefused) {
  const JSONValue full = fixture("engine_snapshot_full.json");
  // One wrong value and the place it goes to. A JSON pointer reaches any depth: "/sessions/0/ping"
  // is the ping of the first session.
  struct Breakage {
    const char* name;
    JSONValue::json_pointer place;
    JSONValue value;
  };
  // Values are neither converted nor tidied: 1 is not true, "2" is not a number, and an address
  // with a leading space is refused. 18446744073709551615 is 2^64 - 1, beyond the largest signed
  // 64-bit value, so it must fail instead of wrapping to -1. A ping must be an object with exactly
  // one known case, so both the empty object and the one with two cases fail.
  const Breakage breakages[] = {
      {"status in other letter case", JSONValue::json_pointer("/sessions/0/status"), "Connected"},
      {"unknown status", JSONValue::json_pointer("/sessions/0/status"), "sleeping"},
      {"unknown kind", JSONValue::json_pointer("/sessions/0/kind"), "vpn"},
      {"unknown DNS mode", JSONValue::json_pointer("/sessions/1/exitDNS"), "tunnel"},
      {"short address", JSONValue::json_pointer("/sessions/0/gateway"), "10.20.0"},
      {"address with spaces", JSONValue::json_pointer("/sessions/0/dnsServer"), " 10.20.0.53"},
      {"domain address", JSONValue::json_pointer("/directDomains/0/addresses/0"), "256.1.1.1"},
      {"attempts with a fraction", JSONValue::json_pointer("/sessions/0/attempts"), 1.5},
      {"attempts beyond 64 bits", JSONValue::json_pointer("/sessions/0/attempts"),
       18446744073709551615ULL},
      {"attempts as text", JSONValue::json_pointer("/sessions/0/attempts"), "2"},
      {"enabled as number", JSONValue::json_pointer("/sessions/0/enabled"), 1},
      {"date as text", JSONValue::json_pointer("/generatedAt"), "2023-11-14T22:13:20Z"},
      {"UUID too short", JSONValue::json_pointer("/missingSecrets/0"), "0F7C4B1A"},
      {"stale id as number", JSONValue::json_pointer("/staleProfiles/0"), 7},
      {"ping without case", JSONValue::json_pointer("/sessions/0/ping"), JSONValue::object()},
      {"ping with two cases",
       JSONValue::json_pointer("/sessions/0/ping"),
       {{"hidden", JSONValue::object()}, {"waiting", JSONValue::object()}}},
      {"reply without milliseconds",
       JSONValue::json_pointer("/sessions/0/ping"),
       {{"reply", JSONValue::object()}}},
      {"reply as text", JSONValue::json_pointer("/sessions/0/ping"), {{"reply", {{"_0", "12"}}}}},
      {"ping as text", JSONValue::json_pointer("/sessions/0/ping"), "hidden"},
      {"sessions as object", JSONValue::json_pointer("/sessions"), JSONValue::object()},
      {"session as text", JSONValue::json_pointer("/sessions/0"), "session"},
      {"warnings of numbers", JSONValue::json_pointer("/sessions/0/warnings/0"), 3},
      {"physical without address", JSONValue::json_pointer("/physical"), {{"interface", "eth0"}}},
      {"subnet prefix beyond 32", JSONValue::json_pointer("/physical/subnet/prefixLength"), 33},
      {"pause without manual", JSONValue::json_pointer("/sessions/0/pause"), {{"holder", "x"}}},
      {"check log as list", JSONValue::json_pointer("/checkLog"), JSONValue::array()},
      {"check result without time",
       JSONValue::json_pointer("/checkLog/E621E1F8-C36C-495A-93FC-0C247A3E6E5F|process"),
       {{"signature", "true||"}}},
      {"check time as text",
       JSONValue::json_pointer("/checkLog/E621E1F8-C36C-495A-93FC-0C247A3E6E5F|process/loggedAt"),
       "yesterday"},
  };
  for (const Breakage& b : breakages) {
    SCOPED_TRACE(b.name);
    JSONValue broken = full;
    // The "|" in a check log key has no special meaning in a JSON pointer; only "/" separates the
    // steps, so "<UUID>|process" is one key.
    broken[b.place] = b.value;
    EXPECT_THROW(read(broken), JSONDecodeError);
  }
}

TEST(EngineSnapshot, UnknownKeysAreIgnored) {
  JSONValue full = fixture("engine_snapshot_full.json");
  // Extra keys at the top and inside a session must change nothing, so a document from a writer
  // that knows more fields still reads to an equal snapshot.
  full["future"] = {1, 2};
  full["sessions"][0]["future"] = "x";
  EXPECT_EQ(read(full), sampleSnapshot());
}

TEST(EngineSnapshot, FindsSessionsAndCountsTheConnectedOnes) {
  EngineSnapshot snapshot = sampleSnapshot();
  ASSERT_NE(snapshot.session(kExitID), nullptr);
  EXPECT_EQ(snapshot.session(kExitID)->kind, ProfileKind::exit);
  EXPECT_EQ(snapshot.session(testlab::uuid("00000000-0000-0000-0000-000000000001")), nullptr);
  EXPECT_EQ(snapshot.connectedCount(), 2);
  // Changing these two sessions takes the count from 2 to 0, so they were the two connected ones,
  // and neither reconnecting nor paused counts.
  snapshot.sessions[0].status = ConnectionStatus::reconnecting;
  snapshot.sessions[1].status = ConnectionStatus::paused;
  EXPECT_EQ(snapshot.connectedCount(), 0);
  snapshot.sessions.push_back(snapshot.sessions[0]);  // a repeated id: the first one counts
  snapshot.sessions.back().status = ConnectionStatus::connected;
  // With the id repeated, lookup stops at the first session, which is reconnecting, while the
  // count goes over the whole list and finds the connected copy at its end.
  EXPECT_EQ(snapshot.session(kInternalID)->status, ConnectionStatus::reconnecting);
  EXPECT_EQ(snapshot.connectedCount(), 1);
}

TEST(EngineSnapshot, EqualityCoversEveryField) {
  // Each copy differs from the sample in one place, at different depths: a direct member, a
  // session's ping, a domain's address list and a check log entry. The defaulted comparison of the
  // snapshot relies on the nested types comparing their own members.
  const EngineSnapshot sample = sampleSnapshot();
  EngineSnapshot later = sample;
  later.generatedAt = fromSecondsSince1970(1700000100.75);
  EXPECT_NE(later, sample);
  EngineSnapshot otherPing = sample;
  otherPing.sessions[0].ping = PingState::reply(12.6);
  EXPECT_NE(otherPing, sample);
  EngineSnapshot otherDomain = sample;
  otherDomain.directDomains[0].addresses.clear();
  EXPECT_NE(otherDomain, sample);
  EngineSnapshot otherCheck = sample;
  otherCheck.checkLog.begin()->second.loggedAt = fromSecondsSince1970(1700000051);
  EXPECT_NE(otherCheck, sample);
  // Unequal values may share a hash in general; for this fixed pair a difference shows that the
  // check log's contents reach the hash.
  EXPECT_NE(std::hash<EngineSnapshot>{}(otherCheck), std::hash<EngineSnapshot>{}(sample));
}

}  // namespace
}  // namespace pelorin::engine_snapshot_test
