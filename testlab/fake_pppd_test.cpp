#include <gtest/gtest.h>

#include <string>

#include "testlab/lab_process.h"

namespace pelorin::fake_pppd_test {
namespace {

// How the fake pppd ends, started with standard input at its end and its
// standard error a pipe nobody reads any more (openfortivpn tearing a
// refused tunnel down stops reading before it hangs pppd up).
std::string statusWithItsLogUnread(bool outputUnread) {
  const std::string script =
      "import os, subprocess, sys\n"
      "read, write = os.pipe()\n"
      "os.close(read)\n"
      "child = subprocess.run([sys.executable, sys.argv[1]], stdin=subprocess.DEVNULL,\n"
      "                       stdout=write if sys.argv[2] == 'yes' else subprocess.DEVNULL,\n"
      "                       stderr=write)\n"
      "print(child.returncode)\n";
  const testlab::ProgramResult result = testlab::runProgram(
      {"/usr/bin/python3", "-c", script, PELORIN_FAKE_PPPD, outputUnread ? "yes" : "no"});
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// Like pppd, it ends a hang-up with 16 ("the modem hanging up"), which
// openfortivpn reports as such, and not with a crash that openfortivpn
// would report as pppd's fatal error after the gateway's own refusal.
TEST(FakePPPD, HangsUpWithItsOwnStatusWhenNobodyReadsItsOutput) {
  EXPECT_EQ(statusWithItsLogUnread(false), "16\n");
  EXPECT_EQ(statusWithItsLogUnread(true), "16\n");
}

}  // namespace
}  // namespace pelorin::fake_pppd_test
