/*
 * Checks the pf rules text, the pfctl calls around it and the choice of shared addresses, using a
 * fake command runner but real files in a temporary directory. Each test builds its own rig, so
 * queued answers, recorded calls and files do not carry over. The interface list comes from the
 * rig, which keeps the machine's real interfaces out of the results.
 */
#include "core/otherplatforms/pf_exit_sharing_nat.h"

#include <gtest/gtest.h>

#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "testlab/process/fake_command_runner.h"
#include "testlab/temp_directory.h"
#include "testlab/text/both_languages.h"

namespace pelorin::pf_exit_sharing_nat_test {
namespace {

using testlab::BothLanguages;
using testlab::FakeCommandRunner;

// A runner that also keeps what the rules file held while pfctl ran.
struct PFRig {
  testlab::TempDirectory run;
  std::shared_ptr<FakeCommandRunner> commands = std::make_shared<FakeCommandRunner>();
  std::shared_ptr<LocalFileStore> files = std::make_shared<LocalFileStore>();
  std::vector<std::pair<std::string, IPv4Address>> addresses;
  // Declared last because members are initialised in order and this one uses those above it. The
  // lambda holds the rig's address and reads `addresses` at call time, so a test may fill the list
  // later but must not copy or move the rig.
  PFExitSharingNAT nat{commands, files, run.path().string(), [this] { return addresses; }};
};

IPv4Address address(std::string_view text) {
  return *IPv4Address::parse(text);
}

TEST(PFExitSharingNAT, RulesTextTranslatesEverythingButTheTunnelItself) {
  EXPECT_EQ(PFExitSharingNAT::rulesText("utun3", 1380),
            "scrub on utun3 inet proto tcp all max-mss 1380\n"
            "nat on utun3 inet from ! (utun3) to any -> (utun3)\n");
  // Without a segment size the scrub line is left out whole, and the translation line is
  // unchanged.
  EXPECT_EQ(PFExitSharingNAT::rulesText("utun3", std::nullopt),
            "nat on utun3 inet from ! (utun3) to any -> (utun3)\n");
}

TEST(PFExitSharingNAT, EnableLoadsTheAnchorAndRemovesTheRulesFile) {
  PFRig rig;
  // No answer is queued here, so this relies on the fake runner reporting success by default.
  EXPECT_EQ(rig.nat.enable("utun3", 1380), std::nullopt);
  const auto calls = rig.commands->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (FakeCommandRunner::Call{
                "/sbin/pfctl", {"-a", "com.apple/pelorin.exit", "-f", rig.nat.rulesPath()}, 10}));
  EXPECT_EQ(rig.nat.rulesPath(), rig.run.file("pf-exit-nat.conf"));
  EXPECT_FALSE(rig.files->exists(rig.nat.rulesPath()));

  struct Case {
    CommandResult answer;
    BothLanguages failure;
  };
  // The first case passes on pfctl's own words, the same in both languages; the second has no
  // output, so the translated text with the status takes their place.
  const Case cases[] = {
      {{1, "", "pfctl: Syntax error in config file"},
       {"pfctl: Syntax error in config file", "pfctl: Syntax error in config file"}},
      {{-2, "", ""}, {"pfctl завершился с кодом -2", "pfctl exited with code -2"}},
  };
  for (const Case& c : cases) {
    const BothLanguages got = testlab::inBothLanguages([&] {
      // Queued inside the lambda because each language makes its own `enable` call and uses up one
      // answer.
      rig.commands->answer(c.answer);
      return rig.nat.enable("utun3", std::nullopt).value_or("");
    });
    EXPECT_EQ(got, c.failure);
    EXPECT_FALSE(rig.files->exists(rig.nat.rulesPath())) << "removed whatever pfctl answered";
  }
}

TEST(PFExitSharingNAT, StrangeNamesAndUnwritableFilesStopBeforePfctl) {
  PFRig rig;
  // The names cover empty text, a dot, a hyphen, a semicolon and a non-ASCII letter.
  for (const std::string name : {"", "utun.3", "br-0", "utun3;", "ütun"}) {
    EXPECT_EQ(testlab::inBothLanguages([&] { return rig.nat.enable(name, 1380).value_or(""); }),
              (BothLanguages{"странное имя интерфейса «" + name + "»",
                             "unexpected interface name “" + name + "”"}));
  }
  // The run directory does not exist, so the write itself fails.
  PFExitSharingNAT unwritable(rig.commands, rig.files, rig.run.file("missing"));
  LanguageScope russian(AppLanguage::ru);
  const std::optional<std::string> failure = unwritable.enable("utun3", std::nullopt);
  ASSERT_TRUE(failure);
  // Only the beginning is compared, since the reason after the colon comes from the file store.
  EXPECT_TRUE(
      failure->starts_with("не записался " + rig.run.file("missing") + "/pf-exit-nat.conf: "))
      << *failure;
  // Both kinds of refusal share this runner, so one check covers them all.
  EXPECT_TRUE(rig.commands->calls().empty());
}

TEST(PFExitSharingNAT, DisableFlushesTranslationAndRules) {
  PFRig rig;
  // The first flush fails, yet two calls are expected.
  rig.commands->answer({1, "", "pfctl: anchor does not exist"});
  rig.nat.disable();
  const auto calls = rig.commands->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"-a", "com.apple/pelorin.exit", "-F", "nat"}));
  EXPECT_EQ(calls[1].arguments,
            (std::vector<std::string>{"-a", "com.apple/pelorin.exit", "-F", "rules"}));
}

TEST(PFExitSharingNAT, SharedInterfacesAreTheNumberedBridgesOnly) {
  PFRig rig;
  // Only bridge101, bridge100 and bridge105 pass the filter, and the last two share an address,
  // leaving two results. Numbers 0 and 99 are too low, "bridge" and "bridge1x0" have no proper
  // number, and 102 to 104 hold a link-local, an unset and a loopback address.
  rig.addresses = {
      {"bridge101", address("192.168.3.1")}, {"bridge100", address("192.168.2.1")},
      {"bridge0", address("10.0.0.1")},      {"bridge99", address("10.0.1.1")},
      {"bridge", address("10.0.2.1")},       {"en0", address("192.0.2.7")},
      {"bridge102", address("169.254.1.1")}, {"bridge103", address("0.0.0.0")},
      {"bridge104", address("127.0.0.2")},   {"bridge105", address("192.168.2.1")},
      {"bridge1x0", address("10.0.3.1")},
  };
  EXPECT_EQ(rig.nat.sharedInterfaces(),
            (std::vector<IPv4Address>{address("192.168.2.1"), address("192.168.3.1")}));
}

}  // namespace
}  // namespace pelorin::pf_exit_sharing_nat_test
