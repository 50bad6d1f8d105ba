/*
 * Runs validate over a table of address and user pairs and compares the problem it returns with
 * the expected message, or with none.
 */
#include "core/backends/exit-server/vps_script_runner.h"

#include <gtest/gtest.h>

namespace pelorin::vps_script_runner_test {
namespace {

// An empty `problem` means that the pair must be accepted.
struct ValidateCase {
  std::string host;
  std::string user;
  std::optional<std::string> problem;  // the text's key
};

// These repeat the texts in validate letter for letter, so a change of wording there has to be
// made here too.
const std::string kNoHost = "Укажите адрес VPS";
const std::string kNoUser = "Укажите пользователя SSH, обычно root";
const std::string kDash = "Адрес и пользователь не могут начинаться с «-»";
const std::string kBadHost = "Адрес VPS — имя или IPv4, без пробелов";
const std::string kBadUser = "Имя пользователя SSH содержит недопустимый символ";

TEST(VPSScriptRunnerTest, ValidateRefusesWhatSSHCouldMisreadAndNamesTheFirstProblem) {
  // The closing rows break two rules at once and so fix the order of the checks: an empty field is
  // reported before a leading dash, and a dash before a forbidden character. For "-h" with no
  // user, the missing user is named.
  const std::vector<ValidateCase> cases = {
      {"", "root", kNoHost},
      {" \n\t", "root", kNoHost},
      {"h", "  ", kNoUser},
      {"-oProxyCommand=x", "root", kDash},
      {"h", "-l", kDash},
      {"a b", "root", kBadHost},
      {"host:22", "root", kBadHost},
      {"[::1]", "root", kBadHost},
      {"пример.рф", "root", kBadHost},
      {"host\x01", "root", kBadHost},
      {"root@host", "root", kBadHost},
      {std::string(253, 'a'), "root", std::nullopt},
      {std::string(254, 'a'), "root", kBadHost},
      {"203.0.113.7", "ubuntu.admin_1", std::nullopt},
      {"203.0.113.7", "root@x", kBadUser},
      {"203.0.113.7", "rööt", kBadUser},
      {"203.0.113.7", "a b", kBadUser},
      {"203.0.113.7", std::string(32, 'u'), std::nullopt},
      {"203.0.113.7", std::string(33, 'u'), kBadUser},
      {" 203.0.113.7\n", " root ", std::nullopt},
      {"vps.example.net", "root\r\n", std::nullopt},
      // The first failing rule wins.
      {"", "-u", kNoHost},
      {"-h", "", kNoUser},
      {"a b", "-u", kDash},
      {"a b", "x y", kBadHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\", user \"" + c.user + "\"");
    const auto problem = VPSScriptRunner::validate(c.host, c.user);
    if (!c.problem) {
      // The message is evaluated only when the expectation fails, which is when `problem` holds a
      // value to read.
      EXPECT_FALSE(problem.has_value()) << problem->rendered;
    } else {
      ASSERT_TRUE(problem.has_value());
      EXPECT_EQ(problem->key, *c.problem);
      // These texts take no values, so the rendered text is expected to equal its key.
      EXPECT_EQ(problem->rendered, *c.problem);
    }
  }
}

}  // namespace
}  // namespace pelorin::vps_script_runner_test
