/*
 * Tests both halves of the ping support: reading the reply time and building the arguments. One
 * table runs the reader over fixture files, and a plain test feeds it short lines that pin down
 * what counts as a time. A second table compares complete argument lists for the Linux form and
 * the other form. Both tables name their cases through a small function, so a failing case shows
 * up by name and not by index.
 */
#include "core/tooloutput/ping_output.h"

#include <gtest/gtest.h>

#include "testlab/test_files.h"

namespace pelorin::ping_output_test {
namespace {

using testlab::fixtureText;

// An empty time means that the file holds no readable reply time.
struct RecordedCase {
  const char* file;
  std::optional<double> milliseconds;
};

class RecordedPingCases : public ::testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedPingCases, ReadsTheReplyTime) {
  // Exact comparison of doubles works here because the parsed decimal text and the literal both
  // round to the nearest double.
  EXPECT_EQ(PingOutput::milliseconds(fixtureText(GetParam().file)), GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(IputilsPing, RecordedPingCases,
                         ::testing::Values(RecordedCase{"ping_reply.txt", 0.149},
                                           RecordedCase{"ping_reply_interface.txt", 0.061},
                                           RecordedCase{"ping_df_fits.txt", 0.062},
                                           RecordedCase{"ping_df_too_big.txt", std::nullopt},
                                           RecordedCase{"ping_no_answer.txt", std::nullopt},
                                           RecordedCase{"ping_loopback_fast.txt", 0.046},
                                           RecordedCase{"ping_zero_payload.txt", std::nullopt},
                                           RecordedCase{"ping_unreachable.txt", std::nullopt}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           // The prefix has 5 characters and the suffix 4, hence the 9:
                           // "ping_reply.txt" has 14 and leaves the 5 of "reply". A file added to
                           // the table must follow the same naming pattern.
                           name = name.substr(5, name.size() - 9);  // without "ping_" and ".txt"
                           // GoogleTest asks for names without underscores, so "df_fits" becomes
                           // "dfXfits".
                           for (char& c : name)
                             if (c == '_') c = 'X';
                           return name;
                         });

TEST(PingOutput, GrammarOfTheTime) {
  EXPECT_EQ(PingOutput::milliseconds("64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=12.3 ms"),
            12.3);
  EXPECT_EQ(PingOutput::milliseconds("time=7 ms"), 7.0);
  // "time<1" lacks the equals sign, and the summary line has no marker either, so its averages are
  // not mistaken for a reply time.
  EXPECT_EQ(
      PingOutput::milliseconds("64 bytes: time<1 ms\nround-trip min/avg/max = 0.1/0.2/0.3 ms"),
      std::nullopt);
  EXPECT_EQ(PingOutput::milliseconds("time=abc ms\ntime=4.5 ms"), 4.5)
      << "an unreadable time moves to the next line";
  // Digits and dots are gathered together, so "1.2.3" is taken as one text and refused, not
  // shortened to 1.2.
  EXPECT_EQ(PingOutput::milliseconds("time=1.2.3 ms"), std::nullopt);
  // A lone dot gets past the character scan but is no number.
  EXPECT_EQ(PingOutput::milliseconds("time=. ms"), std::nullopt);
  EXPECT_EQ(PingOutput::milliseconds("TIME=3 ms"), std::nullopt) << "case-sensitive";
  EXPECT_EQ(PingOutput::milliseconds("a time=1 and time=2"), 1.0) << "the first time= of a line";
  EXPECT_EQ(PingOutput::milliseconds(""), std::nullopt);
}

// One request and its complete expected argument list. The name becomes part of the test's name,
// so it must be unique in the table and made of letters and digits.
struct ArgumentsCase {
  const char* name;
  int packetSize;
  bool linuxForm;
  // In seconds for both forms, even where the expected wait is in milliseconds.
  double limit;
  std::vector<std::string> arguments;
};

class PingArgumentsCases : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(PingArgumentsCases, BuildsOneDontFragmentRequest) {
  const ArgumentsCase& c = GetParam();
  auto address = *IPv4Address::parse("192.0.2.2");
  // Compares whole vectors, so the order of the options counts as well as their values. The
  // address and the interface are the same for all rows.
  EXPECT_EQ(PingOutput::arguments(address, c.packetSize, "veth0", c.linuxForm, c.limit),
            c.arguments);
}

// Payloads are the packet size less 28: 1400 gives 1372 and 1500 gives 1472. Size 28 leaves
// exactly 0, and 20 and -5 are raised to 0. The Linux form rounds the wait up, 1.2 to 2 seconds,
// and lifts 0.2 and 0.0 to 1. The other form counts milliseconds: 0.2 gives 200, 0.05 gives 50 and
// is lifted to 100, and 1.2345 gives 1234 with the fraction cut off.
INSTANTIATE_TEST_SUITE_P(Forms, PingArgumentsCases,
                         ::testing::Values(ArgumentsCase{"LinuxWholePacket",
                                                         1400,
                                                         true,
                                                         2.0,
                                                         {"-n", "-c", "1", "-M", "do", "-s", "1372",
                                                          "-W", "2", "-I", "veth0", "192.0.2.2"}},
                                           ArgumentsCase{"LinuxStartedSecondCounts",
                                                         1401,
                                                         true,
                                                         1.2,
                                                         {"-n", "-c", "1", "-M", "do", "-s", "1373",
                                                          "-W", "2", "-I", "veth0", "192.0.2.2"}},
                                           ArgumentsCase{"LinuxShortLimitWaitsOneSecond",
                                                         20,
                                                         true,
                                                         0.2,
                                                         {"-n", "-c", "1", "-M", "do", "-s", "0",
                                                          "-W", "1", "-I", "veth0", "192.0.2.2"}},
                                           ArgumentsCase{"LinuxNegativeSize",
                                                         -5,
                                                         true,
                                                         0.0,
                                                         {"-n", "-c", "1", "-M", "do", "-s", "0",
                                                          "-W", "1", "-I", "veth0", "192.0.2.2"}},
                                           ArgumentsCase{"OtherFormMilliseconds",
                                                         1400,
                                                         false,
                                                         0.2,
                                                         {"-n", "-c", "1", "-D", "-s", "1372", "-W",
                                                          "200", "-b", "veth0", "192.0.2.2"}},
                                           ArgumentsCase{"OtherFormAtLeast100",
                                                         28,
                                                         false,
                                                         0.05,
                                                         {"-n", "-c", "1", "-D", "-s", "0", "-W",
                                                          "100", "-b", "veth0", "192.0.2.2"}},
                                           ArgumentsCase{"OtherFormFractionDropped",
                                                         1500,
                                                         false,
                                                         1.2345,
                                                         {"-n", "-c", "1", "-D", "-s", "1472", "-W",
                                                          "1234", "-b", "veth0", "192.0.2.2"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorin::ping_output_test
