/*
 * Runs the summary script with python3 on a build folder and checks its exit status and what it
 * prints. The first test writes a log of nine entries, put together by block(), to the place in
 * that folder where the script looks for it, and the second leaves the folder empty. The expected
 * text is compared whole in the first test, so a change of wording, order or counting in the
 * script shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testlab/lab_process.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::test_summary_test {
namespace {

// One test of CTest's log as CTest writes it.
std::string block(int number, const std::string& name, const std::string& command,
                  const std::string& output, const std::string& result) {
  // The total is fixed at nine, so the caller has to pass numbers that fit a log of nine tests:
  // number 1 gives "1/9 ".
  const std::string index = std::to_string(number) + "/9 ";
  return index + "Testing: " + name + "\n" + index + "Test: " + name + "\nCommand: " + command +
         "\nDirectory: /src\n\"" + name + "\" start time: Dec 19 21:03 UTC\nOutput:\n" +
         std::string(58, '-') + "\n" + output + "<end of output>\nTest time =   1.00 sec\n" +
         std::string(58, '-') + "\n" + result + "\n\"" + name +
         "\" end time: Dec 19 21:03 UTC\n\"" + name + "\" time elapsed: 00:00:01\n" +
         std::string(58, '-') + "\n\n";
}

// Each block stands for another way of reporting results. Where the output holds totals, the cases
// come from them; where it holds none, as in package_checks, the whole CTest test counts as one
// case. The missing executable before fuzz_corpus has to turn its "Test Passed." into a failure.
TEST(TestSummary, CountsTheCasesOfEveryKindOfTestInOneLine) {
  testlab::TempDirectory build;
  // writeWholeFile() makes no folders, so these must exist before the log is written.
  std::filesystem::create_directories(build.path() / "Testing" / "Temporary");
  const std::string log =
      "Start testing: Dec 19 21:03 UTC\n" + std::string(58, '-') + "\n" +
      block(1, "lab_tests", "\"/b/lab_tests\" \"--gtest_brief=1\"",
            "Running main() from gtest_main.cc\n/src/a_test.cpp:12: Skipped\n"
            "needs root (namespaces)\n/src/a_test.cpp:40: Skipped\nneeds root (namespaces)\n"
            "[==========] 7 tests from 2 test suites ran. (5 ms total)\n"
            "[  PASSED  ] 5 tests.\n[  SKIPPED ] 2 tests.\n",
            "Test Passed.") +
      block(2, "unit_tests", "\"/b/unit_tests\"",
            "/src/b_test.cpp:9: Failure\nExpected equality\n[  FAILED  ] Suite.Case (3 ms)\n"
            "[==========] 4 tests from 1 test suite ran. (3 ms total)\n"
            "[  PASSED  ] 3 tests.\n[  FAILED  ] 1 test, listed below:\n"
            "[  FAILED  ] Suite.Case\n\n 1 FAILED TEST\n",
            "Test Failed.") +
      block(3, "qml_window", "\"/b/qml_tests\" \"-input\" \"/src/tst_window.qml\"",
            "********* Start testing of Window *********\n"
            "SKIP   : Window::test_tray() no tray here\n"
            "Totals: 6 passed, 0 failed, 1 skipped, 0 blacklisted, 812ms\n",
            "Test Passed.") +
      block(4, "core_bench", "\"/usr/bin/python3\" \"run_benchmark.py\" \"/b/core_bench\"",
            "BM_A  1 ms\nNOT RUN HERE: BM_Root/iterations:1: needs root\n"
            "core_bench: 3 benchmarks ran, 0 failed, 1 not run here\n",
            "Test Passed.") +
      block(5, "package_checks", "\"/bin/bash\" \"package_test.sh\"", "all in place\n",
            "Test Passed.") +
      // CTest logs a program that was never built as passed.
      "Unable to find executable: /b/fuzz_replay\n" +
      block(6, "fuzz_corpus", "\"\" \"fuzz\" \"/src/testdata\"", "", "Test Passed.") +
      // A test that passes by its required output (and exits 1) says why.
      block(7, "graph_finds_a_cycle", "\"/usr/bin/python3\" \"folder_graph.py\" \"/src/t\"",
            "cycle: a -> b -> a\n",
            "Test Pass Reason:\nRequired regular expression found. Regex=[cycle: a -> b -> a\n]") +
      // A benchmark function passes once per round Qt Test ran it.
      block(8, "qml_bench", "\"/b/qml_tests\" \"-input\" \"/src/tst_bench.qml\"",
            "PASS   : Bench::initTestCase()\nPASS   : Bench::benchmark_append()\n"
            "PASS   : Bench::benchmark_append()\nPASS   : Bench::benchmark_append()\n"
            "PASS   : Bench::test_rows(first)\nPASS   : Bench::test_rows(second)\n"
            "PASS   : Bench::cleanupTestCase()\n"
            "Totals: 7 passed, 0 failed, 0 skipped, 0 blacklisted, 9ms\n",
            "Test Passed.") +
      // A script that could not run a part of its checks here says so.
      block(9, "package_checks_in_a_chroot", "\"/bin/bash\" \"package_test.sh\"",
            "== lintian\nNOT RUN HERE: install-and-purge: no private mount namespace here\n",
            "Test Passed.") +
      "End testing: Dec 19 21:04 UTC\n";
  testlab::writeWholeFile((build.path() / "Testing" / "Temporary" / "LastTest.log").string(), log);
  // The script takes a title, which opens its first line, and the build folder, below which it
  // finds the log.
  const testlab::ProgramResult result = testlab::runProgram(
      {"/usr/bin/python3", PELORIN_TEST_SUMMARY, "Tests (ASan + UBSan)", build.path().string()});
  // The status is 0 although two of the logged tests failed: it tells that a summary was made, not
  // that the tests passed.
  EXPECT_EQ(result.status, 0) << result.output;
  // In log order the passed cases are 5 + 3 + 6 + 3 + 1 + 0 + 1 + 5 + 1 = 25. The second 5 is
  // qml_bench, whose total says 7 but whose benchmark_append is listed three times and counts
  // once. The failures are Suite.Case and fuzz_corpus, and the skips are 2 + 1 + 1 + 1 = 5, which
  // makes 32. The lines below are sorted by test name, not by log order, and lab_tests' two skips
  // share one line because their reason is the same.
  EXPECT_EQ(result.output,
            "Tests (ASan + UBSan): 9 CTest tests (7 passed, 2 failed); 32 cases ran: 25 passed, "
            "2 failed, 5 skipped\n"
            "  skipped in core_bench: 1 (needs root)\n"
            "  skipped in lab_tests: 2 (needs root (namespaces))\n"
            "  skipped in package_checks_in_a_chroot: 1 (no private mount namespace here)\n"
            "  skipped in qml_window: 1 (no tray here)\n");
}

TEST(TestSummary, SaysSoWhenThereIsNoLog) {
  testlab::TempDirectory build;
  const testlab::ProgramResult result = testlab::runProgram(
      {"/usr/bin/python3", PELORIN_TEST_SUMMARY, "Tests", build.path().string()});
  EXPECT_EQ(result.status, 1);
  // rfind from position 0 matches only at the start, so the rest of the message may change freely.
  EXPECT_EQ(result.output.rfind("Tests: no test log", 0), 0u) << result.output;
}

}  // namespace
}  // namespace pelorin::test_summary_test
