/*
 * Checks the version parser on a table of outputs, the caching with a fake command runner and a
 * hand-set stamp, and finally the pppd installed on the machine. The fake's call count shows
 * whether an answer came from the cache or from a new run.
 */
#include "platform-linux/process/pppd_inspector.h"

#include <gtest/gtest.h>

#include "platform-linux/process/posix_command_runner.h"
#include "testlab/process/fake_command_runner.h"

namespace pelorin::pppd_inspector_test {
namespace {

TEST(PPPDInspector, ParsesVersionOutput) {
  // The odd rows fix the parser's rules: an overflowing number is skipped, so the row of nines
  // gives 1.2.0, and U+2028 ends a line, so a lone "2" before it does not hide the 2.5.0 after it.
  const std::vector<std::pair<std::string, std::optional<PPPDVersion>>> cases{
      {"pppd version 2.4.9", PPPDVersion{2, 4, 9}},
      {"pppd version 2.5", PPPDVersion{2, 5, 0}},
      {"pppd version 2.5.0-rc1", PPPDVersion{2, 5, 0}},
      {"pppd version 2.5.1.7 extra", PPPDVersion{2, 5, 1}},
      {"pppd version   2.4.9 (Debian)", PPPDVersion{2, 4, 9}},
      {"pppd version 2", std::nullopt},
      {"pppd version x.4.9", PPPDVersion{4, 9, 0}},
      {"pppd version ..2..4", PPPDVersion{2, 4, 0}},
      {"pppd version 99999999999999999999999.1.2", PPPDVersion{1, 2, 0}},
      {"pppd version 2.x", std::nullopt},
      {"usage: pppd [ options ]\r\npppd version 2.4.9\n", PPPDVersion{2, 4, 9}},
      {"pppd version 2\u2028pppd version 2.5.0", PPPDVersion{2, 5, 0}},
      {"", std::nullopt},
      {"ppp version 2.4.9", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(PPPDInspector::parseVersion(text), expected) << text;
  }
  EXPECT_EQ((PPPDVersion{2, 4, 9}).text(), "2.4.9");
  EXPECT_LT((PPPDVersion{2, 4, 9}), (PPPDVersion{2, 5, 0}));
}

TEST(PPPDInspector, RunsPPPDOnlyWhenItsFileChanged) {
  auto commands = std::make_shared<testlab::FakeCommandRunner>();
  std::optional<PPPDInspector::Stamp> stamp = PPPDInspector::Stamp{7, 100, 5};
  // The reader captures `stamp` by reference, so each assignment below acts as a change of the
  // program file.
  PPPDInspector inspector(commands, "/usr/sbin/pppd",
                          [&stamp](const std::string&) { return stamp; });
  commands->answer({0, "pppd version 2.4.9\n", ""});
  EXPECT_EQ(inspector.version(), (PPPDVersion{2, 4, 9}));
  // Asks for the version again under the same stamp, so the call count stays at one.
  EXPECT_EQ(inspector.needsAcceptRemote(), false);
  EXPECT_EQ(commands->calls().size(), 1u);
  EXPECT_EQ(commands->calls()[0],
            (testlab::FakeCommandRunner::Call{"/usr/sbin/pppd", {"--version"}, 5}));

  // One nanosecond of difference is enough to run pppd again. The answer also shows that status 2
  // and a version on standard error are accepted.
  stamp = PPPDInspector::Stamp{7, 100, 6};
  commands->answer({2, "", "pppd version 2.5.1\n"});
  EXPECT_EQ(inspector.needsAcceptRemote(), true);
  EXPECT_EQ(commands->calls().size(), 2u);

  // A failed query answers none and keeps the cached answer for its stamp.
  stamp = PPPDInspector::Stamp{8, 100, 6};
  commands->answer({-2, "", "timed out"});
  EXPECT_EQ(inspector.version(), std::nullopt);
  // The stamp is the same as in the failed query before, yet pppd runs again: failures are not
  // remembered.
  commands->answer({0, "no version here", ""});
  EXPECT_EQ(inspector.version(), std::nullopt);
  stamp = PPPDInspector::Stamp{7, 100, 6};
  // Back at the stamp of the last success, the answer comes from the cache. The four calls are two
  // successes and two failures.
  EXPECT_EQ(inspector.version(), (PPPDVersion{2, 5, 1}));
  EXPECT_EQ(commands->calls().size(), 4u);

  // Without a stamp the query ends before the cache and the command, so even a known version is
  // not reported.
  stamp = std::nullopt;
  EXPECT_EQ(inspector.needsAcceptRemote(), std::nullopt);
  EXPECT_EQ(commands->calls().size(), 4u);
}

// Debian 12's pppd 2.4.9 does not need openfortivpn's accept-remote option.
TEST(PPPDInspector, AsksTheInstalledPPPD) {
  if (!PPPDInspector::fileStamp("/usr/sbin/pppd")) GTEST_SKIP() << "ppp is not installed";
  PPPDInspector inspector(std::make_shared<PosixCommandRunner>(), "/usr/sbin/pppd");
  EXPECT_EQ(inspector.version(), (PPPDVersion{2, 4, 9}));
  EXPECT_EQ(inspector.needsAcceptRemote(), false);
  PPPDInspector missing(std::make_shared<PosixCommandRunner>(), "/nonexistent/pppd");
  EXPECT_EQ(missing.version(), std::nullopt);
}

}  // namespace
}  // namespace pelorin::pppd_inspector_test
