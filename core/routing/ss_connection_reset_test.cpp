/*
 * Feeds prepared command results to a fake runner and checks which `ss` commands the reset issues
 * and what failure text it returns. The runner hands out its answers in call order, so for more
 * than 64 destinations the listing's answer has to be queued before those of the reset runs.
 */
#include "core/routing/ss_connection_reset.h"

#include <gtest/gtest.h>

#include "core/text/language_scope.h"
#include "testlab/process/fake_command_runner.h"

namespace pelorin::ss_connection_reset_test {
namespace {

using testlab::FakeCommandRunner;

std::vector<IPv4Network> hosts(int count) {
  std::vector<IPv4Network> networks;
  for (int index = 0; index < count; ++index) {
    networks.push_back(*IPv4Network::checked(
        IPv4Address::fromOctets(198, 51, static_cast<std::uint8_t>(100 + index / 250),
                                static_cast<std::uint8_t>(index % 250)),
        32));
  }
  return networks;
}

// What `ss -H -n -t -u src 10.8.0.2` prints with one TCP socket to each peer.
std::string listingWithPeers(const std::vector<IPv4Network>& peers) {
  std::string text;
  // Each socket gets its own local port, as two real sockets would; the peer address is the part
  // the reset looks at.
  int port = 40000;
  for (const IPv4Network& peer : peers) {
    text += "tcp ESTAB 0      0      10.8.0.2:" + std::to_string(port++) + " " +
            peer.address().description() + ":443\n";
  }
  return text;
}

std::vector<std::string> destinationsOf(const FakeCommandRunner::Call& call) {
  std::vector<std::string> destinations;
  // Stopping one short of the end keeps the read of the word after `dst` inside the list.
  for (std::size_t index = 0; index + 1 < call.arguments.size(); ++index) {
    if (call.arguments[index] == "dst") destinations.push_back(call.arguments[index + 1]);
  }
  return destinations;
}

// Without destinations there is no group to run, and an empty bracket is not sent to `ss`.
TEST(SSConnectionReset, NoDestinationsRunsNothing) {
  auto runner = std::make_shared<FakeCommandRunner>();
  EXPECT_EQ(SSConnectionReset(runner, "/usr/bin/ss").reset(*IPv4Address::parse("10.8.0.2"), {}),
            std::nullopt);
  EXPECT_TRUE(runner->calls().empty());
}

TEST(SSConnectionReset, ArgumentsWriteHostsWithoutPrefix) {
  EXPECT_EQ(SSConnectionReset::arguments(
                *IPv4Address::parse("10.8.0.2"),
                {*IPv4Network::parse("192.0.2.0/24"), *IPv4Network::parse("203.0.113.8/32")}),
            (std::vector<std::string>{"-K", "-n", "-t", "-u", "src", "10.8.0.2", "(", "dst",
                                      "192.0.2.0/24", "or", "dst", "203.0.113.8", ")"}));
}

// 130 destinations make a listing and three resets. The silent failure gets the localized text
// with its code; the others keep their own output, joined in group order even with a success
// between them.
TEST(SSConnectionReset, GroupsOf64AndFailuresInGroupOrder) {
  struct Case {
    AppLanguage language;
    std::vector<CommandResult> answers;
    std::optional<std::string> expected;
  } cases[] = {
      {AppLanguage::ru, {{0, "", ""}, {1, "", ""}, {0, "", ""}}, "ss завершился с кодом 1"},
      {AppLanguage::en, {{0, "", ""}, {1, "", ""}, {0, "", ""}}, "ss exited with code 1"},
      {AppLanguage::en,
       {{2, "", "SOCK_DESTROY answers: Operation not supported"},
        {0, "", ""},
        {-2, "", "timed out"}},
       "SOCK_DESTROY answers: Operation not supported; timed out"},
      {AppLanguage::en, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    LanguageScope scope(c.language);
    auto runner = std::make_shared<FakeCommandRunner>();
    // Every host holds a socket in this listing, so nothing is filtered out and the group sizes
    // stay predictable.
    runner->answer({0, listingWithPeers(hosts(130)), ""});
    for (const CommandResult& answer : c.answers) runner->answer(answer);
    EXPECT_EQ(
        SSConnectionReset(runner, "/usr/bin/ss").reset(*IPv4Address::parse("10.8.0.2"), hosts(130)),
        c.expected);
    std::vector<FakeCommandRunner::Call> calls = runner->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].arguments,
              SSConnectionReset::listingArguments(*IPv4Address::parse("10.8.0.2")));
    // 64 + 64 + 2 = 130: the last group takes the rest.
    std::size_t counts[] = {64, 64, 2};
    for (std::size_t index = 0; index < 3; ++index) {
      const FakeCommandRunner::Call& call = calls[index + 1];
      EXPECT_EQ(call.executable, "/usr/bin/ss");
      EXPECT_EQ(call.timeLimitSeconds, 5);
      EXPECT_EQ(std::count(call.arguments.begin(), call.arguments.end(), "dst"),
                static_cast<std::ptrdiff_t>(counts[index]));
    }
  }
}

// 201 destinations are narrowed by the listing before any reset runs.
TEST(SSConnectionReset, ManyDestinationsResetOnlyThoseThatHoldASocket) {
  std::vector<IPv4Network> destinations = hosts(200);
  destinations.push_back(*IPv4Network::parse("203.0.113.0/24"));
  const std::vector<IPv4Network> peers = {destinations[3], destinations[150],
                                          *IPv4Network::parse("203.0.113.80"),
                                          *IPv4Network::parse("192.0.2.1")};
  struct Case {
    const char* name;
    CommandResult listing;
    std::vector<std::size_t> runs;  // destinations per ss -K run
  } cases[] = {
      {"live sockets in two groups and a covering network: one run for the three",
       {0, listingWithPeers(peers), ""},
       {3}},
      {"no socket from the address: nothing to reset", {0, "", ""}, {}},
      {"a listing that fails resets every destination", {1, "", "ss: bad filter"}, {64, 64, 64, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->answer(c.listing);
    // No case returns a failure, not even the one whose listing fails: that only widens the reset
    // to 64 + 64 + 64 + 9 = 201 destinations.
    EXPECT_EQ(SSConnectionReset(runner, "/usr/bin/ss")
                  .reset(*IPv4Address::parse("10.8.0.2"), destinations),
              std::nullopt);
    std::vector<FakeCommandRunner::Call> calls = runner->calls();
    ASSERT_EQ(calls.size(), c.runs.size() + 1);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"-H", "-n", "-t", "-u", "src", "10.8.0.2"}));
    for (std::size_t index = 0; index < c.runs.size(); ++index) {
      EXPECT_EQ(destinationsOf(calls[index + 1]).size(), c.runs[index]);
    }
    if (c.runs.size() == 1) {
      // The matches keep the order of the request, and the covering network is passed as the /24
      // that was asked for, not as the peer's address.
      EXPECT_EQ(destinationsOf(calls[1]),
                (std::vector<std::string>{destinations[3].description(),
                                          destinations[150].description(), "203.0.113.0/24"}));
    }
  }
}

// Exactly 64 is the upper edge of a single run, so the first and only command is already the
// reset.
TEST(SSConnectionReset, OneGroupRunsAtOnceWithoutListing) {
  auto runner = std::make_shared<FakeCommandRunner>();
  EXPECT_EQ(
      SSConnectionReset(runner, "/usr/bin/ss").reset(*IPv4Address::parse("10.8.0.2"), hosts(64)),
      std::nullopt);
  std::vector<FakeCommandRunner::Call> calls = runner->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments.front(), "-K");
  EXPECT_EQ(destinationsOf(calls[0]).size(), 64u);
}

}  // namespace
}  // namespace pelorin::ss_connection_reset_test
