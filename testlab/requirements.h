#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelorin::testlab {

// What a test needs of the machine (root for the lab's namespaces, a
// program) and what it does when that is missing. One rule for every test,
// so that no check silently stops running:
// - In CI (the environment variable CI is "true") nothing may be missing:
//   the test fails.
// - A program whose package tools/debian-packages.txt lists must be there
//   wherever the tests run (tools/dev.sh installs the list): the test fails.
// - Otherwise (no root on a developer's machine, a program of no listed
//   package) the test is skipped and says why.
enum class WhenMissing { skip, fail };

WhenMissing whenMissing(bool inCI, bool listedPackage);

// What keeps a test from running: why, and whether it skips or fails.
struct Shortfall {
  std::string reason;
  WhenMissing then = WhenMissing::skip;

  friend bool operator==(const Shortfall&, const Shortfall&) = default;
};

// Whether this process may create network namespaces (runs as root).
bool haveRoot();
// Whether this is a CI run (CI=true).
bool runningInCI();

// None when the process is root.
std::optional<Shortfall> rootShortfall(bool isRoot, bool inCI);

// The Debian package that gives a program the tests run, for the programs
// the tests know; none for others.
std::optional<std::string> packageOf(const std::string& program);
// Whether tools/debian-packages.txt lists the package.
bool packageListed(const std::string& package);
// Where `program` is found on PATH (or the path itself when it has a slash
// and can be run); none when it cannot be found.
std::optional<std::string> findProgram(const std::string& program);
// None when the program is found.
std::optional<Shortfall> toolShortfall(const std::string& program, bool inCI);

// What the lab's namespaces need of the machine beyond root (a root folder
// that is a mount point, which a chroot into a plain folder lacks: network
// namespaces through ip netns, private mount namespaces through unshare),
// as `testlab/lab.sh shortfall` finds it, asked once per program. Where the
// root is no mount point it skips, in CI too: it is the computer's set-up,
// which no package mends. Any other failure (no permission, a missing
// program) fails, with its error. None without root: rootShortfall says
// that.
std::optional<Shortfall> labShortfall();
// The same, asked now of the lab script given, which reads the mount table
// given (the process's own when that is empty), with or without root.
std::optional<Shortfall> labShortfall(const std::string& labScript,
                                      const std::string& mountTable = {});

// Ends the running test as the shortfall says, from any function it calls
// (a fixture's constructor, a helper deep inside it): it records the skip or
// the failure with the reason and throws testing::AssertionException, which
// GoogleTest takes as the end of the test, already reported. Outside a test
// (a benchmark, a program) it throws std::runtime_error with the reason.
[[noreturn]] void endTestFor(const Shortfall& shortfall);

}  // namespace pelorin::testlab

// Ends the test (skip or fail, as the rule above says) when the shortfall
// is there. Use it in the test body or in SetUp.
#define PELORIN_REQUIRE(shortfallExpression)                                 \
  do {                                                                       \
    if (const auto pelorinShortfall = (shortfallExpression)) {               \
      if (pelorinShortfall->then == ::pelorin::testlab::WhenMissing::fail) { \
        GTEST_FAIL() << pelorinShortfall->reason;                            \
      } else {                                                               \
        GTEST_SKIP() << pelorinShortfall->reason;                            \
      }                                                                      \
    }                                                                        \
  } while (false)

// Root, for tests that make network namespaces.
#define PELORIN_REQUIRE_ROOT()                                                      \
  PELORIN_REQUIRE(::pelorin::testlab::rootShortfall(::pelorin::testlab::haveRoot(), \
                                                    ::pelorin::testlab::runningInCI()))

// A program the test runs ("wg", "dnsmasq", ...).
#define PELORIN_REQUIRE_TOOL(program) \
  PELORIN_REQUIRE(::pelorin::testlab::toolShortfall(program, ::pelorin::testlab::runningInCI()))
