/*
 * Drives SecretToolBlob against a fake secret-tool started as a real process, and compares both
 * the results and the command lines it received. One table covers the ways a read can end; the
 * other tests cover the size limit of a write, a refused write, a missing tool and one that
 * answers too late. The fixture's tool outlives the single cases, so a test clears its replies or
 * recorded runs before reusing it.
 */
#include "agent/secrets/secret_tool_blob.h"

#include <gtest/gtest.h>

#include "agent/secrets/vault_error.h"
#include "core/base/bytes.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/fake_system_tool.h"

namespace pelorin::secret_tool_blob_test {
namespace {

using Lines = std::vector<std::string>;

// One scripted reply of the tool: exit code, standard output, error output.
struct ToolRun {
  int status = 0;
  std::string output;
  std::string error;
};

class SecretToolBlobTest : public ::testing::Test {
 protected:
  // Each call builds a new store; nothing carries over between operations except what the fake
  // tool recorded.
  std::shared_ptr<SecretToolBlob> blob(double timeout = 60) {
    return std::make_shared<SecretToolBlob>(runner, tool.path(),
                                            std::vector<std::pair<std::string, std::string>>{
                                                {"service", "pelorin"}, {"kind", "secrets"}},
                                            "Pelorin: passwords and keys of connections", timeout);
  }
  // The outcome of a read as a text: the record, "none", or the error.
  std::string readOutcome() {
    // Prefixes keep the three endings apart, so a record whose text is "none" could not pass for a
    // missing one.
    try {
      const auto bytes = blob()->read();
      return bytes ? "record " + toString(*bytes) : "none";
    } catch (const VaultError& error) {
      return "error " + error.description();
    }
  }

  testlab::FakeSystemTool tool{"secret-tool"};
  std::shared_ptr<PosixCommandRunner> runner = std::make_shared<PosixCommandRunner>();
};

TEST_F(SecretToolBlobTest, ReadFollowsTheLookupAndTheLockedKeyringCheck) {
  const std::string locked =
      "error запись в службе секретов есть, но связка ключей заблокирована или отказала в "
      "доступе: разблокируйте её и повторите";
  struct Case {
    std::string label;
    ToolRun lookup;
    std::optional<ToolRun> search;
    std::string outcome;
  };
  // Rows without a search expect read to stop after the lookup. The first shows that only line
  // feeds are dropped, as the space before them stays. Blank error output such as " \n" still
  // counts as "not found", while any text there turns exit code 1 into a failure. The "no bus" row
  // has a leading blank line and a further line: only the sentence between them may reach the
  // user.
  const std::vector<Case> cases = {
      {"secret with line feeds", {0, "{\"a\":1} \n\n", ""}, std::nullopt, "record {\"a\":1} "},
      {"only line feeds", {0, "\n\n", ""}, std::nullopt, "none"},
      {"nothing, nothing locked", {1, "", " \n"}, ToolRun{0, "", ""}, "none"},
      {"nothing, search finds none", {1, "", ""}, ToolRun{1, "", "\n"}, "none"},
      {"nothing, locked item", {1, "", ""}, ToolRun{0, "[/1]\nlabel = x\n", ""}, locked},
      {"nothing, locked item on error", {1, "", ""}, ToolRun{0, "", "locked"}, locked},
      {"search fails",
       {1, "", ""},
       ToolRun{4, "", "No such interface"},
       "error служба секретов отказала: No such interface"},
      {"lookup refused",
       {1, "", "Cannot create an item in a locked collection"},
       std::nullopt,
       "error служба секретов отказала: Cannot create an item in a locked collection"},
      {"no bus",
       {1, "", "\nCannot autolaunch D-Bus without X11 $DISPLAY\nmore\n"},
       std::nullopt,
       "error служба секретов недоступна в этом сеансе (Cannot autolaunch D-Bus without X11 "
       "$DISPLAY)"},
      {"service name",
       {2, "", "The name org.freedesktop.secrets was not provided"},
       std::nullopt,
       "error служба секретов недоступна в этом сеансе (The name org.freedesktop.secrets was "
       "not provided)"},
      {"bare exit code", {3, "", ""}, std::nullopt, "error secret-tool завершился с кодом 3"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.label);
    // Without this a search reply from an earlier row could answer a row that scripts none.
    tool.clearAnswers();
    tool.clearInvocations();
    tool.answer({"lookup"}, entry.lookup.status, entry.lookup.output, entry.lookup.error);
    if (entry.search)
      tool.answer({"search"}, entry.search->status, entry.search->output, entry.search->error);
    EXPECT_EQ(readOutcome(), entry.outcome);
    // The exact list also proves that no second run happens where the lookup alone settles the
    // matter.
    Lines expected{"lookup service pelorin kind secrets"};
    if (entry.search) expected.push_back("search --all service pelorin kind secrets");
    EXPECT_EQ(tool.commandLines(), expected);
  }
}

TEST_F(SecretToolBlobTest, WriteStoresTheBytesOnStandardInputUpTo8000Bytes) {
  tool.answer({"store"}, 0, "");
  // Exactly kMaxRecordBytes, the longest record still accepted.
  const std::string record(8000, 'x');
  blob()->write(bytesOf(record));
  const auto runs = tool.invocations();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0].arguments, (Lines{"store", "--label=Pelorin: passwords and keys of connections",
                                      "service", "pelorin", "kind", "secrets"}));
  // The bytes must arrive as they are, with no line feed added.
  EXPECT_EQ(runs[0].input, record);

  tool.clearInvocations();
  try {
    // One byte more has to fail before the tool starts, which the empty list of runs confirms
    // afterwards.
    blob()->write(bytesOf(record + "y"));
    ADD_FAILURE() << "a record over 8000 bytes was written";
  } catch (const VaultError& error) {
    EXPECT_NE(error.description().find("запись (8001 байт) не помещается в secret-tool"),
              std::string::npos);
  }
  EXPECT_TRUE(tool.invocations().empty());

  tool.clearAnswers();
  // A dismissed prompt mentions no bus, so failureText passes the tool's own words on as a
  // refusal.
  tool.answer({"store"}, 5, "", "Prompt dismissed");
  try {
    blob()->write(bytesOf(std::string("{}")));
    ADD_FAILURE() << "a refused write succeeded";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.description(), "служба секретов отказала: Prompt dismissed");
  }
}

TEST_F(SecretToolBlobTest, AMissingToolAndAToolThatHangsHaveTheirOwnTexts) {
  // The runner reports a program that is not there as status -1, which has a text of its own
  // naming the package to install.
  auto missing = std::make_shared<SecretToolBlob>(
      runner, "/nonexistent/secret-tool",
      std::vector<std::pair<std::string, std::string>>{{"service", "pelorin"}}, "x", 60);
  try {
    missing->read();
    ADD_FAILURE() << "read without the tool";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.description(), "secret-tool не найден: установите пакет libsecret-tools");
  }
  // Called directly to show the rounding without waiting: 60.9 is cut to 60.
  EXPECT_EQ(SecretToolBlob::failureText(-2, "", 60.9),
            "служба секретов не ответила за 60 с: возможно, она ждёт, пока вы разблокируете "
            "связку ключей");
  // The reply is delayed well past the limit of 0.5 seconds, so the run ends as status -2 and the
  // late output is never taken for a record. The text says 0 because the fraction is cut off.
  tool.answer({"lookup"}, 0, "late", "", -1, 5);
  try {
    blob(0.5)->read();
    ADD_FAILURE() << "a hung tool answered";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.description(),
              "служба секретов не ответила за 0 с: возможно, она ждёт, пока вы разблокируете "
              "связку ключей");
  }
}

}  // namespace
}  // namespace pelorin::secret_tool_blob_test
