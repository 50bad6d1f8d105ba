/*
 * Sends request lines through a real dispatcher that holds just the later commands, and checks
 * both ways they can fail. A well-formed request has to end in "failed" with the text that nothing
 * was changed, a malformed one in "invalidArguments".
 */
#include "agent/protocol/later_commands.h"

#include <gtest/gtest.h>

#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin::later_commands_test {
namespace {

// The callback stores into a local variable, so the answer must arrive before handleLine returns.
// If several lines came, the last would be parsed.
JSONValue reply(AgentDispatcher& dispatcher, const std::string& line) {
  std::string text;
  dispatcher.handleLine(line, [&](std::string each) { text = std::move(each); });
  return parseJSON(text);
}

TEST(LaterCommands, ReadTheirArgumentsAndThenRefuseWithoutChangingAnything) {
  // The expected message below is Russian, so the language is set before any command runs.
  L10n::setLanguage(AppLanguage::ru);
  AgentCommandTable table;
  addLaterCommands(table);
  auto dispatcher = std::make_shared<AgentDispatcher>(
      std::move(table), AgentHelloContext{"2.3.28", "linux", nullptr, nullptr});
  reply(
      *dispatcher,
      R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":7}}})");
  struct Case {
    const char* command;
    const char* goodArgs;  // nullptr: the command reads none
    const char* badArgs;
  };
  const Case cases[] = {
      {"transfer.export", R"({"path":"/tmp/x"})", "{}"},
      {"transfer.importOpen", R"({"path":"/tmp/x"})", R"({"path":3})"},
      {"transfer.importConfirm", nullptr, nullptr},
  };
  // Raised before each use, so the requests get ids 11 to 15, apart from the hello's 1.
  int n = 10;
  for (const Case& c : cases) {
    const std::string name = c.command;
    JSONValue good{{"cmd", name}, {"id", ++n}};
    // A command that reads no arguments is sent without an "args" key.
    if (c.goodArgs) good["args"] = parseJSON(c.goodArgs);
    const JSONValue refused = reply(*dispatcher, good.dump());
    EXPECT_EQ(refused["error"]["code"], "failed") << name;
    EXPECT_EQ(refused["error"]["message"],
              "Команда " + name + " в этой версии агента ещё не работает: ничего не изменено");
    if (c.badArgs) {
      JSONValue bad{{"cmd", name}, {"id", ++n}, {"args", parseJSON(c.badArgs)}};
      EXPECT_EQ(reply(*dispatcher, bad.dump())["error"]["code"], "invalidArguments") << name;
    }
  }
}

}  // namespace
}  // namespace pelorin::later_commands_test
