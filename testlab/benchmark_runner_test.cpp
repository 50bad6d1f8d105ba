/*
 * Runs the benchmark runner script under python3 against a small shell program that plays a
 * benchmark binary, and checks the exit status and the text that come back. Each case describes a
 * JSON report and an exit status; the report and the program go into a fresh temporary directory,
 * the runner starts the program, and its output is searched for the expected lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlab/lab_process.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::benchmark_runner_test {
namespace {

namespace fs = std::filesystem;

// A stand-in for a benchmark program: writes `report` where the runner's
// --benchmark_out= names, prints a line, and ends with `status`.
std::string standIn(const testlab::TempDirectory& files, const std::string& report, int status) {
  // The report lies in a file of its own and is copied when the program runs, so its quotes need
  // no shell escaping.
  testlab::writeWholeFile(files.file("report.json"), report);
  // The expected lines begin with this name, without its folder.
  const std::string program = files.file("fake_bench");
  // `${a#--benchmark_out=}` cuts the option's name off: --benchmark_out=/x/y leaves /x/y. A failed
  // cp does not end the script, so the table line and the chosen status come in any case.
  testlab::writeWholeFile(program, "#!/bin/sh\nfor a; do case \"$a\" in --benchmark_out=*) cp \"" +
                                       files.file("report.json") +
                                       "\" \"${a#--benchmark_out=}\";; esac; done\n"
                                       "echo 'the benchmark table'\nexit " +
                                       std::to_string(status) + "\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// Name and error go into the JSON unescaped, so they must hold no quotes or backslashes. With an
// empty error both error keys are left out.
std::string benchmark(const std::string& name, const std::string& error = "") {
  std::string entry = "{\"name\": \"" + name + "\", \"run_type\": \"iteration\"";
  if (!error.empty()) entry += ", \"error_occurred\": true, \"error_message\": \"" + error + "\"";
  return entry + "}";
}

// No entries give an empty JSON array; a comma goes before each entry but the first.
std::string reportOf(const std::vector<std::string>& benchmarks) {
  std::string list;
  for (const std::string& entry : benchmarks) list += (list.empty() ? "" : ", ") + entry;
  return "{\"context\": {}, \"benchmarks\": [" + list + "]}";
}

TEST(BenchmarkRunner, FailsOnABenchmarkErrorAndListsThoseThatCannotRunHere) {
  struct Case {
    std::string name;
    std::string report;
    int status;
    int expectedStatus;
    // Each must occur somewhere in the output; their order is not checked.
    std::vector<std::string> lines;
  };
  // In the first case the aggregate entry is not counted, so three entries make 2 benchmarks. An
  // error beginning with "not here: " is listed without that prefix and leaves the status 0; any
  // other error turns a 0 into 1. A failing program's own status, 3 here, is passed on.
  const std::vector<Case> cases{
      {"all ran",
       reportOf({benchmark("BM_A"), benchmark("BM_B"),
                 "{\"name\": \"BM_B_mean\", \"run_type\": \"aggregate\"}"}),
       0,
       0,
       {"fake_bench: 2 benchmarks ran, 0 failed, 0 not run here"}},
      {"an error",
       reportOf({benchmark("BM_A"), benchmark("BM_Lost", "queries lost")}),
       0,
       1,
       {"FAILED: BM_Lost: queries lost", "fake_bench: 1 benchmarks ran, 1 failed, 0 not run here"}},
      {"not here",
       reportOf({benchmark("BM_A"), benchmark("BM_Root", "not here: needs root")}),
       0,
       0,
       {"NOT RUN HERE: BM_Root: needs root",
        "fake_bench: 1 benchmarks ran, 0 failed, 1 not run here"}},
      {"both",
       reportOf({benchmark("BM_Root", "not here: needs root"),
                 benchmark("BM_Dead", "the lab did not come up")}),
       0,
       1,
       {"NOT RUN HERE: BM_Root: needs root", "FAILED: BM_Dead: the lab did not come up"}},
      {"the program failed",
       reportOf({benchmark("BM_A")}),
       3,
       3,
       {"fake_bench: ended with status 3"}},
      {"no report", "", 0, 1, {"fake_bench: no report of its benchmarks"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlab::TempDirectory files;
    const std::string program = standIn(files, c.report, c.status);
    if (c.report.empty()) fs::remove(files.file("report.json"));
    const testlab::ProgramResult result = testlab::runProgram(
        {"/usr/bin/python3", PELORIN_BENCHMARK_RUNNER, program, "--benchmark_min_time=1"});
    EXPECT_EQ(result.status, c.expectedStatus) << result.output;
    // The program's own output must come through in every case, the failing ones too.
    EXPECT_NE(result.output.find("the benchmark table\n"), std::string::npos) << result.output;
    for (const std::string& line : c.lines) {
      EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
    }
  }
}

}  // namespace
}  // namespace pelorin::benchmark_runner_test
