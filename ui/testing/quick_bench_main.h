#pragma once

#include <benchmark/benchmark.h>

namespace pelorin::ui {

// The body of an interface benchmark program's main: offscreen with the
// software renderer, the Pelorin QML module registered and the Agent
// singleton present, then every benchmark the command line selects;
// `reporter`, when given, sees every run.
int runQuickBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr);

}  // namespace pelorin::ui
