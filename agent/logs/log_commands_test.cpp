#include "agent/logs/log_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "agent/model/agent_model.h"
#include "core/dispatch/virtual_work_queue.h"
#include "core/json/json_text.h"
#include "core/log/log_files.h"
#include "core/text/l10n.h"
#include "testlab/agent/fake_agent_platform.h"
#include "testlab/daemon/client_fakes.h"
#include "testlab/fixed_time_zone.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::log_commands_test {
namespace {

namespace fs = std::filesystem;

const UUID kOffice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID kExit = *UUID::parse("0F7C4B1A-2D3E-4F50-8A9B-CDEF01234567");

void setModified(const std::string& path, double seconds) {
  const double whole = std::floor(seconds);
  const timespec stamp{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
  const timespec times[2] = {stamp, stamp};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A private log folder holding the fixture logs (the watchdog log and the
// office's connection log, each with its rotated copy), with fixed
// modification times. Stamps in the logs are Moscow time.
class LogFolder {
 public:
  LogFolder() {
    for (const std::string name :
         {"watchdog.log", "watchdog.log.1", "connection-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.log",
          "connection-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.log.1"}) {
      testlab::writeWholeFile(file(name), testlab::fixtureText(name));
    }
    setModified(watchdogLog(), 1714972089.25);
    setModified(watchdogLog() + ".1", 1714971885);
    setModified(connectionLog(), 1714972230.5);
    setModified(connectionLog() + ".1", 1714971900);
  }

  std::string path() const { return folder_.path().string(); }
  std::string file(const std::string& name) const { return folder_.file(name); }
  std::string watchdogLog() const { return LogFiles::watchdogLog(path()); }
  std::string connectionLog() const { return LogFiles::connectionLog(path(), kOffice); }

 private:
  testlab::TempDirectory folder_;
};

template <typename T>
T read(const std::string& text) {
  const JSONValue value = parseJSON(text);
  return JSONReader(value, AgentFraming::kDates).decode<T>();
}

PelorinConfiguration officeAndExit() {
  PelorinConfiguration configuration;
  InternalProfile office = InternalProfile::makeNew();
  office.id = kOffice;
  office.name = "Офис";
  configuration.profiles.push_back(office);
  ExitProfile exit = ExitProfile::makeNew();
  exit.id = kExit;
  configuration.exits.push_back(exit);
  return configuration;
}

class LogCommandsTest : public ::testing::Test {
 protected:
  testlab::FixedTimeZone zone;
  LogFolder logs;
};

TEST_F(LogCommandsTest, WatchdogRecordsFollowTheFiltersAndTheLimitOverBothFiles) {
  // The copy holds records c00...c19 (15 s apart; c10 of no connection, the
  // even ones the office's, the odd ones the exit's, every fourth a failure);
  // the live log w0...w2 around a line that is no record and an empty line.
  const char* const all =
      "c00 c01 c02 c03 c04 c05 c06 c07 c08 c09 c10 c11 c12 c13 c14 c15 c16 c17 c18 c19 w0 w1 w2";
  const struct {
    const char* args;
    const char* results;
  } cases[] = {
      {"{}", all},
      {R"({"profileID":null,"failuresOnly":null,"clearedAt":null,"limit":null})", all},
      {R"({"limit":50000})", all},
      {R"({"limit":5})", "c18 c19 w0 w1 w2"},
      // Four lines are looked at, all of the live file: the last record.
      {R"({"limit":0})", "w2"},
      {R"({"limit":-5})", "w2"},
      {R"({"failuresOnly":true})", "c03 c07 c11 c15 c19 w1"},
      {R"({"profileID":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567"})",
       "c01 c03 c05 c07 c09 c11 c13 c15 c17 c19 w1"},
      {R"({"profileID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","failuresOnly":true})", ""},
      // At or after the moment: w0 was checked at exactly 1714971900.
      {R"({"clearedAt":1714971900})", "w0 w1 w2"},
      {R"({"clearedAt":1714971899.5,"limit":2})", "w1 w2"},
      // Only the last 8 lines are looked at: older failures stay out.
      {R"({"failuresOnly":true,"limit":2})", "c19 w1"},
      {R"({"failuresOnly":true,"limit":1})", "w1"},
      {R"({"profileID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","limit":1})", "w0"},
  };
  for (const auto& c : cases) {
    const WatchdogLogReply reply =
        LogCommands::watchdogLog(logs.path(), read<WatchdogLogArgs>(c.args));
    std::string results;
    for (const WatchdogRecordInfo& record : reply.records) {
      results += (results.empty() ? "" : " ") + record.result;
    }
    EXPECT_EQ(results, c.results) << c.args;
    EXPECT_EQ(reply.signature, "362@1714972089.25|2565@1714971885.0") << c.args;
  }
}

// What the command sends is written straight from the bytes read; it is the
// text of the reply record, byte for byte, for every selection and for texts
// that need escapes, bad bytes, ids in lower case and a missing log.
TEST_F(LogCommandsTest, TheWrittenWatchdogReplyIsTheTextOfTheReplyRecord) {
  const std::string odd = logs.file("odd");
  fs::create_directories(odd);
  testlab::writeWholeFile(
      LogFiles::watchdogLog(odd),
      "2024-05-06 08:05:00\tOK\te621e1f8-c36c-495a-93fc-0c247a3e6e5f\ta/b \"c\" \\d\t"
      "ctl \x01\x1f\x7f\b\f\tbad \xff\xc3( bytes\thttps://example.com/x\textra\tfields\r\n"
      "2024-05-06 08:05:15\tСБОЙ\t-\t\t\t\t\n"
      "2024-05-06 08:05:30\tOK\tnot-an-id\tимя\tпроверка\tрезультат\t—\n");
  testlab::writeWholeFile(LogFiles::watchdogLog(odd) + ".1", std::string("\xe2\x82", 2));
  const struct {
    std::string folder;
    const char* args;
  } cases[] = {
      {logs.path(), "{}"},
      {logs.path(), R"({"limit":5})"},
      {logs.path(), R"({"limit":0})"},
      {logs.path(), R"({"failuresOnly":true})"},
      {logs.path(), R"({"profileID":"0f7c4b1a-2d3e-4f50-8a9b-cdef01234567"})"},
      {logs.path(), R"({"clearedAt":1714971899.5,"limit":2})"},
      {logs.path(), R"({"clearedAt":1914971899})"},
      {odd, "{}"},
      {odd, R"({"profileID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"},
      {logs.file("missing"), "{}"},
      {"", "{}"},
  };
  for (const auto& c : cases) {
    const WatchdogLogArgs args = read<WatchdogLogArgs>(c.args);
    EXPECT_EQ(
        LogCommands::watchdogLogJSON(c.folder, args),
        writeCompactJSON(LogCommands::watchdogLog(c.folder, args).toJSON(AgentFraming::kDates)))
        << c.folder << " " << c.args;
  }
  const WatchdogLogReply oddReply = LogCommands::watchdogLog(odd, {});
  ASSERT_EQ(oddReply.records.size(), 3u);
  EXPECT_EQ(oddReply.records[0].result, "bad \xEF\xBF\xBD\xEF\xBF\xBD( bytes");
  EXPECT_EQ(oddReply.records[0].action, "https://example.com/x");
}

TEST_F(LogCommandsTest, ConnectionLinesKeepEverythingFromTheFirstLineAtTheClearingOn) {
  // The copy holds "старт 0"..."старт 5" a minute apart from 1714971600;
  // the live log a line without stamp, two stamped lines at 1714972200, a
  // stamp with two spaces and nothing after (21 characters: no time), a
  // line at 1714972230 and another line without stamp.
  const std::string id = R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")";
  const struct {
    std::string args;
    const char* lines;  // the texts, stamped ones marked with their time
  } cases[] = {
      {"{" + id + R"(,"limit":3})",
       "2024-05-06 08:10:00  |маршруты: 3@1714972230|ещё строка без времени"},
      {"{" + id + R"(,"limit":7})",
       "старт 4@1714971840|старт 5@1714971900|продолжение без времени|туннель поднят@1714972200|"
       "2024-05-06 08:10:00  |маршруты: 3@1714972230|ещё строка без времени"},
      {"{" + id + R"(,"limit":0})", "ещё строка без времени"},
      {"{" + id + R"(,"clearedAt":1714972200})",
       "туннель поднят@1714972200|2024-05-06 08:10:00  |маршруты: 3@1714972230|"
       "ещё строка без времени"},
      // The line without stamp right after the last old line is older than
      // any moment: dropped; the one after a kept line stays.
      {"{" + id + R"(,"clearedAt":1714971900.5})",
       "туннель поднят@1714972200|2024-05-06 08:10:00  |маршруты: 3@1714972230|"
       "ещё строка без времени"},
      // The window starts with the line without stamp: it is dropped.
      {"{" + id + R"(,"clearedAt":1714971840,"limit":5})",
       "туннель поднят@1714972200|2024-05-06 08:10:00  |маршруты: 3@1714972230|"
       "ещё строка без времени"},
      {"{" + id + R"(,"clearedAt":1714971840})",
       "старт 4@1714971840|старт 5@1714971900|продолжение без времени|туннель поднят@1714972200|"
       "2024-05-06 08:10:00  |маршруты: 3@1714972230|ещё строка без времени"},
      {"{" + id + R"(,"clearedAt":1714972231})", ""},
  };
  const PelorinConfiguration configuration = officeAndExit();
  for (const auto& c : cases) {
    const ConnectionLogReply reply =
        LogCommands::connectionLog(logs.path(), configuration, read<ConnectionLogArgs>(c.args));
    std::string lines;
    for (const ConnectionLogLineInfo& line : reply.lines) {
      if (!lines.empty()) lines += "|";
      lines += line.text;
      if (line.time) lines += "@" + std::to_string(std::llround(secondsSince1970(*line.time)));
    }
    EXPECT_EQ(lines, c.lines) << c.args;
    EXPECT_EQ(reply.signature, "199@1714972230.5|204@1714971900.0") << c.args;
  }
}

TEST_F(LogCommandsTest, AConnectionThatIsNotConfiguredIsNotFoundAndItsLogIsNotRead) {
  PelorinConfiguration configuration = officeAndExit();
  configuration.profiles.clear();
  L10n::setLanguage(AppLanguage::en);
  try {
    LogCommands::connectionLog(logs.path(), configuration,
                               ConnectionLogArgs{kOffice, std::nullopt, std::nullopt});
    ADD_FAILURE() << "read the log of a connection that is not configured";
  } catch (const AgentFailure& failure) {
    EXPECT_EQ(failure.code(), AgentErrorCode::notFound);
    EXPECT_EQ(failure.message(), "Connection not found");
  }
  L10n::setLanguage(AppLanguage::ru);
  // An exit's log reads the same way; this one was never written.
  const ConnectionLogReply exitLog = LogCommands::connectionLog(
      logs.path(), configuration, ConnectionLogArgs{kExit, std::nullopt, 1});
  EXPECT_TRUE(exitLog.lines.empty());
  EXPECT_EQ(exitLog.signature, "-|-");
}

TEST_F(LogCommandsTest, TheSignatureChangesWithEitherFileAndOnlyThen) {
  auto signature = [&](std::optional<std::int64_t> limit) {
    return LogCommands::watchdogLog(logs.path(), WatchdogLogArgs{{}, false, {}, limit}).signature;
  };
  const std::string first = signature(1);
  EXPECT_EQ(first, "362@1714972089.25|2565@1714971885.0");
  EXPECT_EQ(signature(std::nullopt), first) << "the window does not change it";
  EXPECT_EQ(signature(1), first) << "reading changes nothing";

  // A rotation: the same sizes, a newer copy.
  setModified(logs.watchdogLog() + ".1", 1714972089.25);
  const std::string rotated = signature(1);
  EXPECT_EQ(rotated, "362@1714972089.25|2565@1714972089.25");
  // A line appended within the same second still changes the size.
  const std::string more = testlab::readWholeFile(logs.watchdogLog()) + "x\n";
  testlab::writeWholeFile(logs.watchdogLog(), more);
  setModified(logs.watchdogLog(), 1714972089.25);
  EXPECT_EQ(signature(1), "364@1714972089.25|2565@1714972089.25");

  fs::remove(logs.watchdogLog());
  EXPECT_EQ(signature(1), "-|2565@1714972089.25");
  fs::remove(logs.watchdogLog() + ".1");
  const WatchdogLogReply none = LogCommands::watchdogLog(logs.path(), {});
  EXPECT_TRUE(none.records.empty());
  EXPECT_EQ(none.signature, "-|-");
}

// With no log folder known, nothing is read: not even a log at the root of
// the file system. The check runs in a child whose root is a folder that
// holds such logs.
TEST_F(LogCommandsTest, AnUnknownFolderReadsNoFileAtAll) {
  PELORIN_REQUIRE_ROOT();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chroot(logs.path().c_str()) != 0 || ::chdir("/") != 0) ::_exit(2);
    const WatchdogLogReply watchdog = LogCommands::watchdogLog("", {});
    const ConnectionLogReply connection = LogCommands::connectionLog(
        "", officeAndExit(), ConnectionLogArgs{kOffice, std::nullopt, std::nullopt});
    const bool nothing = watchdog.records.empty() && watchdog.signature == "-|-" &&
                         connection.lines.empty() && connection.signature == "-|-";
    ::_exit(nothing ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a log was read from the root; 2: no chroot";
}

// The commands as the interface meets them: through the dispatcher and the
// model, with the platform naming the log folder.

TEST_F(LogCommandsTest, TheAgentAnswersWithTheRecordsTheLinesAndTheSignatures) {
  L10n::setLanguage(AppLanguage::ru);
  VirtualWorkQueue queue;
  auto transport = std::make_shared<testlab::ScriptedTransport>();
  transport->setAnswer([](const HelperRequest&) -> std::optional<HelperTransportResult> {
    return testlab::ScriptedTransport::unreachable();
  });
  auto store = std::make_shared<testlab::MemoryConfigurationStore>(
      ConfigurationLoad::loaded(officeAndExit()));
  auto client = PelorinClient::make(
      queue, PelorinClient::Parts{transport, std::make_shared<testlab::MemoryVault>(), store,
                                  nullptr, [] { return "pc"; }, queue.wallClock()});
  auto platform = std::make_shared<testlab::FakeAgentPlatform>();
  platform->logFolder = logs.path();
  auto model = std::make_shared<AgentModel>(client, platform, queue.wallClock());
  auto dispatcher = std::make_shared<AgentDispatcher>(
      agentCommandTable(model), AgentHelloContext{"2.3.28", "linux", nullptr, nullptr});
  auto send = [&](const std::string& line) {
    std::optional<std::string> reply;
    queue.runSync([&] { dispatcher->handleLine(line, [&](std::string text) { reply = text; }); });
    queue.runUntilIdle();
    return reply ? parseJSON(*reply) : JSONValue();
  };
  send(
      R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":7}}})");

  EXPECT_EQ(send(R"({"cmd":"logs.watchdog","id":2,"args":{"limit":5}})")["ok"],
            parseJSON(testlab::fixtureText("watchdog_reply_limit5.json")));
  EXPECT_EQ(
      send(
          R"({"cmd":"logs.connection","id":3,"args":{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","clearedAt":1714972200}})")
          ["ok"],
      parseJSON(testlab::fixtureText("connection_reply_cleared.json")));
  // Without args: the newest 2000 records of everything.
  EXPECT_EQ(send(R"({"cmd":"logs.watchdog","id":4})")["ok"]["records"].size(), 23u);

  const struct {
    const char* line;
    const char* code;
  } refused[] = {
      {R"({"cmd":"logs.watchdog","id":5,"args":{"limit":"10"}})", "invalidArguments"},
      {R"({"cmd":"logs.watchdog","id":6,"args":{"limit":2.5}})", "invalidArguments"},
      {R"({"cmd":"logs.watchdog","id":7,"args":{"failuresOnly":"true"}})", "invalidArguments"},
      {R"({"cmd":"logs.connection","id":8})", "invalidArguments"},
      {R"({"cmd":"logs.connection","id":9,"args":{"id":null}})", "invalidArguments"},
      {R"({"cmd":"logs.connection","id":10,"args":{"id":"E621E1F8"}})", "invalidArguments"},
      {R"({"cmd":"logs.connection","id":11,"args":{"id":"11111111-2222-3333-4444-555555555555"}})",
       "notFound"},
  };
  for (const auto& c : refused) {
    const JSONValue reply = send(c.line);
    EXPECT_EQ(reply["error"]["code"], c.code) << c.line << " → " << reply.dump();
  }
  EXPECT_EQ(
      send(
          R"({"cmd":"logs.connection","id":12,"args":{"id":"11111111-2222-3333-4444-555555555555"}})")
          ["error"]["message"],
      "Подключение не найдено");
  model->cancelTasks();
  queue.runUntilIdle();
}

}  // namespace
}  // namespace pelorin::log_commands_test
