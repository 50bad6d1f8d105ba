/*
 * Pins down what the parser accepts, the exact text of each refusal, and the layout of the usage
 * text.
 */
#include "agent/app/linux_agent_options.h"

#include <gtest/gtest.h>

#include "core/base/utf8.h"

namespace pelorin::linux_agent_options_test {
namespace {

using Options = LinuxAgentOptions;
using Mode = LinuxAgentOptions::Mode;

// A refusal marks the test as failed but gives default options back, so the remaining checks still
// run instead of `std::get` throwing.
Options parsed(const std::vector<std::string>& arguments) {
  auto result = Options::parse(arguments);
  EXPECT_TRUE(std::holds_alternative<Options>(result));
  return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

TEST(LinuxAgentOptions, ReadsModesAndValues) {
  EXPECT_EQ(parsed({}), Options{});
  EXPECT_EQ(parsed({"--help", "--version"}).mode, Mode::version);
  EXPECT_EQ(parsed({"--version", "--help"}).mode, Mode::help);
  EXPECT_EQ(parsed({"-h"}).mode, Mode::help);
  // The word after `--site` is consumed as its value, so it never gets to switch the mode.
  const Options site = parsed({"--site", "--help"});
  EXPECT_EQ(site.siteHost, "--help");
  EXPECT_EQ(site.mode, Mode::serve);
  EXPECT_EQ(parsed({"--profiles", "/a.json", "--profiles", "/b.json"}).profiles, "/b.json");
  const Options all =
      parsed({"--daemon-socket", "/t/d.sock", "--secrets-file", "s.json", "--device-file", "d.json",
              "--log-dir", " logs ", "--ui-command", "pelorin-ui --x"});
  EXPECT_EQ(all.daemonSocket, "/t/d.sock");
  EXPECT_EQ(all.secretsFile, "s.json");
  EXPECT_EQ(all.deviceFile, "d.json");
  // The spaces around the value survive, because the parser trims nothing.
  EXPECT_EQ(all.logDirectory, " logs ");
  EXPECT_EQ(all.uiCommand, "pelorin-ui --x");
  EXPECT_FALSE(all.siteHost);
}

TEST(LinuxAgentOptions, RefusesWithTheFirstProblem) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // Names are compared whole, so a changed case or a joined `=value` makes an unknown argument. An
  // empty argument is unknown too, which leaves its text ending in a space. The last row has two
  // problems and expects only the first.
  const Case cases[] = {
      {{"--site"}, "после --site нужно значение"},
      {{"--site", ""}, "после --site нужно значение"},
      {{"--daemon-socket"}, "после --daemon-socket нужно значение"},
      {{"--Help"}, "неизвестный аргумент --Help"},
      {{"-v"}, "неизвестный аргумент -v"},
      {{"--site=example.org"}, "неизвестный аргумент --site=example.org"},
      {{"--version", "extra"}, "неизвестный аргумент extra"},
      {{""}, "неизвестный аргумент "},
      {{"--bogus", "--site"}, "неизвестный аргумент --bogus"},
  };
  for (const Case& c : cases) {
    auto result = Options::parse(c.arguments);
    ASSERT_TRUE(std::holds_alternative<Options::UsageError>(result)) << c.error;
    EXPECT_EQ(std::get<Options::UsageError>(result).description, c.error);
  }
}

TEST(LinuxAgentOptions, UsageOptionColumnsAreAligned) {
  const std::string_view usage = Options::usageText();
  EXPECT_NE(usage.back(), '\n');
  std::size_t start = 0;
  int optionLines = 0;
  while (start < usage.size()) {
    std::size_t end = usage.find('\n', start);
    if (end == std::string_view::npos) end = usage.size();
    const std::string_view line = usage.substr(start, end - start);
    // The line with `--version, --help` has no description, so there is no column to check.
    if (line.starts_with("  --") && !line.starts_with("  --version")) {
      ++optionLines;
      // The description starts in column 28 (characters, not bytes).
      const std::u32string scalars = decodeUTF8(line, BadBytes::eachSubpart);
      // Guards the two index reads below. For example, `  --site ДОМЕН` is 14 characters long, so
      // 13 spaces bring the description to index 27.
      ASSERT_GT(scalars.size(), 27u) << line;
      EXPECT_EQ(scalars[26], U' ') << line;
      EXPECT_NE(scalars[27], U' ') << line;
    }
    // After a last line without a line feed this is one past the size, which ends the loop.
    start = end + 1;
  }
  // Six options from the parser's table and `--daemon-socket`; the count also fails if the loop
  // matched no lines at all.
  EXPECT_EQ(optionLines, 7);
  // The parser accepts `-h`, but the usage text leaves it out.
  EXPECT_EQ(usage.find(" -h"), std::string_view::npos);
}

}  // namespace
}  // namespace pelorin::linux_agent_options_test
