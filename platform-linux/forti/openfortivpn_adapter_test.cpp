/*
 * Checks how the adapter rewrites an openfortivpn command line, and the hosts, name-switch and
 * pppd option texts that go with it. Two builders make the line handed to `translate` and the line
 * expected back, so a table row states only what varies. `translate` yields either a `Plan` or a
 * `BadArgument`, and each outcome has its own table. The text rewriters take and return whole
 * strings, so exact line order and final newlines are part of what is checked; only `readTextFile`
 * touches the disk.
 */
#include "platform-linux/forti/openfortivpn_adapter.h"

#include <gtest/gtest.h>

#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::openfortivpn_adapter_test {
namespace {

using OpenFortiVPNAdapter::BadArgument;
using OpenFortiVPNAdapter::Capabilities;
using OpenFortiVPNAdapter::Plan;

const std::vector<std::string> kHead{"--config=/dev/null", "--username=alice"};
const std::vector<std::string> kMiddle{"--ca-file=/etc/ssl/certs/ca-certificates.crt",
                                       "--no-routes", "--no-dns", "--pppd-no-peerdns"};

// The input side: `--gateway-ip` is present whatever the target can do, since dropping it is the
// work of `translate`. Apart from that condition the argument order must match `targetLine`,
// because the vectors are compared element by element.
std::vector<std::string> commandLine(std::optional<std::string> acceptRemote,
                                     const std::string& host) {
  std::vector<std::string> arguments = kHead;
  arguments.push_back("--gateway-ip=198.51.100.7");
  arguments.insert(arguments.end(), kMiddle.begin(), kMiddle.end());
  if (acceptRemote) arguments.push_back("--pppd-accept-remote=" + *acceptRemote);
  arguments.push_back("--realm=staff");
  arguments.push_back("--");
  arguments.push_back(host);
  return arguments;
}

// The expected side. Passing `std::nullopt` for `acceptRemote` means the option must be gone from
// the target's line, even when the input carried it.
std::vector<std::string> targetLine(bool gatewayIP, std::optional<std::string> acceptRemote,
                                    const std::string& host) {
  std::vector<std::string> arguments = kHead;
  if (gatewayIP) arguments.push_back("--gateway-ip=198.51.100.7");
  arguments.insert(arguments.end(), kMiddle.begin(), kMiddle.end());
  if (acceptRemote) arguments.push_back("--pppd-accept-remote=" + *acceptRemote);
  arguments.push_back("--realm=staff");
  arguments.push_back("--");
  arguments.push_back(host);
  return arguments;
}

TEST(OpenFortiVPNAdapter, ReadsTheCapabilitiesFromHelp) {
  EXPECT_EQ(OpenFortiVPNAdapter::capabilitiesFromHelp("  [--pppd-no-peerdns] [--pppd-log=<file>]"),
            Capabilities{});
  // An option counts with or without brackets and whether `=`, `]` or a space follows it. The two
  // flags are `gatewayIP`, then `acceptRemote`.
  EXPECT_EQ(
      OpenFortiVPNAdapter::capabilitiesFromHelp("[--gateway-ip=<ip>]\n  --pppd-accept-remote "),
      (Capabilities{true, true}));
  EXPECT_EQ(OpenFortiVPNAdapter::capabilitiesFromHelp("[--pppd-accept-remote]"),
            (Capabilities{false, true}));
  // Names that merely start with a known option must not count, so a plain substring search would
  // fail here.
  EXPECT_EQ(OpenFortiVPNAdapter::capabilitiesFromHelp("--gateway-ipx --pppd-accept-remotely"),
            Capabilities{});
}

// Capabilities × accept-remote value → the target's command line, the pin
// and pppd's option.
TEST(OpenFortiVPNAdapter, TranslatesTheCommandLine) {
  struct Case {
    Capabilities capabilities;
    std::optional<std::string> value;
    std::vector<std::string> target;
    bool pppOption;
  };
  const std::string host = "gw.corp.test:10443";
  // A value the target cannot take is dropped from its line. With `{false, false}`, "1" then sets
  // `pppOption` so the request is not lost, while "0" and no value leave it false. Once
  // `acceptRemote` is true the value travels on the command line and `pppOption` stays false.
  const std::vector<Case> cases{
      {{false, false}, std::nullopt, targetLine(false, std::nullopt, host), false},
      {{false, false}, "0", targetLine(false, std::nullopt, host), false},
      {{false, false}, "1", targetLine(false, std::nullopt, host), true},
      {{false, true}, std::nullopt, targetLine(false, std::nullopt, host), false},
      {{false, true}, "0", targetLine(false, "0", host), false},
      {{false, true}, "1", targetLine(false, "1", host), false},
      {{true, true}, std::nullopt, targetLine(true, std::nullopt, host), false},
      {{true, true}, "0", targetLine(true, "0", host), false},
      {{true, true}, "1", targetLine(true, "1", host), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capabilities.gatewayIP << c.capabilities.acceptRemote
                                      << " " << c.value.value_or("-"));
    auto result = OpenFortiVPNAdapter::translate(commandLine(c.value, host), c.capabilities);
    ASSERT_TRUE(std::holds_alternative<Plan>(result));
    const Plan& plan = std::get<Plan>(result);
    EXPECT_EQ(plan.targetArguments, c.target);
    // A target without `--gateway-ip` cannot be told the address directly, so the plan asks for a
    // pin instead. `host` loses its port here, while the target line keeps `gw.corp.test:10443`.
    EXPECT_EQ(plan.pin, !c.capabilities.gatewayIP);
    EXPECT_EQ(plan.pppOption, c.pppOption);
    EXPECT_EQ(plan.host, "gw.corp.test");
    EXPECT_EQ(plan.gatewayAddress, "198.51.100.7");
  }
  // An IPv4 host needs no pin.
  auto literal = OpenFortiVPNAdapter::translate(commandLine(std::nullopt, "198.51.100.7:443"), {});
  // The empty capabilities lack `gatewayIP`, which would pin a named host, so the false result
  // comes from the literal address alone.
  EXPECT_FALSE(std::get<Plan>(literal).pin);
}

TEST(OpenFortiVPNAdapter, RefusesBadArguments) {
  // Each row pairs a line with the text the refusal must show: the word "host" for a bad or
  // missing host, otherwise the offending argument in full. The hexadecimal hosts matter because
  // resolvers in the `inet_aton` style read them as addresses: `0x7f000001` is 127.0.0.1. Upper
  // case, spaces and a leading dash are refused too.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {commandLine(std::nullopt, "-gw.corp:443"), "host"},
      {commandLine(std::nullopt, "0xa.0xb:443"), "host"},
      {commandLine(std::nullopt, "0x7f000001:443"), "host"},
      {commandLine(std::nullopt, "GW.corp.test:443"), "host"},
      {commandLine(std::nullopt, "gw corp:443"), "host"},
      {commandLine(std::nullopt, "--"), "host"},
      {{}, "host"},
      // The host comes only after "--".
      {{"--gateway-ip=198.51.100.7", "gw:443"}, "host"},
      {{"gw:443"}, "host"},
      {{"--gateway-ip=198.51.100.7", "--", "--realm=x", "gw:443"}, "host"},
      {{"--", "--gateway-ip=198.51.100.7", "--", "gw:443"}, "--"},
      {commandLine("2", "gw:443"), "--pppd-accept-remote=2"},
      {{"--gateway-ip=10.0.0.256", "--", "gw:443"}, "--gateway-ip=10.0.0.256"},
      {{"--gateway-ip=gw.corp.test", "--", "gw:443"}, "--gateway-ip=gw.corp.test"},
  };
  for (const auto& [arguments, shown] : cases) {
    SCOPED_TRACE(shown);
    auto result = OpenFortiVPNAdapter::translate(arguments, {});
    ASSERT_TRUE(std::holds_alternative<BadArgument>(result));
    EXPECT_EQ(std::get<BadArgument>(result).shown, shown);
  }
}

TEST(OpenFortiVPNAdapter, WritesThePinnedFiles) {
  // The pin and a localhost line come first, then the old text, which is why localhost appears
  // twice. A line naming the host is dropped whole, in any letter case and also as an alias, but a
  // mention after `#` does not count. The last line gains its missing newline.
  EXPECT_EQ(
      OpenFortiVPNAdapter::pinnedHosts(
          std::string(
              "127.0.0.1\tlocalhost\n127.0.1.1\tmyhost\n10.9.9.9\tGW.Corp.Test\n"
              "10.9.9.8 other gw.corp.test # pinned elsewhere\n# gw.corp.test in a comment\n"
              "10.9.9.7 x # gw.corp.test"),
          "gw.corp.test", "198.51.100.7"),
      "198.51.100.7\tgw.corp.test\n127.0.0.1\tlocalhost\n127.0.0.1\tlocalhost\n127.0.1.1\tmyhost\n"
      "# gw.corp.test in a comment\n10.9.9.7 x # gw.corp.test\n");
  // Without an existing file the result still has the localhost line beside the pin.
  EXPECT_EQ(OpenFortiVPNAdapter::pinnedHosts(std::nullopt, "gw.corp.test", "198.51.100.7"),
            "198.51.100.7\tgw.corp.test\n127.0.0.1\tlocalhost\n");

  // Both `hosts` entries go, despite the indent and the space before the colon, while `hostsx`
  // stays. The single replacement leaves only `files`, so lookups use the hosts file and neither
  // DNS nor `resolve` can answer instead.
  EXPECT_EQ(
      OpenFortiVPNAdapter::pinnedNameSwitch(std::string("passwd: files\n  hosts: dns files\n"
                                                        "hosts : resolve [!UNAVAIL=return] files\n"
                                                        "hostsx: y\nnetworks: files")),
      "passwd: files\nhostsx: y\nnetworks: files\nhosts:\tfiles\n");
  EXPECT_EQ(OpenFortiVPNAdapter::pinnedNameSwitch(std::nullopt), "hosts:\tfiles\n");

  // The missing newline is added first; otherwise the option would run on from `30`. Empty text
  // gets no blank line.
  EXPECT_EQ(OpenFortiVPNAdapter::optionsWithAcceptRemote("lock\nlcp-echo-interval 30"),
            "lock\nlcp-echo-interval 30\nipcp-accept-remote\n");
  EXPECT_EQ(OpenFortiVPNAdapter::optionsWithAcceptRemote(""), "ipcp-accept-remote\n");
}

TEST(OpenFortiVPNAdapter, ReadsWholeLinesUpToTheLimit) {
  testlab::TempDirectory directory;
  testlab::writeWholeFile(directory.file("hosts"), "1 a\n2 b\n3 c\n");
  EXPECT_EQ(OpenFortiVPNAdapter::readTextFile(directory.file("hosts"), 100), "1 a\n2 b\n3 c\n");
  // The file is 12 bytes. Nine bytes reach the `3` of the last line, and that partial line is
  // dropped, leaving 8.
  EXPECT_EQ(OpenFortiVPNAdapter::readTextFile(directory.file("hosts"), 9), "1 a\n2 b\n");
  EXPECT_EQ(OpenFortiVPNAdapter::readTextFile(directory.file("missing"), 9), std::nullopt);
}

}  // namespace
}  // namespace pelorin::openfortivpn_adapter_test
