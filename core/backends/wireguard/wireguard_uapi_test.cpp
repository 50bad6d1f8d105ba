/*
 * Exercises the three readers of WireGuard answers with tables of well-formed and damaged texts.
 * The dump tests put a varied peer line between a valid interface line and a valid peer, then let
 * random changes loose on a recorded dump. The get tests compare that recording with a socket
 * answer about the same peers and check that errno decides whether an answer counts. The set tests
 * do the same for the signed number in a set's answer.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/platform/wireguard_driving.h"
#include "testlab/test_files.h"

namespace pelorin::wireguard_uapi_test {
namespace {

using WireGuardUAPI::parseDump;
using WireGuardUAPI::PeerState;

const std::string kInterfaceLine =
    "wIEKXQl10X9Pi2ui4WeCBLD46XTE+By6gpiumZG4pmo=\t11g4glk5HawYBnziBBUfts2D0YfC1n2XgIBMBdf0P0s="
    "\t51820\toff\n";

// Builds a line of eight fields with its line break. The numbers are texts so that cases can pass
// unreadable ones; received comes before sent, as in the dump.
std::string peerLine(const std::string& endpoint, const std::string& handshake,
                     const std::string& rx, const std::string& tx) {
  return "v015P+DKcXOrVqwOn8Nn1VMJiUl+bro5fCHfGJFeHk4=\t(none)\t" + endpoint + "\t0.0.0.0/0\t" +
         handshake + "\t" + rx + "\t" + tx + "\t25\n";
}

TEST(WireGuardDump, InterfaceLineDecidesWhetherThereIsAnAnswer) {
  struct Case {
    std::string output;
    bool answered;
  };
  // The first line needs exactly four fields, but their content is not checked: three tabs alone
  // make four empty fields and pass. The last line break may be missing. The 70000-character case
  // has four fields and fails by its length, above the limit of 65536.
  const Case cases[] = {
      {"", false},
      {"\n", false},
      {"a\tb\tc\n", false},
      {"a\tb\tc\td\te\n", false},
      {"a\tb\tc\td", true},
      {"a\tb\tc\td\r\n", true},
      {"\t\t\t\n", true},
      {"garbage\n" + kInterfaceLine, false},
      {std::string(70000, 'x') + "\tb\tc\td\n", false},
  };
  // The start of the output is enough to tell the case, and keeps the long one out of the message.
  for (const Case& c : cases)
    EXPECT_EQ(parseDump(c.output).has_value(), c.answered) << c.output.substr(0, 40);
}

TEST(WireGuardDump, PeerLinesThatAreNotWgsAreSkipped) {
  struct Case {
    std::string what;
    std::string line;
    // None when the line must be skipped.
    std::optional<PeerState> peer;
  };
  // 18446744073709551616 is 2^64: its 20 digits pass the length check and then overflow. The
  // 21-digit handshake is refused by length although its value is 1. 1099511627777 is 2^40 + 1, a
  // readable number, so that peer stays and just loses its handshake.
  const Case cases[] = {
      {"plain", peerLine("192.0.2.1:51820", "1797081234", "10", "20"),
       PeerState{fromSecondsSince1970(1797081234), 10, 20, "192.0.2.1:51820"}},
      {"CRLF", "x\ty\t(none)\tz\t0\t1\t2\toff\r\n", PeerState{std::nullopt, 1, 2, std::nullopt}},
      {"largest counters", peerLine("(none)", "0", "18446744073709551615", "0"),
       PeerState{std::nullopt, 18446744073709551615ull, 0, std::nullopt}},
      {"handshake beyond 2^40 seconds", peerLine("(none)", "1099511627777", "0", "0"),
       PeerState{std::nullopt, 0, 0, std::nullopt}},
      {"seven fields", "x\ty\t(none)\tz\t0\t1\t2\n", std::nullopt},
      {"nine fields", "x\ty\t(none)\tz\t0\t1\t2\toff\textra\n", std::nullopt},
      {"rx not a number", peerLine("(none)", "0", "12a", "0"), std::nullopt},
      {"rx 2^64", peerLine("(none)", "0", "18446744073709551616", "0"), std::nullopt},
      {"tx negative", peerLine("(none)", "0", "0", "-1"), std::nullopt},
      {"tx with plus", peerLine("(none)", "0", "0", "+1"), std::nullopt},
      {"empty handshake", peerLine("(none)", "", "0", "0"), std::nullopt},
      {"21 digits", peerLine("(none)", "000000000000000000001", "0", "0"), std::nullopt},
      {"over-long line", peerLine(std::string(70000, '1'), "0", "0", "0"), std::nullopt},
  };
  for (const Case& c : cases) {
    // The good peer after the tested line, known by its counters 7 and 8, shows that a skipped
    // line doesn't end the reading.
    const auto response = parseDump(kInterfaceLine + c.line + peerLine("(none)", "0", "7", "8"));
    ASSERT_TRUE(response) << c.what;
    std::vector<PeerState> expected;
    if (c.peer) expected.push_back(*c.peer);
    expected.push_back(PeerState{std::nullopt, 7, 8, std::nullopt});
    EXPECT_EQ(response->peers, expected) << c.what;
  }
}

// Mutated dumps never crash the reader, and whatever it answers holds only
// what the lines say.
TEST(WireGuardDump, MutatedDumpsNeverCrash) {
  const std::string seed = testlab::readWholeFile("wireguard/testdata/wg_dump_two_peers.txt");
  // The fixed seed repeats the same changes on each run with the same standard library, so a
  // failing round can be reproduced.
  std::mt19937 random(1337);
  std::uniform_int_distribution<int> operation(0, 3);
  const std::string alphabet = "\t\n\r0123456789(none):.-x ";
  for (int round = 0; round < 20000; ++round) {
    std::string text = seed;
    // One to five changes, depending on the round: round 7 makes 1 + 7 % 5 = 3.
    for (int change = 1 + round % 5; change > 0; --change) {
      // Built again for each change because the length may have changed. For an empty text it
      // yields 0, which is still valid for cutting and inserting.
      std::uniform_int_distribution<std::size_t> place(0, text.empty() ? 0 : text.size() - 1);
      const char letter = alphabet[random() % alphabet.size()];
      switch (operation(random)) {
        case 0:
          if (!text.empty()) text[place(random)] = letter;
          break;
        case 1:
          // The new length is below the old one, so this cuts the end off, as an interrupted read
          // would.
          text.resize(place(random));
          break;
        case 2:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(place(random)), letter);
          break;
        default:
          // erase stops at the end of the text, so a count of up to 8 may reach past it.
          if (!text.empty()) text.erase(place(random), 1 + random() % 8);
          break;
      }
    }
    const auto response = parseDump(text);
    if (response) {
      // The interface takes the first line and each peer needs one of its own, so there can't be
      // more peers than line breaks.
      EXPECT_LE(response->peers.size(),
                static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    }
  }
}

// A control socket's answer to "get=1" as wireguard-go gives it.
const std::string kGetAnswer =
    "private_key=e84a434e8025528aa827bf948ab185d24c759e875b0d99ac2c4321db3df85971\n"
    "listen_port=51820\n"
    "public_key=b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33\n"
    "protocol_version=1\n"
    "endpoint=192.0.2.1:51820\n"
    "last_handshake_time_sec=1797081234\n"
    "last_handshake_time_nsec=90000000\n"
    "tx_bytes=148\n"
    "rx_bytes=92\n"
    "persistent_keepalive_interval=25\n"
    "allowed_ip=0.0.0.0/0\n"
    "public_key=58402e695ba1772b1cc9309755f043251ea77fdcf10fbe63989ceb7e19321376\n"
    "protocol_version=1\n"
    "last_handshake_time_sec=0\n"
    "last_handshake_time_nsec=0\n"
    "tx_bytes=0\n"
    "rx_bytes=0\n"
    "errno=0\n"
    "\n";

// The recorded dump of two peers and the control socket's answer about the
// same two give the same peers, in order.
TEST(WireGuardGet, AnswerAndRecordedDumpGiveBothPeersInOrder) {
  const std::optional<WireGuardUAPI::Response> readings[] = {
      parseDump(testlab::readWholeFile("wireguard/testdata/wg_dump_two_peers.txt")),
      WireGuardUAPI::parseGet(kGetAnswer)};
  for (const auto& response : readings) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->errorNumber, 0);
    ASSERT_EQ(response->peers.size(), 2u);
    // PeerState holds received before sent, 92 and then 148, although the socket answer gives
    // tx_bytes first.
    EXPECT_EQ(response->peers[0],
              (PeerState{fromSecondsSince1970(1797081234), 92, 148, "192.0.2.1:51820"}));
    // A handshake of 0 means there was none, and the socket answer has no endpoint line for this
    // peer.
    EXPECT_EQ(response->peers[1], (PeerState{std::nullopt, 0, 0, std::nullopt}));
  }
}

TEST(WireGuardGet, OnlyAnAnswerEndedByItsErrnoCounts) {
  struct Case {
    std::string answer;
    std::optional<std::int32_t> errorNumber;  // none: no answer
    std::size_t peers;
  };
  // Lines before the first public_key belong to the interface and add no peer.
  const std::string interfaceOnly = "private_key=00\nlisten_port=51820\n";
  // A nonzero errno discards peers already read, so the two complete ones before errno=5 count as
  // 0. The errno line needs no line break after it, but its number must be readable and fit 31
  // bits.
  const Case cases[] = {
      {"", std::nullopt, 0},
      {kGetAnswer.substr(0, kGetAnswer.find("errno=")), std::nullopt, 0},  // cut short
      {interfaceOnly + "errno=0\n\n", 0, 0},
      {interfaceOnly + "errno=0", 0, 0},
      {"errno=19\n\n", 19, 0},
      {kGetAnswer.substr(0, kGetAnswer.find("errno=")) + "errno=5\n\n", 5, 0},
      {interfaceOnly + "errno=x\n\n", std::nullopt, 0},
      {interfaceOnly + "errno=99999999999\n\n", std::nullopt, 0},
      {"public_key=aa\r\nrx_bytes=7\r\nerrno=0\r\n\r\n", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto response = WireGuardUAPI::parseGet(c.answer);
    // Stops at a mismatch, so that an unexpected answer isn't compared with a missing number
    // further down.
    ASSERT_EQ(response.has_value(), c.errorNumber.has_value());
    if (!response) continue;
    EXPECT_EQ(response->errorNumber, *c.errorNumber);
    EXPECT_EQ(response->peers.size(), c.peers);
  }
}

TEST(WireGuardGet, ValuesThatDoNotReadLeaveTheirFieldEmpty) {
  // The unreadable handshake and received count cost the peer just those values. The sent count of
  // 12 after them is still read.
  const auto response = WireGuardUAPI::parseGet(
      "public_key=aa\nendpoint=(none)\nlast_handshake_time_sec=99999999999999999999999\n"
      "rx_bytes=-1\ntx_bytes=12\nerrno=0\n\n");
  ASSERT_TRUE(response);
  ASSERT_EQ(response->peers.size(), 1u);
  EXPECT_EQ(response->peers[0], (PeerState{std::nullopt, 0, 12, std::nullopt}));
}

// wireguard-go answers a set with "errno=0", or with the negative number
// of what it refused ("errno=-22" for a bad value).
TEST(WireGuardSetAnswer, OnlyAValidErrnoLineCounts) {
  struct Case {
    std::string answer;
    std::optional<std::int32_t> number;
  };
  // The limits are symmetric: 2147483647 is the largest magnitude, and 2147483648 is refused. One
  // minus sign is allowed, a plus sign or a second minus is not. Other lines before the errno line
  // are passed over.
  const Case cases[] = {
      {"errno=0\n\n", 0},
      {"errno=0\r\n", 0},
      {"errno=-22\n\n", -22},
      {"errno=5\n", 5},
      {"errno=-2147483647\n", -2147483647},
      {"", std::nullopt},
      {"\n\n", std::nullopt},
      {"errno=\n", std::nullopt},
      {"errno=-\n", std::nullopt},
      {"errno=--1\n", std::nullopt},
      {"errno=+1\n", std::nullopt},
      {"errno=1x\n", std::nullopt},
      {"errno=2147483648\n", std::nullopt},
      {"errno=99999999999999999999999\n", std::nullopt},
      {"private_key=00\n", std::nullopt},
      {"other=1\nerrno=-1\n\n", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WireGuardUAPI::parseSetAnswer(c.answer), c.number) << c.answer;
}

}  // namespace
}  // namespace pelorin::wireguard_uapi_test
