/*
 * Tests the counter parser on plain strings, then the reader on a temporary folder laid out like
 * the kernel's interface statistics, and finally on the real loopback.
 */
#include "core/probe/interface_counters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testlab/temp_directory.h"

namespace pelorin::interface_counters_test {
namespace {

TEST(InterfaceCounters, ParsesACounterFile) {
  EXPECT_EQ(InterfaceCounters::parse("12345\n"), 12345u);
  EXPECT_EQ(InterfaceCounters::parse(" +7 \r\n"), 7u);
  // The largest 64-bit value passes; one more, in the list below, must fail instead of wrapping to
  // 0.
  EXPECT_EQ(InterfaceCounters::parse("18446744073709551615"), 18446744073709551615u);
  for (const char* text : {"", "\n", "18446744073709551616", "-1", "1 2", "0x10", "++1", "+", "12a",
                           "\xff"
                           "1"})
    EXPECT_EQ(InterfaceCounters::parse(text), std::nullopt) << text;
}

class InterfaceCountersFiles : public ::testing::Test {
 protected:
  // An empty interface name puts the files in the root's own "statistics" folder.
  void write(const std::string& interface, const std::string& file, const std::string& text) {
    auto folder = directory.path() / interface / "statistics";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / file, std::ios::binary) << text;
  }
  std::string root() const { return directory.path().string(); }

  testlab::TempDirectory directory;
};

TEST_F(InterfaceCountersFiles, ReadsBothCounters) {
  write("wg0", "rx_packets", "1500\n");
  write("wg0", "tx_packets", "42\n");
  EXPECT_EQ(InterfaceCounters::read("wg0", root()), (InterfaceTraffic{1500, 42}));
}

// "a" lacks the second file, "b" has text that is no number, and "nothing" has no folder.
TEST_F(InterfaceCountersFiles, EitherCounterMissingOrBadGivesNone) {
  write("a", "rx_packets", "1\n");
  EXPECT_EQ(InterfaceCounters::read("a", root()), std::nullopt);
  write("b", "rx_packets", "x\n");
  write("b", "tx_packets", "1\n");
  EXPECT_EQ(InterfaceCounters::read("b", root()), std::nullopt);
  EXPECT_EQ(InterfaceCounters::read("nothing", root()), std::nullopt);
}

TEST_F(InterfaceCountersFiles, NamesThatLeaveTheFolderAreRefused) {
  // Counters planted where such names would lead must never be read.
  write("", "rx_packets", "1\n");  // the root's own statistics, reached by ".."
  write("", "tx_packets", "1\n");
  write("x", "rx_packets", "1\n");  // reached by "", "." and "../x" from x
  write("x", "tx_packets", "1\n");
  write("x/y/z", "rx_packets", "1\n");
  write("x/y/z", "tx_packets", "1\n");
  std::string base = root() + "/x";
  // Proves that the planted files can be read by a proper name, so the refusals below come from
  // the name check and not from absent files.
  ASSERT_EQ(InterfaceCounters::read("z", base + "/y"), (InterfaceTraffic{1, 1}));
  for (const char* name : {"", ".", "..", "y/z", "../x"})
    EXPECT_EQ(InterfaceCounters::read(name, base), std::nullopt) << name;
}

TEST(InterfaceCounters, TheLoopbackHasCounters) {
  EXPECT_TRUE(InterfaceCounters::read("lo").has_value());
  EXPECT_EQ(InterfaceCounters::read("no-such-interface0"), std::nullopt);
}

}  // namespace
}  // namespace pelorin::interface_counters_test
