/*
 * Checks the dispatcher from the outside: a test hands it request lines and compares the reply
 * lines, the greeting state and the quit state. A fixture builds a new dispatcher for each test
 * around small handlers that answer at once, keep their callback for later, throw, or end the
 * session. Tests of ordinary commands greet first, because commands before a hello are refused.
 * The interface language is shared by the whole process, so it is set before a test and put back
 * to Russian afterwards. The last tests call the framing functions directly, without a dispatcher.
 */
#include "agent/protocol/agent_dispatcher.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>

#include "agent/protocol/command_records.h"
#include "core/json/json_text.h"
#include "core/text/l10n.h"

namespace pelorin::agent_dispatcher_test {
namespace {

// Handlers reach the members through a captured this, so they must not be called after the fixture
// is gone. gtest makes a new fixture for each test, so nothing recorded here carries over.
class AgentDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are Russian unless a test switches the language itself.
    L10n::setLanguage(AppLanguage::ru);
    AgentCommandTable table;
    table["connection.delete"] = {[this](const AgentCall& call, AgentCommandDone done) {
      deleted = call.arguments<IDArgs>().id;
      done(AgentEmpty{}.toJSON(AgentFraming::kDates));
    }};
    table["logs.clear"] = {[](const AgentCall& call, AgentCommandDone done) {
      const OptionalIDArgs args = call.arguments<OptionalIDArgs>();
      done(JSONValue{{"cleared", !args.id.has_value()}});
    }};
    // Stores the callback without calling it, so a test can answer after handleLine() has
    // returned.
    table["slow"] = {[this](const AgentCall&, AgentCommandDone done) { held = done; }};
    // Throws instead of answering; the text must come back as the message of a "failed" reply.
    table["broken"] = {
        [](const AgentCall&, AgentCommandDone) { throw std::runtime_error("disk on fire"); }};
    table["minor"] = {[](const AgentCall& call, AgentCommandDone done) {
      done(JSONValue{{"minor", call.clientProtocol.minor}});
    }};
    // The second value, true, marks a command whose answer ends the session: quitRequested() turns
    // true once quitDone is called, not when the line arrives.
    table["app.quit"] = {[this](const AgentCall&, AgentCommandDone done) { quitDone = done; },
                         true};
    // The same reply as a document and as text written beforehand.
    table["document"] = {[](const AgentCall&, AgentCommandDone done) { done(writtenReply()); }};
    table["written"] = {[](const AgentCall&, AgentCommandDone done) {
      done(AgentReplyText{writeCompactJSON(writtenReply())});
    }};
    // Answers at once with ready text and also ends the session, which covers both paths together.
    table["writtenQuit"] = {
        [](const AgentCall&, AgentCommandDone done) { done(AgentReplyText{"{}"}); }, true};
    // The third value supplies the capabilities listed in the hello reply; the fourth is called
    // when a hello changes the language.
    AgentHelloContext hello{"2.3.28", "linux",
                            [] {
                              return std::vector<std::string>{"edit", "logs"};
                            },
                            [this] { ++languageChanges; }};
    dispatcher = std::make_shared<AgentDispatcher>(std::move(table), std::move(hello));
  }
  void TearDown() override { L10n::setLanguage(AppLanguage::ru); }

  // The reply line, which must come at once.
  JSONValue send(const std::string& line) {
    std::optional<std::string> reply;
    dispatcher->handleLine(line, [&](std::string text) { reply = std::move(text); });
    // EXPECT rather than ASSERT, since a gtest ASSERT can only be used in a function returning
    // void. The check below then keeps an absent reply from being read.
    EXPECT_TRUE(reply.has_value()) << line;
    if (!reply) return {};
    EXPECT_EQ(reply->back(), '\n');
    return parseJSON(*reply);
  }

  // Holds values on which two ways of writing could differ: a slash, a fraction, a non-ASCII
  // letter, a quote, control characters and a nested list with a null.
  static JSONValue writtenReply() {
    return JSONValue{{"path", "/var/log/pelorin"},
                     {"n", 1714971900.25},
                     {"t", "é\"\n\t"},
                     {"list", {1, true, nullptr}}};
  }

  // The reply line as it is, which must come at once.
  std::string sendRaw(const std::string& line) {
    // Stays empty when no reply comes at once, so a comparison with a full line fails.
    std::string reply;
    dispatcher->handleLine(line, [&](std::string text) { reply = std::move(text); });
    return reply;
  }

  // Must run before any ordinary command. A failed ASSERT leaves only this function, not the
  // calling test.
  void greet() {
    ASSERT_TRUE(
        send(
            R"({"cmd":"hello","id":1,"args":{"client":"pelorin-ui","clientVersion":"2.3.28","protocol":{"major":1,"minor":7}}})")
            .contains("ok"));
  }

  std::shared_ptr<AgentDispatcher> dispatcher;
  std::optional<UUID> deleted;
  AgentCommandDone held;
  AgentCommandDone quitDone;
  int languageChanges = 0;
};

// Builds the expected error frame. Without an id the key is left out rather than set to null, as
// in AgentFraming::failed().
JSONValue failure(std::optional<std::int64_t> id, const char* code, const std::string& message) {
  JSONValue frame{{"error", {{"code", code}, {"message", message}}}};
  if (id) frame["id"] = *id;
  return frame;
}

// Two refusals are told apart. A well-formed request before hello gets its id back, 0 included,
// even for an unknown command, so the greeting is checked before the name is looked up. A line
// without a string cmd and an integer id gets no id in its reply, even where the id could be read,
// as in {"cmd":7,"id":1}.
TEST_F(AgentDispatcherTest, LinesThatAreNoGreetedRequestAreRefused) {
  const std::string notARequest = "Это не запрос: нужен JSON с полями id и cmd";
  struct Case {
    const char* line;
    JSONValue reply;
  };
  const Case cases[] = {
      {R"({"cmd":"state","id":1})", failure(1, "badRequest", "Сначала команда hello")},
      {R"({"cmd":"nope","id":2})", failure(2, "badRequest", "Сначала команда hello")},
      {R"({"cmd":"state","id":0})", failure(0, "badRequest", "Сначала команда hello")},
      {R"([1,2])", failure(std::nullopt, "badRequest", notARequest)},
      {R"({"cmd":"state","id":"1"})", failure(std::nullopt, "badRequest", notARequest)},
      {R"({"cmd":"state","id":1.5})", failure(std::nullopt, "badRequest", notARequest)},
      {R"({"cmd":7,"id":1})", failure(std::nullopt, "badRequest", notARequest)},
      {R"({"id":1})", failure(std::nullopt, "badRequest", notARequest)},
      {"not json at all", failure(std::nullopt, "badRequest", notARequest)},
      {"{\"cmd\":\"hello\",\"id\":1", failure(std::nullopt, "badRequest", notARequest)},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.line), c.reply) << c.line;
  EXPECT_FALSE(dispatcher->greeted());
}

// The language in a hello is applied before its version is judged, so even the refusal uses it:
// the session starts in Russian, and major 2 with language en is refused in English.
TEST_F(AgentDispatcherTest, HelloChecksTheMajorVersionAndAppliesTheLanguageFirst) {
  JSONValue reply = send(
      R"({"cmd":"hello","id":4,"args":{"client":"ui","clientVersion":"1","protocol":{"major":2,"minor":0},"language":"en"}})");
  EXPECT_EQ(reply,
            failure(4, "incompatible",
                    "The interface speaks protocol 2.0, the agent speaks 1.7. Update Pelorin."));
  EXPECT_EQ(L10n::language(), AppLanguage::en);
  EXPECT_EQ(languageChanges, 1);
  EXPECT_FALSE(dispatcher->greeted());

  // Minor 3 is below the agent's 7 and still accepted, since only the major must match. The reply
  // names the agent's own 1.7, while clientProtocol() keeps the client's 1.3.
  reply = send(
      R"({"cmd":"hello","id":5,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":3}}})");
  EXPECT_EQ(
      reply,
      parseJSON(
          R"({"id":5,"ok":{"agentVersion":"2.3.28","capabilities":["edit","logs"],"platform":"linux","protocol":{"major":1,"minor":7}}})"));
  EXPECT_TRUE(dispatcher->greeted());
  EXPECT_EQ(dispatcher->clientProtocol(), (AgentVersion{1, 3}));
  // The handler sees the client's version through its AgentCall.
  EXPECT_EQ(send(R"({"cmd":"minor","id":6})")["ok"]["minor"], 3);

  // A later refused hello keeps the session greeted with the earlier version.
  send(
      R"({"cmd":"hello","id":7,"args":{"client":"ui","clientVersion":"1","protocol":{"major":3,"minor":1}}})");
  EXPECT_TRUE(dispatcher->greeted());
  EXPECT_EQ(dispatcher->clientProtocol(), (AgentVersion{1, 3}));
}

// The code is trimmed and read without regard to case, so RU with blanks around it gives Russian.
// Another language, such as de-AT, gives English. A blank code or a missing key leaves the
// language alone.
TEST_F(AgentDispatcherTest, HelloLanguageCodes) {
  struct Case {
    const char* language;  // nullptr: no key
    AppLanguage before;
    AppLanguage after;
  };
  // The blank code starts from Russian, so treating it as an unknown language would show up as
  // English.
  const Case cases[] = {
      {"  RU \n", AppLanguage::en, AppLanguage::ru}, {"de-AT", AppLanguage::ru, AppLanguage::en},
      {"en_GB", AppLanguage::ru, AppLanguage::en},   {"", AppLanguage::en, AppLanguage::en},
      {"   ", AppLanguage::ru, AppLanguage::ru},     {nullptr, AppLanguage::en, AppLanguage::en},
  };
  for (const Case& c : cases) {
    // Replaces what the case before left, as the language outlives one pass of the loop.
    L10n::setLanguage(c.before);
    JSONValue args{
        {"client", "ui"}, {"clientVersion", "1"}, {"protocol", {{"major", 1}, {"minor", 7}}}};
    if (c.language != nullptr) args["language"] = c.language;
    JSONValue request{{"cmd", "hello"}, {"id", 1}, {"args", args}};
    EXPECT_TRUE(send(request.dump()).contains("ok"));
    EXPECT_EQ(L10n::language(), c.after) << (c.language ? c.language : "(none)");
  }
}

// A key of another name does not stand in for the missing one, and a hello whose arguments do not
// decode leaves the session ungreeted.
TEST_F(AgentDispatcherTest, HelloWithTheVersionUnderAnotherKeyIsInvalid) {
  EXPECT_EQ(
      send(
          R"({"cmd":"hello","id":2,"args":{"client":"ui","clientVersion":"1","protocolVersion":{"major":1,"minor":7}}})"),
      failure(2, "invalidArguments",
              "Аргументы команды hello не разобрались: нет поля «protocol»"));
  EXPECT_FALSE(dispatcher->greeted());
}

TEST_F(AgentDispatcherTest, CommandsAfterHello) {
  greet();
  struct Case {
    const char* line;
    JSONValue reply;
  };
  // The cases walk through decodeArguments(). No args reads as an empty object, so a required id
  // is reported as a missing key; a null args fails at "args" itself; a malformed or mistyped id
  // is reported at args.id. For the optional id of logs.clear, no args, an empty object and a null
  // id all mean no id, so cleared is true.
  const Case cases[] = {
      {R"({"cmd":"nope","id":3})",
       failure(3, "unknownCommand", "Неизвестная команда nope: обновите Пелорин")},
      {R"({"cmd":"connection.delete","id":4})",
       failure(4, "invalidArguments",
               "Аргументы команды connection.delete не разобрались: нет поля «id»")},
      {R"({"cmd":"connection.delete","id":5,"args":{"id":"xyz"}})",
       failure(5, "invalidArguments",
               "Аргументы команды connection.delete не разобрались: args.id: " +
                   std::string("«xyz» — не UUID"))},
      {R"({"cmd":"connection.delete","id":6,"args":{"id":7}})",
       failure(6, "invalidArguments",
               "Аргументы команды connection.delete не разобрались: args.id: expected string, "
               "found number")},
      {R"({"cmd":"connection.delete","id":7,"args":null})",
       failure(7, "invalidArguments",
               "Аргументы команды connection.delete не разобрались: args: expected object")},
      {R"({"cmd":"logs.clear","id":8})", parseJSON(R"({"id":8,"ok":{"cleared":true}})")},
      {R"({"cmd":"logs.clear","id":9,"args":{}})", parseJSON(R"({"id":9,"ok":{"cleared":true}})")},
      {R"({"cmd":"logs.clear","id":10,"args":{"id":null}})",
       parseJSON(R"({"id":10,"ok":{"cleared":true}})")},
      {R"({"cmd":"broken","id":0})", failure(0, "failed", "disk on fire")},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.line), c.reply) << c.line;
}

// Unknown keys such as "more" are ignored, and text() gives the UUID in capitals though it was
// sent in small letters.
TEST_F(AgentDispatcherTest, ArgumentsReachTheHandlerAsSent) {
  greet();
  EXPECT_EQ(
      send(
          R"({"cmd":"connection.delete","id":4,"args":{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","more":1}})"),
      parseJSON(R"({"id":4,"ok":{}})"));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST_F(AgentDispatcherTest, QuitRefusesEveryLineOnceAnswered) {
  greet();
  std::optional<std::string> quitReply;
  dispatcher->handleLine(R"({"cmd":"app.quit","id":2})",
                         [&](std::string reply) { quitReply = std::move(reply); });
  // The handler has only stored its callback, so nothing is answered yet.
  ASSERT_FALSE(quitReply);
  // While the teardown runs, other commands are still served.
  EXPECT_EQ(send(R"({"cmd":"logs.clear","id":3})")["ok"]["cleared"], true);
  EXPECT_FALSE(dispatcher->quitRequested());
  quitDone(JSONValue::object());
  ASSERT_TRUE(quitReply);
  EXPECT_EQ(parseJSON(*quitReply), parseJSON(R"({"id":2,"ok":{}})"));
  EXPECT_TRUE(dispatcher->quitRequested());
  // Empty args would make a hello fail with invalidArguments; shuttingDown shows that the quit
  // state is checked before the arguments are decoded.
  EXPECT_EQ(send(R"({"cmd":"hello","id":9,"args":{}})"),
            failure(9, "shuttingDown", "Агент завершается"));
}

TEST_F(AgentDispatcherTest, ALateHandlerAnswersOnceAndOnlyOnce) {
  greet();
  int replies = 0;
  dispatcher->handleLine(R"({"cmd":"slow","id":11})", [&](std::string) { ++replies; });
  EXPECT_EQ(replies, 0);
  held(JSONValue::object());
  // This call brings an error instead of a result and is dropped, since the first one used up the
  // single reply of the request.
  held(std::make_exception_ptr(std::runtime_error("again")));
  EXPECT_EQ(replies, 1);
}

// A reply a handler wrote itself goes out in the same line, byte for byte,
// as the document it stands for; it ends a session as a document does.
TEST_F(AgentDispatcherTest, AWrittenReplyMakesTheSameLineAsItsDocument) {
  greet();
  // okText() writes the id with std::to_string and ok() through the JSON writer, so zero, a
  // negative id and the largest 64-bit value check that both give the same digits.
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-3},
                                std::numeric_limits<std::int64_t>::max()}) {
    const std::string number = std::to_string(id);
    const std::string written = sendRaw(R"({"cmd":"written","id":)" + number + "}");
    EXPECT_EQ(written, sendRaw(R"({"cmd":"document","id":)" + number + "}")) << id;
    EXPECT_EQ(written, AgentFraming::ok(id, writtenReply())) << id;
  }
  // Written replies of ordinary commands must not end the session; the flagged command below does.
  EXPECT_FALSE(dispatcher->quitRequested());
  EXPECT_EQ(sendRaw(R"({"cmd":"writtenQuit","id":5})"), "{\"id\":5,\"ok\":{}}\n");
  EXPECT_TRUE(dispatcher->quitRequested());
}

// The language is switched after the greeting, without a new hello, so the texts must be looked up
// when the failure is made. The quote marks around the key change with the language too.
TEST_F(AgentDispatcherTest, FailureTextsFollowTheLanguage) {
  greet();
  L10n::setLanguage(AppLanguage::en);
  EXPECT_EQ(send(R"({"cmd":"nope","id":3})"),
            failure(3, "unknownCommand", "Unknown command nope: update Pelorin"));
  EXPECT_EQ(send(R"({"cmd":"connection.delete","id":4,"args":{}})"),
            failure(4, "invalidArguments",
                    "Could not parse the arguments of command connection.delete: no field “id”"));
}

TEST(AgentFramingTest, TheOverLongLineReplyIsRussianInEveryLanguage) {
  // With English set, a translated text would fail the comparison.
  L10n::setLanguage(AppLanguage::en);
  EXPECT_EQ(AgentFraming::tooLargeLine(),
            "{\"error\":{\"code\":\"tooLarge\",\"message\":\"Строка длиннее 4194304 байт "
            "отброшена\"}}\n");
  // This test has no fixture, so it puts the shared language back itself.
  L10n::setLanguage(AppLanguage::ru);
}

// JSON has no infinity, so the whole frame is replaced, id included. The event line shows the keys
// sorted, a before b though built the other way round, and é written as itself rather than as an
// escape.
TEST(AgentFramingTest, AFrameThatCannotBeWrittenBecomesAnEmptyObject) {
  EXPECT_EQ(AgentFraming::ok(1, JSONValue{{"x", std::numeric_limits<double>::infinity()}}), "{}\n");
  EXPECT_EQ(AgentFraming::event("state", JSONValue{{"b", 1}, {"a", "é"}}),
            "{\"data\":{\"a\":\"é\",\"b\":1},\"event\":\"state\"}\n");
}

}  // namespace
}  // namespace pelorin::agent_dispatcher_test
