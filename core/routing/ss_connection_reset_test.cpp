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
    for (const CommandResult& answer : c.answers) runner->answer(answer);
    EXPECT_EQ(
        SSConnectionReset(runner, "/usr/bin/ss").reset(*IPv4Address::parse("10.8.0.2"), hosts(130)),
        c.expected);
    std::vector<FakeCommandRunner::Call> calls = runner->calls();
    ASSERT_EQ(calls.size(), 3u);
    std::size_t counts[] = {64, 64, 2};
    for (std::size_t index = 0; index < 3; ++index) {
      EXPECT_EQ(calls[index].executable, "/usr/bin/ss");
      EXPECT_EQ(calls[index].timeLimitSeconds, 5);
      EXPECT_EQ(std::count(calls[index].arguments.begin(), calls[index].arguments.end(), "dst"),
                static_cast<std::ptrdiff_t>(counts[index]));
    }
  }
}

}  // namespace
}  // namespace pelorin::ss_connection_reset_test
