/*
 * Checks the command line's parsing from both sides: exact error texts for refused lines, and for
 * accepted ones the resulting mode, paths, socket and groups. Two helpers unpack the variant that
 * parse returns, one for each side.
 */
#include "platform-linux/daemon/daemon_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::daemon_options_test {
namespace {

using Mode = DaemonOptions::Mode;

// A line that parses yields "(accepted)", which matches no expected error, so a check that stops
// refusing shows up as a plain text mismatch.
std::string errorOf(const std::vector<std::string>& arguments) {
  const auto parsed = DaemonOptions::parse(arguments);
  const auto* error = std::get_if<DaemonOptions::UsageError>(&parsed);
  return error ? error->description : "(accepted)";
}

// std::get throws when the line was refused, which fails the test at once instead of comparing
// defaults.
DaemonOptions accepted(const std::vector<std::string>& arguments) {
  return std::get<DaemonOptions>(DaemonOptions::parse(arguments));
}

TEST(DaemonOptions, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--cleanup", "--after-failure", "--version"},
       "--after-failure бывает только вместе с --cleanup"},
      {{"--after-failure"}, "--after-failure бывает только вместе с --cleanup"},
      {{"--socket"}, "после --socket нужно значение"},
      {{"--socket", "--cleanup"}, "путь сокета должен быть абсолютным: --cleanup"},
      {{"--root", "/"}, "каталог --root должен быть абсолютным и не корнем: /"},
      {{"--root", "tmp/x"}, "каталог --root должен быть абсолютным и не корнем: tmp/x"},
      {{"--assume-physical", "veth-0123456789a"},
       "неверное имя интерфейса для --assume-physical: veth-0123456789a"},
      {{"--assume-physical", "a/b"}, "неверное имя интерфейса для --assume-physical: a/b"},
      {{"--assume-physical", "."}, "неверное имя интерфейса для --assume-physical: ."},
      {{"--assume-physical", ".."}, "неверное имя интерфейса для --assume-physical: .."},
      {{"--assume-physical", ""}, "неверное имя интерфейса для --assume-physical: "},
      {{""}, "неизвестный аргумент "},
      {{"--verbose"}, "неизвестный аргумент --verbose"},
  };
  for (const Case& entry : cases) EXPECT_EQ(errorOf(entry.arguments), entry.error);
}

TEST(DaemonOptions, AcceptedCommandLines) {
  EXPECT_EQ(accepted({"--after-failure", "--cleanup"}).mode, Mode::cleanup);
  // The last mode given wins, in either direction.
  EXPECT_EQ(accepted({"--version", "--cleanup"}).mode, Mode::cleanup);
  EXPECT_EQ(accepted({"--cleanup", "--help"}).mode, Mode::help);
  EXPECT_EQ(accepted({"-V"}).mode, Mode::version);

  // One line covers the root, a repeated option and the empty group. The default run directory
  // /run/pelorin becomes /tmp/x/run/pelorin, and the socket follows it.
  const DaemonOptions lab = accepted({"--root", "/tmp/x", "--assume-physical", "veth-0123456789",
                                      "--assume-physical", "eth1", "--group", ""});
  EXPECT_EQ(lab.assumePhysical, (std::vector<std::string>{"veth-0123456789", "eth1"}));
  EXPECT_EQ(lab.paths().supportDirectory, "/tmp/x/var/lib/pelorin");
  EXPECT_EQ(lab.paths().wireGuardSocketDirectory, "/tmp/x/var/run/wireguard");
  EXPECT_EQ(lab.socket(), "/tmp/x/run/pelorin/daemon.sock");
  EXPECT_EQ(lab.socketGroup(), std::nullopt);
  EXPECT_EQ(lab.admittedGroup(), "pelorin");

  // A repeated --socket replaces the earlier path, unlike --assume-physical, which collects its
  // values. The run directory stays at its default, since a socket path does not move it.
  const DaemonOptions plain = accepted({"--socket", "/a/b.sock", "--socket", "/c/d.sock"});
  EXPECT_EQ(plain.socket(), "/c/d.sock");
  EXPECT_EQ(plain.socketGroup(), "pelorin");
  EXPECT_EQ(plain.paths().runDirectory, "/run/pelorin");
}

TEST(DaemonOptions, UsageHasTenLines) {
  const std::string usage = DaemonOptions::usage();
  // Nine line feeds part ten lines, as the last has none.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 9);
  EXPECT_FALSE(usage.ends_with("\n"));
  // The phrase spans two adjacent string literals in the source, so this catches a space lost
  // where they join.
  EXPECT_NE(usage.find("оставшиеся после Пелорина, и выйти"), std::string::npos);
}

}  // namespace
}  // namespace pelorin::daemon_options_test
