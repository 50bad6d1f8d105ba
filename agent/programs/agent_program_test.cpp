// pelorin-agent as the interface meets it: started on pipes, with its files
// in a temporary folder and the daemon's socket at a path where no daemon
// listens.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "agent/app/agent_environment.h"
#include "agent/protocol/agent_framing.h"
#include "agent/protocol/catalog_reply.h"
#include "core/json/json_text.h"
#include "core/log/log_files.h"
#include "core/log/log_reading.h"
#include "core/log/log_time.h"
#include "core/log/watchdog_record.h"
#include "core/protocol/build_version.h"
#include "core/protocol/helper_coding.h"
#include "core/site/software_device_identity.h"
#include "core/store/file_blob.h"
#include "core/store/local_file_store.h"
#include "core/store/profile_store.h"
#include "core/text/language_scope.h"
#include "testlab/daemon/fake_daemon.h"
#include "testlab/daemon/service_process.h"
#include "testlab/lab_process.h"
#include "testlab/network_namespace.h"
#include "testlab/readable_program_copy.h"
#include "testlab/requirements.h"
#include "testlab/routed_lab.h"
#include "testlab/site/catalog_signer.h"
#include "testlab/site/fake_site.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/throwaway_users.h"
#include "testlab/wait_until.h"

extern char** environ;

namespace pelorin::agent_program_test {
namespace {

using namespace std::chrono_literals;

// The programs under test come in as macros, so the tests run these paths and do not search PATH
// for them.
const std::string kAgent = PELORIN_AGENT_PROGRAM;
const std::string kDaemon = PELORIN_DAEMON_PROGRAM;
const std::string kCtl = PELORIN_CTL_PROGRAM;
const std::string kLaunch = PELORIN_LAB_LAUNCH;
const std::string kFakeOpenfortivpn = PELORIN_FAKE_OPENFORTIVPN;

// One run of the program on three pipes.
class AgentRun {
 public:
  // `arguments` leaves out the program's own name, which is put in front here. Another `program`,
  // such as unshare, gets the agent's path as one of its arguments. SIGPIPE is ignored in the test
  // process, so writing to an agent that has gone fails with an error, on which send() gives up,
  // instead of ending all the tests.
  AgentRun(const std::vector<std::string>& arguments, const testlab::TempDirectory& folder,
           std::vector<std::string> environment = {}, const std::string& program = kAgent) {
    ::signal(SIGPIPE, SIG_IGN);
    // O_CLOEXEC matters when a test runs two agents: the second must not inherit the writing end
    // of the first one's input, or closing it here would no longer end that input. The copies made
    // by dup2 below lose the flag and are all the child keeps.
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // The pointers reach into argv, which must not change from here until the program is started.
    for (std::string& each : argv) args.push_back(each.data());
    args.push_back(nullptr);
    // The caller's variables come first and these follow. Nothing is taken over from the test's
    // own environment but the sanitizer options below.
    environment.push_back("HOME=" + folder.path().string());
    environment.push_back("XDG_CONFIG_HOME=" + folder.file("config"));
    environment.push_back("PATH=/usr/bin:/bin");
    environment.push_back("LANG=C.UTF-8");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = ::getenv(name))
        environment.push_back(std::string(name) + "=" + value);
    }
    // Taken only after the last push_back: a growing vector moves its strings, which would leave
    // these pointers dangling.
    std::vector<char*> env;
    for (std::string& each : environment) env.push_back(each.data());
    env.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), env.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps the opposite end of each pipe. Its copies of the child's ends are closed
    // above, for otherwise the readers would never see the end of the output after the agent
    // exits.
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    // Both pipes are emptied by threads from the start, so the agent does not stall on a full pipe
    // while the test is busy sending or waiting.
    outputReader_ = std::thread([this] { readLines(); });
    errorReader_ = std::thread([this] {
      char buffer[4096];
      ssize_t count;
      // Zero is the end of the stream and a negative count an error; both end the thread.
      while ((count = ::read(error_, buffer, sizeof buffer)) > 0) {
        std::lock_guard guard(lock_);
        errorText_.append(buffer, count);
      }
    });
  }

  // Cleans up in whatever state a failed test left the run. An agent whose exit was not collected
  // by wait() is killed and reaped, without time to drain.
  ~AgentRun() {
    closeInput();
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      wait(10s);
    }
    // The readers end when the agent's ends of the pipes are closed. They are joined before the
    // descriptors are closed, since they still read from them until then.
    outputReader_.join();
    errorReader_.join();
    // The output is already closed, and set to -1, when stopReading() was used.
    if (output_ >= 0) ::close(output_);
    ::close(error_);
  }

  void send(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
      // A pipe may take just a part of a long text, so writing goes on from where it stopped. On
      // an error the rest is dropped silently, and the test notices by the missing reply.
      const ssize_t count = ::write(input_, text.data() + written, text.size() - written);
      if (count <= 0) return;
      written += count;
    }
  }
  void closeInput() {
    // The -1 makes a second call harmless; the destructor calls this again after tests that closed
    // the input themselves.
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Closes the reading end of the agent's output, as an interface that went away.
  void stopReading() {
    // The reader thread does the closing, as it is the one using the descriptor. The wait makes
    // sure that the reading end is really gone when this returns, so that whatever the agent
    // writes afterwards fails.
    stopReading_ = true;
    testlab::waitUntil([&] { return readerClosed_.load(); });
  }
  void signal(int number) { ::kill(pid_, number); }

  // The next line of the output, parsed; none when no line came in time.
  std::optional<JSONValue> next(std::chrono::milliseconds limit = 20s) {
    std::unique_lock guard(lock_);
    // The end of the output also ends the wait, so a test does not sit out the whole limit once
    // the agent has gone.
    if (!arrived_.wait_for(guard, limit, [&] { return !lines_.empty() || outputEnded_; })) {
      return std::nullopt;
    }
    // Woken by the end of the output with nothing left to hand out.
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return parseJSON(line);
  }
  // The next reply (skipping state events).
  std::optional<JSONValue> reply(std::chrono::milliseconds limit = 20s) {
    // The limit counts anew for each line, so a run of state events can make the call last longer
    // than `limit`. The skipped events are lost to later calls.
    while (auto line = next(limit)) {
      if (!line->contains("event")) return line;
    }
    return std::nullopt;
  }
  std::optional<JSONValue> nextState(std::chrono::milliseconds limit = 20s) {
    // Replies are dropped on the way, so a test that needs one must take it with reply() before
    // asking for states.
    while (auto line = next(limit)) {
      if (line->contains("event")) return (*line)["data"];
    }
    return std::nullopt;
  }
  std::vector<std::string> rawLines() {
    // A copy: the lines stay queued, and next() still returns them.
    std::lock_guard guard(lock_);
    return {lines_.begin(), lines_.end()};
  }

  // The exit status (negative: the signal), or none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    // Polls every 20 ms instead of blocking, so that an agent which does not exit costs just the
    // limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // From here the process is reaped and its number may be given to another one, so the
        // destructor must not signal it. The status can be collected once: a further call would
        // wait out its limit and return none.
        exited_ = true;
        // A plain exit gives 0 or more, an end by SIGKILL gives -9, so a test that expects 0 also
        // rules out a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  std::string errorText() {
    std::lock_guard guard(lock_);
    return errorText_;
  }
  bool outputEnded() {
    std::lock_guard guard(lock_);
    return outputEnded_;
  }

 private:
  // Runs on its own thread. It cuts the output into lines and queues them for next(), until the
  // agent closes the output or stopReading() asks for the end.
  void readLines() {
    std::string pending;
    char buffer[65536];
    while (true) {
      pollfd ready{output_, POLLIN, 0};
      // The poll wakes up after 20 ms without output, just to look at the flag; a blocking read
      // would not notice a stop request while the agent is silent.
      if (::poll(&ready, 1, 20) == 0 && !stopReading_) continue;
      if (stopReading_) {
        ::close(output_);
        output_ = -1;
        // Set after the close, since stopReading() returns as soon as it sees this.
        readerClosed_ = true;
        break;
      }
      const ssize_t count = ::read(output_, buffer, sizeof buffer);
      if (count <= 0) break;
      // A read may end in the middle of a line. After "ab\ncd" the line "ab" is queued and "cd"
      // waits here for its rest. Text without a final newline is not queued when the output ends.
      pending.append(buffer, count);
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard guard(lock_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        arrived_.notify_all();
      }
    }
    // Both ways out of the loop come here, so that waiting callers are woken and outputEnded()
    // turns true in either case.
    std::lock_guard guard(lock_);
    outputEnded_ = true;
    arrived_.notify_all();
  }

  pid_t pid_ = -1;
  // Set by wait() alone; false means that the process still has to be killed or collected.
  bool exited_ = false;
  int input_ = -1, output_ = -1, error_ = -1;
  std::thread outputReader_, errorReader_;
  // Guards lines_, errorText_ and outputEnded_, which the reader threads write and the test reads.
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  std::string errorText_;
  bool outputEnded_ = false;
  // The two flags pass between the test and the output reader without the lock, hence atomic.
  std::atomic<bool> stopReading_{false};
  std::atomic<bool> readerClosed_{false};
};

// The options the harness gives a serving agent: every file in the folder,
// the daemon's socket at `socket`.
std::vector<std::string> serving(const testlab::TempDirectory& folder, const std::string& socket) {
  return {"--profiles",      folder.file("config/pelorin/profiles.json"),
          "--secrets-file",  folder.file("config/pelorin/secrets.json"),
          "--log-dir",       folder.file("logs"),
          "--daemon-socket", socket};
}

// One complete greeting line with its newline. `language` is put into the JSON as it is, so it
// must not need escaping.
std::string hello(int id, int minor = 7, const char* language = "ru") {
  return R"({"cmd":"hello","id":)" + std::to_string(id) +
         R"(,"args":{"client":"pelorin-ui","clientVersion":"2.3.28","protocol":{"major":1,"minor":)" +
         std::to_string(minor) + R"(},"language":")" + language + "\"}}\n";
}

// Internal connections with these names, saved as the agent's profiles.
PelorinConfiguration saveProfiles(const testlab::TempDirectory& folder,
                                  const std::vector<std::string>& names) {
  PelorinConfiguration configuration;
  for (const std::string& name : names) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = name;
    profile.host = "vpn.example.com";
    configuration.profiles.push_back(profile);
  }
  ProfileStore(folder.file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
      .save(configuration);
  // Returned because the ids are made here, and the tests need them to address the connections and
  // to compare rows.
  return configuration;
}

// The first state for which `holds` is true; none when none was in time.
// Asked for with `state`: an unchanged state is never pushed again, and the
// push may have come before a reply that the caller skipped it for.
std::optional<JSONValue> stateWhere(AgentRun& agent, const std::function<bool(JSONValue)>& holds) {
  std::optional<JSONValue> state;
  testlab::waitUntil([&] {
    // Each turn asks again under the same id 900, which the tests use for nothing else.
    agent.send(R"({"cmd":"state","id":900})"
               "\n");
    // Takes the next reply, whatever it answers, and drops it when it is not the state. Replies a
    // test still wants must therefore be read before this call.
    auto reply = agent.reply();
    if (reply && reply->value("id", 0) == 900 && reply->contains("ok")) state = (*reply)["ok"];
    if (state && holds(*state)) return true;
    std::this_thread::sleep_for(100ms);
    return false;
  });
  // The last state seen is tested once more, as the wait may also have ended by its time limit. A
  // failure is recorded here, and the caller still has to check for none.
  if (state && holds(*state)) return state;
  ADD_FAILURE() << "no such state: " << (state ? state->dump() : "no state");
  return std::nullopt;
}

std::optional<JSONValue> stateWithLink(AgentRun& agent, const std::string& kind) {
  return stateWhere(agent, [&](JSONValue state) { return state["link"]["kind"] == kind; });
}

// The connection switches that reached the daemon, in order.
std::vector<std::pair<UUID, bool>> switchesAt(const testlab::FakeDaemon& daemon) {
  std::vector<std::pair<UUID, bool>> reached;
  for (const HelperRequest& request : daemon.requests()) {
    // Other kinds of request, such as those the agent sends on its own, are left out.
    if (const auto* each = request.as<HelperRequest::SetEnabled>())
      reached.emplace_back(each->id, each->enabled);
  }
  return reached;
}

std::string switchLine(int id, const UUID& profile, bool on) {
  return JSONValue{{"cmd", "connection.setEnabled"},
                   {"id", id},
                   {"args", {{"id", profile.text()}, {"on", on}}}}
             .dump() +
         "\n";
}

TEST(AgentProgram, HelpVersionAndRefusedArguments) {
  testlab::TempDirectory folder;
  {
    AgentRun run({"--help"}, folder);
    // Help must not depend on the input; here it ends at once, and the run below leaves it open.
    run.closeInput();
    EXPECT_EQ(run.wait(20s), 0);
    auto first = run.rawLines();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "Использование: pelorin-agent [параметры]");
    EXPECT_EQ(run.errorText(), "");
  }
  {
    AgentRun run({"--version"}, folder);
    EXPECT_EQ(run.wait(20s), 0);
    // The exit can be noticed before the reader thread has taken the last line from the pipe, so
    // the lines are compared only after the output has ended.
    ASSERT_TRUE(testlab::waitUntil([&] { return run.outputEnded(); }));
    EXPECT_EQ(run.rawLines(), std::vector<std::string>{kBuildVersion});
  }
  {
    AgentRun run({"--bogus"}, folder);
    // A wrong argument gives status 2, with the explanation on the error stream and nothing on the
    // output, where an interface expects JSON.
    EXPECT_EQ(run.wait(20s), 2);
    ASSERT_TRUE(testlab::waitUntil([&] { return run.outputEnded(); }));
    EXPECT_TRUE(run.rawLines().empty());
    EXPECT_TRUE(run.errorText().starts_with(
        "pelorin-agent: неизвестный аргумент --bogus\nИспользование: pelorin-agent [параметры]\n"))
        << run.errorText();
  }
}

TEST(AgentProgram, AnswersHelloFirstAndShowsAMissingService) {
  testlab::TempDirectory folder;
  // The path lies in the fresh folder and nothing creates it, so connecting to it must fail.
  AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
  agent.send(hello(1));
  auto reply = agent.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["id"], 1);
  EXPECT_EQ((*reply)["ok"]["protocol"], JSONValue({{"major", 1}, {"minor", 7}}));
  EXPECT_EQ((*reply)["ok"]["platform"], "linux");
  const JSONValue capabilities = (*reply)["ok"]["capabilities"];
  // Each of these has to be offered even without a service. The order and further capabilities are
  // left open.
  for (const char* always : {"edit", "logs", "transfer", "importForti", "directSets", "wizard"}) {
    EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), always), capabilities.end())
        << always;
  }
  // An unknown command gets an error that repeats its name, in the language the hello chose.
  agent.send("{\"cmd\":\"nope\",\"id\":3}\n");
  reply = agent.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"],
            JSONValue({{"code", "unknownCommand"},
                       {"message", "Неизвестная команда nope: обновите Пелорин"}}));

  // The link settles on "unreachable" once the client tried the socket.
  std::optional<JSONValue> state = stateWithLink(agent, "unreachable");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["blocker"]["kind"], "noService");
  EXPECT_EQ((*state)["blocker"]["title"], "Служба Пелорина не запущена");
  EXPECT_EQ((*state)["badge"], "!");
  // Without a service there is nothing to report, so the key is missing altogether.
  EXPECT_FALSE(state->contains("snapshot"));
  agent.closeInput();
  EXPECT_EQ(agent.wait(20s), 0);
}

TEST(AgentProgram, OverLongLinesGetOneReplyAndTheLinesAroundThemAreAnswered) {
  testlab::TempDirectory folder;
  AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
  agent.send(hello(1));
  // The padding alone is as long as the limit, 4194304 bytes, so the JSON around it takes the line
  // past it.
  std::string big = "{\"cmd\":\"state\",\"id\":2,\"pad\":\"" + std::string(4194304, 'x') + "\"}\n";
  // Both lines go out in one write, so the agent must find the start of the second one right
  // behind the discarded text.
  agent.send(big + "{\"cmd\":\"nope\",\"id\":3}\n");
  std::vector<JSONValue> replies;
  // Three lines were sent, so three replies are due: the hello's, the one for the long line and
  // the one for the unknown command.
  for (int i = 0; i < 3; ++i) {
    auto reply = agent.reply();
    ASSERT_TRUE(reply) << i;
    replies.push_back(*reply);
  }
  int tooLarge = 0;
  for (const JSONValue& each : replies) {
    // The discarded line's own id 2 is not repeated, so its reply is known by having no id.
    if (!each.contains("id")) {
      ++tooLarge;
      EXPECT_EQ(each["error"]["code"], "tooLarge");
      EXPECT_EQ(each["error"]["message"], "Строка длиннее 4194304 байт отброшена");
    }
  }
  EXPECT_EQ(tooLarge, 1);
  // The line behind the long one is answered last, which shows that dropping ended exactly at the
  // newline.
  EXPECT_EQ(replies.back()["id"], 3);
}

TEST(AgentProgram, StopsWhenTheInputEndsOrAtTheSecondSignal) {
  testlab::TempDirectory folder;
  {
    AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
    agent.send(hello(1));
    // Waiting for the reply makes sure that the agent is past its start before the input ends; the
    // two blocks below do the same before they signal.
    ASSERT_TRUE(agent.reply());
    agent.closeInput();
    EXPECT_EQ(agent.wait(10s), 0);
  }
  {
    AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
    agent.send(hello(1));
    ASSERT_TRUE(agent.reply());
    agent.signal(SIGTERM);
    // The input stays open: one signal drains, an empty queue ends at once.
    EXPECT_EQ(agent.wait(10s), 0);
  }
  {
    AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
    agent.send(hello(1));
    ASSERT_TRUE(agent.reply());
    // Two different signals in a row: the second need not be the same as the first. With nothing
    // waiting the end must come promptly in each of these cases.
    agent.signal(SIGHUP);
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(10s), 0);
  }
}

TEST(AgentProgram, AClosedOutputEndsTheAgentAtTheNextStateChangeNotBySignal) {
  testlab::TempDirectory folder;
  AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
  agent.send(hello(1));
  ASSERT_TRUE(agent.reply());
  // Returns once the reading end is closed, so the agent's answer to the next line already meets a
  // broken pipe.
  agent.stopReading();
  // Anything the agent writes now fails; the next changed state ends it.
  agent.send(R"({"cmd":"settings.launchAtLogin","id":2,"args":{"on":true}})"
             "\n");
  const auto status = agent.wait(20s);
  ASSERT_TRUE(status);
  // An end by SIGPIPE would show as -13 here.
  EXPECT_EQ(*status, 0);
}

TEST(AgentProgram, RandomLinesEachGetOneReply) {
  testlab::TempDirectory folder;
  AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
  agent.send(hello(1));
  ASSERT_TRUE(agent.reply());
  // A new seed for each run, printed with a failure so that the same lines can be made again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Every seed is a well-formed line. Changing valid commands in a few places gets further into
  // the agent than pure noise, which would mostly fail as JSON.
  const std::vector<std::string> seeds = {
      R"({"cmd":"state","id":5})",
      R"({"cmd":"connection.setEnabled","id":5,"args":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","on":true}})",
      R"({"cmd":"logs.clear","id":5,"args":{"id":null}})",
      R"({"cmd":"edit.open","id":5,"args":{"target":{"kind":"exit"}}})",
      R"({"cmd":"hello","id":5,"args":{"client":"x","clientVersion":"1","protocol":{"major":1,"minor":9}}})",
      R"({"cmd":"system.open","id":5,"args":{"url":"mailto:x@example.org"}})",
      R"({"cmd":"notice.dismiss","id":5,"args":{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}})",
  };
  // Mostly characters with a meaning in JSON, with a backslash and two bytes that are not valid
  // UTF-8 when they stand alone.
  const std::string alphabet = "{}[]\":,0123456789abcdefghijklmnopqrstuvwxyz-. \\\xd0\xff";
  int sent = 0;
  std::string batch;
  for (int i = 0; i < 3000; ++i) {
    std::string line = seeds[random() % seeds.size()];
    // From 0 to 3 changes, so some lines go out unchanged and valid.
    const int mutations = static_cast<int>(random() % 4);
    // The check for an empty line comes before each change, as the remainder by a size of 0 below
    // is undefined.
    for (int m = 0; m < mutations && !line.empty(); ++m) {
      const std::size_t at = random() % line.size();
      switch (random() % 3) {
        case 0:
          line[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          // Removes 1 to 4 characters; near the end erase() stops at the end of the string.
          line.erase(at, 1 + random() % 4);
          break;
        default:
          line.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
      }
    }
    // A newline inside would turn one line into two and upset the count of replies.
    std::replace(line.begin(), line.end(), '\n', ' ');
    // A line that might end the agent would break off the test before all the replies came.
    if (line.find("app.quit") != std::string::npos) continue;
    // Blank lines are left out, so that each counted line has something to answer.
    if (line.empty() || line == "\r") continue;
    // A carriage return right before the newline could be taken as part of the line's end; the
    // space keeps it inside the line.
    if (line.back() == '\r') line.push_back(' ');
    batch += line + "\n";
    ++sent;
  }
  // The whole batch goes out at once. This works because the reader thread empties the output
  // meanwhile: otherwise the agent could block on its full output and the test on its full input.
  agent.send(batch);
  int replies = 0;
  while (replies < sent) {
    auto reply = agent.reply(30s);
    ASSERT_TRUE(reply) << replies << " of " << sent;
    ++replies;
  }
  // The next reply must carry this id. A surplus reply to one of the random lines would come first
  // and fail the test, and a lost one would already have failed the loop above.
  agent.send("{\"cmd\":\"nope\",\"id\":424242}\n");
  auto last = agent.reply();
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["id"], 424242);
  agent.closeInput();
  EXPECT_EQ(agent.wait(20s), 0);
}

TEST(AgentProgram, AReadyServicesSnapshotShowsWithTheRowsInTheConfigurationsOrder) {
  PELORIN_REQUIRE_ROOT();
  testlab::TempDirectory folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  const std::string serviceRoot = folder.file("service");
  std::filesystem::create_directories(serviceRoot + "/run");
  // The service runs in a network namespace of its own, so what it does to the network stays away
  // from the machine's.
  testlab::NetworkNamespace space;
  testlab::ProgramRun daemon(
      {"ip", "netns", "exec", space.name(), kDaemon, "--root", serviceRoot, "--group", ""},
      folder.file("daemon.log"));
  const std::string socket = serviceRoot + "/run/pelorin/daemon.sock";
  // The socket file is the sign that the service has come up; its log is shown when it does not
  // appear.
  ASSERT_TRUE(testlab::waitUntil([&] { return std::filesystem::exists(socket); }))
      << daemon.output();

  PelorinConfiguration configuration;
  ExitProfile exit;
  exit.id = UUID::random();
  exit.name = "Нидерланды";
  exit.countryCode = "NL";
  exit.endpointHost = "203.0.113.7";
  // The exit is added before the connections, yet the rows below list the two connections first
  // and the exit last: the expected order is by kind, then by place in the configuration.
  configuration.exits.push_back(exit);
  for (const char* name : {"Офис", "Склад"}) {
    InternalProfile profile = InternalProfile::makeNew();
    profile.name = name;
    profile.host = "vpn.example.com";
    configuration.profiles.push_back(profile);
  }
  ProfileStore(folder.file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
      .save(configuration);

  AgentRun agent(serving(folder, socket), folder);
  agent.send(hello(1));
  // Both are asked for together, because the link and the first snapshot need not appear in the
  // same state.
  std::optional<JSONValue> state = stateWhere(agent, [](JSONValue state) {
    return state["link"]["kind"] == "ready" && state.contains("snapshot");
  });
  ASSERT_TRUE(state) << daemon.output();
  const JSONValue rows = (*state)["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["id"], configuration.profiles[0].id.text());
  EXPECT_EQ(rows[1]["id"], configuration.profiles[1].id.text());
  EXPECT_EQ(rows[2]["id"], exit.id.text());
  EXPECT_EQ(rows[2]["kind"], "exit");
  EXPECT_FALSE(state->contains("blocker"));
  EXPECT_EQ((*state)["badge"], "0");
  EXPECT_EQ((*state)["link"]["serviceVersion"], kBuildVersion);
  agent.closeInput();
  EXPECT_EQ(agent.wait(20s), 0);
  // Stopped only after the agent has gone, and expected to end by itself with status 0.
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0) << daemon.output();
}

TEST(AgentProgram, ASecondAgentOnTheSameProfilesNeverWritesThem) {
  testlab::TempDirectory folder;
  const std::string socket = folder.file("no-daemon.sock");
  AgentRun first(serving(folder, socket), folder);
  first.send(hello(1));
  // The first agent has answered before the second one starts, so it is settled which of the two
  // holds the profiles.
  ASSERT_TRUE(first.reply());
  AgentRun second(serving(folder, socket), folder);
  second.send(hello(1));
  ASSERT_TRUE(second.reply());

  const std::string profiles = folder.file("config/pelorin/profiles.json");
  second.send(R"({"cmd":"settings.tearDownOnQuit","id":2,"args":{"on":true}})"
              "\n");
  auto reply = second.reply();
  ASSERT_TRUE(reply);
  // The command itself succeeds; that the setting was not written is told by a notice in the
  // state, checked next.
  EXPECT_EQ((*reply)["ok"], JSONValue::object());
  std::optional<JSONValue> state;
  ASSERT_TRUE(testlab::waitUntil([&] {
    // Keeps the newest state seen. The notice may arrive in a later push than the first one after
    // the reply.
    if (auto next = second.nextState(1s)) state = next;
    return state && !(*state)["notices"].empty();
  }));
  EXPECT_EQ((*state)["notices"].back()["kind"], "error");
  EXPECT_NE((*state)["notices"].back()["text"].get<std::string>().find("другим агентом"),
            std::string::npos);
  // The file did not exist before, so its absence shows that neither agent has written it so far.
  EXPECT_FALSE(std::filesystem::exists(profiles));

  // The same command from the first agent does write the file, so it was the second agent's place
  // and not the command that kept it from being written.
  first.send(R"({"cmd":"settings.tearDownOnQuit","id":2,"args":{"on":true}})"
             "\n");
  ASSERT_TRUE(first.reply());
  EXPECT_TRUE(std::filesystem::exists(profiles));
}

TEST(AgentProgram, LaunchAtLoginWritesTheEntryAndShowsIt) {
  testlab::TempDirectory folder;
  AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder,
                 {"PELORIN_UI_COMMAND=pelorin-ui --background --x"});
  agent.send(hello(1));
  ASSERT_TRUE(agent.reply());
  agent.send(R"({"cmd":"settings.launchAtLogin","id":2,"args":{"on":true}})"
             "\n");
  ASSERT_EQ(agent.reply()->value("ok", JSONValue()), JSONValue::object());
  std::optional<JSONValue> state;
  ASSERT_TRUE(testlab::waitUntil([&] {
    // Pushed states are read here, so this also checks that the change is announced without being
    // asked for.
    if (auto next = agent.nextState(1s)) state = next;
    return state && (*state)["app"]["launchAtLogin"] == true;
  }));
  const std::string entry = folder.file("config/autostart/pelorin.desktop");
  ASSERT_TRUE(std::filesystem::exists(entry));
  // Switched off twice: the second time the entry is already gone, and that must be answered with
  // success as well.
  for (int i = 3; i < 5; ++i) {
    agent.send(R"({"cmd":"settings.launchAtLogin","id":)" + std::to_string(i) +
               R"(,"args":{"on":false}})"
               "\n");
    auto reply = agent.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], JSONValue::object()) << reply->dump();
  }
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(AgentProgram, AnswersHelloWhileTheSecretServiceProbeHangs) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("unshare");
  PELORIN_REQUIRE(testlab::labShortfall());  // a private mount namespace
  testlab::TempDirectory folder;
  const std::string fake = folder.file("secret-tool");
  {
    // The stream is a temporary and closes at the end of the statement. Linux refuses to run a
    // file that is still open for writing.
    std::ofstream(fake) << "#!/bin/sh\nsleep 60\n";
    std::filesystem::permissions(fake, std::filesystem::perms(0755));
  }
  // The secrets file is not forced: the agent probes the secret service,
  // which here is a secret-tool that never answers, in a mount namespace of
  // the agent's own.
  std::vector<std::string> arguments = {"-m",
                                        "sh",
                                        "-c",
                                        "mount --bind \"$0\" /usr/bin/secret-tool && exec \"$@\"",
                                        fake,
                                        kAgent,
                                        "--profiles",
                                        folder.file("config/pelorin/profiles.json"),
                                        "--log-dir",
                                        folder.file("logs"),
                                        "--daemon-socket",
                                        folder.file("no-daemon.sock")};
  AgentRun agent(arguments, folder, {}, "/usr/bin/unshare");
  // Both lines wait in the pipe for the agent's start. The probe gives up
  // after 10 s and settles the note: a hello that waited for it would come
  // with a state that no longer says the service is being checked. How
  // long the start itself takes (a loaded machine) does not matter.
  agent.send(hello(1) + "{\"cmd\":\"state\",\"id\":2}\n");
  // Keyed by id, since the order of the two replies is not what this test is about.
  std::map<int, JSONValue> replies;
  for (int i = 0; i < 2; ++i) {
    auto reply = agent.reply();
    ASSERT_TRUE(reply) << agent.errorText();
    replies[reply->value("id", 0)] = *reply;
  }
  EXPECT_TRUE(replies[1].contains("ok")) << replies[1].dump();
  // The note still speaks of a running check, which shows that both answers were given before the
  // probe was over.
  EXPECT_EQ(replies[2]["ok"]["problems"]["secretsStorage"],
            "Хранилище паролей выбирается: проверяется служба секретов…");
  agent.closeInput();
  EXPECT_EQ(agent.wait(20s), 0);
}

TEST(AgentProgram, ClosingTheInputDuringALongRequestEndsWithinTheDrainTime) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("unshare");
  PELORIN_REQUIRE(testlab::labShortfall());  // a private mount namespace
  testlab::TempDirectory folder;
  const std::string fake = folder.file("secret-tool");
  {
    std::ofstream(fake) << "#!/bin/sh\nsleep 60\n";
    std::filesystem::permissions(fake, std::filesystem::perms(0755));
  }
  // There must be a connection to delete; without one the command could end before it touches any
  // secrets.
  PelorinConfiguration configuration;
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Офис";
  profile.host = "vpn.example.com";
  configuration.profiles.push_back(profile);
  ProfileStore(folder.file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
      .save(configuration);
  std::vector<std::string> arguments = {"-m",
                                        "sh",
                                        "-c",
                                        "mount --bind \"$0\" /usr/bin/secret-tool && exec \"$@\"",
                                        fake,
                                        kAgent,
                                        "--profiles",
                                        folder.file("config/pelorin/profiles.json"),
                                        "--log-dir",
                                        folder.file("logs"),
                                        "--daemon-socket",
                                        folder.file("no-daemon.sock")};
  AgentRun agent(arguments, folder, {}, "/usr/bin/unshare");
  // Deleting removes the connection's secrets, which wait for the secrets
  // store: the probe of the hanging secret service takes 10 s. The agent
  // reads the hello, the deletion and the end of its input at its start, so
  // the drain begins with the hello's answer, whatever the start cost.
  agent.send(hello(1) + R"({"cmd":"connection.delete","id":2,"args":{"id":")" + profile.id.text() +
             R"("}})"
             "\n");
  // The deletion is still waiting at this point, so the agent has to choose between finishing it
  // and its time limit.
  agent.closeInput();
  ASSERT_TRUE(agent.reply()) << agent.errorText();
  const auto answered = std::chrono::steady_clock::now();
  // A generous limit just for collecting the exit. The real bounds are the two checks on `took`.
  const auto status = agent.wait(testlab::kWaitLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  const auto took = std::chrono::steady_clock::now() - answered;
  // More than 3 s shows that the agent did wait for the open request, less than 8 s that it did
  // not wait for the 10 s probe to finish.
  EXPECT_GT(took, 3s);
  EXPECT_LT(took, 8s);
  // The drain's limit ended the agent, not the end of the deletion.
  const auto late = agent.reply(0s);
  EXPECT_FALSE(late) << late->dump();
}

TEST(AgentProgram, ReadsTheServicesLogsAndGivesTheCatalogueInTheChosenLanguage) {
  testlab::TempDirectory folder;
  PelorinConfiguration configuration;
  InternalProfile profile = InternalProfile::makeNew();
  profile.name = "Офис";
  profile.host = "vpn.example.com";
  configuration.profiles.push_back(profile);
  ProfileStore(folder.file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
      .save(configuration);
  // The user's own folder of the service's log directory.
  const std::string logs = LogFiles::ownerDirectory(folder.file("logs"), ::getuid());
  std::filesystem::create_directories(logs);
  const std::string watchdogLog = LogFiles::watchdogLog(logs);
  std::string lines;
  // Three checks one second apart, of which the middle one, r1, failed.
  for (int i = 0; i < 3; ++i) {
    WatchdogRecord record;
    record.time = fromSecondsSince1970(1714971600 + i);
    record.ok = i != 1;
    record.profileID = profile.id;
    record.profileName = "Офис";
    record.check = "Процесс openfortivpn";
    record.result = "r" + std::to_string(i);
    record.action = "—";
    lines += record.line() + "\n";
  }
  std::ofstream(watchdogLog) << lines;
  // The older log file holds a line that is no record; it must neither appear among the records
  // nor spoil the reply.
  std::ofstream(watchdogLog + ".1") << "not a record\n";
  std::ofstream(LogFiles::connectionLog(logs, profile.id))
      << LogTime::text(fromSecondsSince1970(1714971600)) << "  туннель поднят\n";

  AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
  agent.send(hello(1, 7, "en"));
  ASSERT_TRUE(agent.reply());
  agent.send(R"({"cmd":"logs.watchdog","id":2,"args":{"failuresOnly":true}})"
             "\n");
  auto watchdog = agent.reply();
  ASSERT_TRUE(watchdog);
  // Of the three records the filter leaves the one with ok false, r1.
  ASSERT_EQ((*watchdog)["ok"]["records"].size(), 1u) << watchdog->dump();
  EXPECT_EQ((*watchdog)["ok"]["records"][0]["result"], "r1");
  EXPECT_EQ((*watchdog)["ok"]["records"][0]["profileID"], profile.id.text());
  // The test computes the signature from the same file, so the two agree only while the agent
  // describes that file as it is now.
  EXPECT_EQ((*watchdog)["ok"]["signature"], LogReading::signature(watchdogLog));

  // The id is sent in lower case, to check that its letter case does not matter.
  std::string lower = profile.id.text();
  // The cast comes first because tolower() is undefined for negative values of char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  agent.send(R"({"cmd":"logs.connection","id":3,"args":{"id":")" + lower +
             R"("}})"
             "\n");
  auto connection = agent.reply();
  ASSERT_TRUE(connection);
  ASSERT_EQ((*connection)["ok"]["lines"].size(), 1u) << connection->dump();
  EXPECT_EQ((*connection)["ok"]["lines"][0]["text"], "туннель поднят");
  // The file holds the time as text without fractions; read back, it must give the very second it
  // was written from.
  EXPECT_EQ((*connection)["ok"]["lines"][0]["time"], 1714971600.0);
  // A well-formed id that belongs to no connection gets notFound, here in English as the hello
  // asked.
  agent.send(R"({"cmd":"logs.connection","id":4,"args":{"id":")" + UUID::random().text() +
             R"("}})"
             "\n");
  auto unknown = agent.reply();
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["error"]["code"], "notFound");
  EXPECT_EQ((*unknown)["error"]["message"], "Connection not found");

  agent.send(R"({"cmd":"catalog.get","id":5})"
             "\n");
  auto catalogue = agent.reply();
  ASSERT_TRUE(catalogue);
  // Sets the language for the texts the test builds itself, so that both sides of the comparison
  // are in English.
  LanguageScope english(AppLanguage::en);
  // The reply must equal one built in the test's own process, field by field, so this follows
  // changes of the catalogue without being edited.
  EXPECT_EQ((*catalogue)["ok"],
            CatalogReply::build(PlatformTexts::current(), "linux").toJSON(AgentFraming::kDates));
  EXPECT_EQ((*catalogue)["ok"]["countries"][0]["name"], "Armenia");
}

TEST(AgentProgram, ImportsRefuseFilesThatAreNotRegularAndOpenOneFormPerReadableFile) {
  testlab::TempDirectory folder;
  const std::string fifo = folder.file("exit.conf");
  // Nobody ever writes to this pipe, so an agent that simply opened it for reading would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder);
  agent.send(hello(1));
  ASSERT_TRUE(agent.reply());

  int id = 1;
  // Two ways an import could fail to end: the pipe gives nothing, and /dev/zero never stops
  // giving. Both must be refused for what they are before being read.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    const auto started = std::chrono::steady_clock::now();
    agent.send(
        JSONValue{{"cmd", "edit.importExit"}, {"id", ++id}, {"args", {{"path", path}}}}.dump() +
        "\n");
    auto reply = agent.reply();
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ((*reply)["ok"]["problem"], "Файл не прочитан: это не обычный файл") << path;
    EXPECT_FALSE((*reply)["ok"].contains("created"));
    // The time limit catches an agent that gives the right answer only after trying to read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << path;
  }

  const auto fixture = [](const std::string& name) {
    // The path is relative to the working directory, so the test has to be started in its usual
    // place to find the files.
    return std::filesystem::absolute("../../core/importing/testdata/" + name)
        .lexically_normal()
        .string();
  };
  // The missing file stands second on purpose: the two behind it must still be imported.
  const JSONValue paths{fixture("windows-bom-crlf.conf"), folder.file("missing.conf"),
                        fixture("openfortivpn-every-key.conf"), fixture("gateway-and-login.conf")};
  agent.send(
      JSONValue{{"cmd", "edit.importForti"}, {"id", ++id}, {"args", {{"paths", paths}}}}.dump() +
      "\n");
  auto forti = agent.reply();
  ASSERT_TRUE(forti);
  const JSONValue created = (*forti)["ok"]["created"];
  // Four paths give three forms and one problem; one bad file does not spoil the rest.
  ASSERT_EQ(created.size(), 3u) << forti->dump();
  EXPECT_EQ((*forti)["ok"]["problems"], JSONValue::array({"«missing.conf»: файл не найден"}));

  agent.send(R"({"cmd":"state","id":90})"
             "\n");
  auto state = agent.reply();
  ASSERT_TRUE(state);
  const JSONValue edits = (*state)["ok"]["edits"];
  ASSERT_EQ(edits.size(), 3u);
  // The forms appear in the order of the paths given, with the missing file left out.
  EXPECT_EQ(edits[0]["target"], created[0]);
  EXPECT_EQ(edits[0]["importedFrom"], "windows-bom-crlf.conf");
  EXPECT_EQ(edits[1]["target"], created[1]);
  EXPECT_EQ(edits[1]["importedFrom"], "openfortivpn-every-key.conf");
  // Each form's note names what its file gave, and only that.
  EXPECT_EQ(edits[0]["importSummary"], "Шлюз, логин, пароль и область перенесены из файла.");
  EXPECT_EQ(edits[1]["importSummary"],
            "Шлюз, логин, пароль, область и отпечатки перенесены из файла.");
  EXPECT_EQ(edits[2]["importedFrom"], "gateway-and-login.conf");
  EXPECT_EQ(edits[2]["importSummary"], "Шлюз и логин перенесены из файла.");
  // This file has no password, so the field stays empty, and the summary above does not mention
  // one.
  EXPECT_EQ(edits[2]["profile"]["password"], "");
}

TEST(AgentProgram, TakesTheDirectSetCatalogueFromTheGivenSite) {
  testlab::TempDirectory folder;
  {
    // Without --site. The locale is what gives the country, DE out of de_DE.
    AgentRun agent(serving(folder, folder.file("no-daemon.sock")), folder, {"LC_ALL=de_DE.UTF-8"});
    agent.send(hello(1));
    ASSERT_TRUE(agent.reply());
    agent.send("{\"cmd\":\"directSets.get\",\"id\":2}\n");
    const auto reply = agent.reply();
    ASSERT_TRUE(reply);
    EXPECT_FALSE((*reply)["ok"]["catalogAvailable"].get<bool>()) << "no site, no catalogue";
    EXPECT_EQ((*reply)["ok"]["country"], "DE") << "the locale's country";
  }

  testlab::FakeSite site;
  testlab::CatalogSigner signer;
  // The catalogue is properly signed, but by a key made for this test that the agent does not
  // know.
  site.setCatalog(signer.catalog("DE", "test-only"), "\"e1\"");
  std::vector<std::string> arguments = serving(folder, folder.file("no-daemon.sock"));
  arguments.insert(arguments.end(), {"--site", site.host()});
  AgentRun agent(arguments, folder, {"LC_ALL=de_DE.UTF-8"});
  agent.send(hello(1));
  ASSERT_TRUE(agent.reply());
  agent.send("{\"cmd\":\"directSets.refresh\",\"id\":2}\n");
  const auto reply = agent.reply();
  ASSERT_TRUE(reply);
  // This tells that a site is set, not that a catalogue was taken from it: the refresh itself has
  // failed.
  EXPECT_TRUE((*reply)["ok"]["catalogAvailable"].get<bool>());
  EXPECT_EQ((*reply)["ok"]["status"], "failed");
  EXPECT_EQ((*reply)["ok"]["message"], "Каталог наборов подписан неизвестным ключом")
      << "only the build's own keys are trusted";
  const JSONValue log = site.log();
  ASSERT_GE(log.size(), 1u);
  // The site's own log shows what the agent really asked for: the country goes along, and the
  // request names the program, its version and the platform.
  EXPECT_EQ(log[0]["query"], "country=DE");
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "Pelorin/" + std::string(kBuildVersion) + " (linux)");
}

// A service that stops answering leaves the rows at their last known
// switch and status, saying that their state is not known now.
TEST(AgentProgram, RowsOfAServiceThatStoppedAnsweringAreNotShownAsOff) {
  PELORIN_REQUIRE_ROOT();
  testlab::TempDirectory folder;
  const PelorinConfiguration configuration = saveProfiles(folder, {"Офис", "Склад"});
  testlab::FakeDaemon daemon;
  // Just the first connection gets a session. The second has none and must show as off throughout.
  SessionSnapshot office;
  office.id = configuration.profiles[0].id;
  office.enabled = true;
  office.status = ConnectionStatus::connected;
  daemon.setSessions({office});
  AgentRun agent(serving(folder, daemon.socketPath()), folder);
  agent.send(hello(1));
  ASSERT_TRUE(agent.reply());
  // The agent must have seen the session as connected before the daemon stops, or it would have no
  // last status to keep.
  ASSERT_TRUE(stateWhere(agent, [](JSONValue state) {
    return state["link"]["kind"] == "ready" && state["rows"][0]["status"] == "connected";
  }));

  daemon.stop();
  const std::optional<JSONValue> state = stateWithLink(agent, "unreachable");
  ASSERT_TRUE(state);
  const JSONValue rows = (*state)["rows"];
  ASSERT_EQ(rows.size(), 2u);
  // Switch and status keep their last values; the text and the tone checked below carry the news
  // that they may be out of date.
  EXPECT_EQ(rows[0]["isOn"], true);
  EXPECT_EQ(rows[0]["status"], "connected");
  EXPECT_EQ(rows[1]["isOn"], false);
  for (const JSONValue& row : rows) {
    EXPECT_EQ(row["statusText"], "Нет связи со службой") << row.dump();
    EXPECT_EQ(row["tone"], "idle") << row.dump();
  }
  EXPECT_FALSE(state->contains("snapshot"));
  agent.closeInput();
  EXPECT_EQ(agent.wait(20s), 0);
}

// The agent's link and blocker with the fake daemon on the socket, by the
// daemon's protocol.
TEST(AgentProgram, TheFakeDaemonsProtocolDecidesTheLink) {
  PELORIN_REQUIRE_ROOT();
  struct Case {
    std::int64_t protocol;
    std::string link;
    std::optional<std::string> blocker;
  };
  // Protocol 3 is the one this agent works with; 4 must be refused with a blocker and not used in
  // part.
  const std::vector<Case> cases{{4, "incompatible", "incompatible"}, {3, "ready", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    testlab::TempDirectory folder;
    const PelorinConfiguration configuration = saveProfiles(folder, {"Офис", "Склад"});
    testlab::FakeDaemon daemon(c.protocol);
    AgentRun agent(serving(folder, daemon.socketPath()), folder);
    agent.send(hello(1));
    ASSERT_TRUE(agent.reply());
    auto state = stateWithLink(agent, c.link);
    ASSERT_TRUE(state);
    if (c.blocker) {
      EXPECT_EQ((*state)["blocker"]["kind"], *c.blocker);
      EXPECT_EQ((*state)["blocker"]["title"], "Служба Пелорина другой версии");
      EXPECT_EQ((*state)["badge"], "!");
      EXPECT_FALSE(state->contains("snapshot"));
    } else {
      EXPECT_FALSE(state->contains("blocker"));
    }
    // Checked in both cases: the rows come from the saved profiles, so they are there even when
    // the service cannot be used.
    const JSONValue rows = (*state)["rows"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], configuration.profiles[0].id.text());
    EXPECT_EQ(rows[1]["id"], configuration.profiles[1].id.text());
  }
}

TEST(AgentProgram, StateIsAnsweredWhileTheDaemonHoldsSwitchesThatKeepTheirOrder) {
  PELORIN_REQUIRE_ROOT();
  testlab::TempDirectory folder;
  const PelorinConfiguration configuration = saveProfiles(folder, {"Офис", "Склад"});
  const UUID office = configuration.profiles[0].id, store = configuration.profiles[1].id;
  testlab::FakeDaemon daemon;
  // Only switches are held. Everything else gets its usual answer, so the link stays ready while a
  // switch waits.
  daemon.setScript([](const HelperRequest& request) {
    return request.as<HelperRequest::SetEnabled>() ? testlab::FakeDaemon::Action::hold()
                                                   : testlab::FakeDaemon::Action::standard();
  });
  AgentRun agent(serving(folder, daemon.socketPath()), folder);
  agent.send(hello(1));
  ASSERT_TRUE(agent.reply());
  ASSERT_TRUE(stateWithLink(agent, "ready"));

  const auto sent = std::chrono::steady_clock::now();
  // All six lines go out in one write, so their order in the agent's input is certain: switch,
  // state, switch, switch, unknown command, state.
  agent.send(switchLine(2, office, true) +
             R"({"cmd":"state","id":3})"
             "\n" +
             switchLine(4, store, true) + switchLine(5, office, false) +
             R"({"cmd":"nope","id":6})"
             "\n"
             R"({"cmd":"state","id":7})"
             "\n");
  // `state` is answered at once, in order, while the switch waits; the
  // commands after it wait in the command queue and reach nobody yet.
  for (int id : {3, 7}) {
    // Ids 3 and 7 must overtake 2, 4, 5 and 6. The limit of 4 s lies below the 5 s for which the
    // daemon holds the switch, so an agent that waited for the daemon would fail here.
    auto reply = agent.reply(4s);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ((*reply)["id"], id);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 4s);
  // One held request, not three: the agent hands over the next switch only after the previous one
  // has been answered.
  ASSERT_TRUE(testlab::waitUntil([&] { return daemon.heldCount() == 1; }));
  EXPECT_FALSE(agent.reply(300ms)) << "nothing else is answered before the daemon";
  EXPECT_EQ(daemon.heldCount(), 1u);

  // After 5 s the daemon answers, and answers at once from then on: the
  // queued commands follow in the order they came.
  std::this_thread::sleep_until(sent + 5s);
  // The script is removed before the release. The other way round, the next switch could arrive
  // while the script still holds it, and nobody would release that one.
  daemon.setScript(nullptr);
  daemon.release(0, HelperResponse::ok());
  for (int id : {2, 4, 5, 6}) {
    auto reply = agent.reply();
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ((*reply)["id"], id);
    // Even the unknown command waited its turn in the queue; it is the one that ends in an error.
    EXPECT_EQ(reply->contains("ok"), id != 6) << reply->dump();
  }
  // The office goes on and later off again. In another order it would end up switched on against
  // the user's last word.
  EXPECT_EQ(switchesAt(daemon),
            (std::vector<std::pair<UUID, bool>>{{office, true}, {store, true}, {office, false}}));
  agent.closeInput();
  EXPECT_EQ(agent.wait(20s), 0);
}

// A signal while a request waits for the daemon: the first drains for up to
// 5 s, a second ends the agent at once.
TEST(AgentProgram, ASecondSignalEndsTheDrainOfAWaitingRequest) {
  PELORIN_REQUIRE_ROOT();
  struct Case {
    std::vector<int> signals;
    std::chrono::milliseconds atLeast, atMost;
  };
  // One signal leaves the full drain of about 5 s, with a margin on both sides. Two signals, alike
  // or different, must end the agent within 2 s.
  const std::vector<Case> cases{
      {{SIGTERM}, 4s, 8s}, {{SIGTERM, SIGTERM}, 0s, 2s}, {{SIGHUP, SIGINT}, 0s, 2s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signals.size() == 1 ? "one signal" : "two signals");
    testlab::TempDirectory folder;
    const PelorinConfiguration configuration = saveProfiles(folder, {"Офис"});
    testlab::FakeDaemon daemon;
    daemon.setScript([](const HelperRequest& request) {
      return request.as<HelperRequest::SetEnabled>() ? testlab::FakeDaemon::Action::hold()
                                                     : testlab::FakeDaemon::Action::standard();
    });
    AgentRun agent(serving(folder, daemon.socketPath()), folder);
    agent.send(hello(1));
    ASSERT_TRUE(agent.reply());
    agent.send(switchLine(2, configuration.profiles[0].id, true));
    // The signal must find the request really waiting at the daemon; with nothing open the agent
    // would leave at once and the bounds would fail.
    ASSERT_TRUE(testlab::waitUntil([&] { return daemon.heldCount() == 1; }));
    agent.signal(c.signals[0]);
    // The first signal only starts the drain: the agent still runs.
    EXPECT_FALSE(agent.wait(500ms));
    // The clock starts after the 500 ms check above and not at the first signal, so that time is
    // added back below. A drain of 5 s gives a `took` of about 4.5 s, and 4.5 + 0.5 passes the
    // bound of 4 s.
    const auto signalled = std::chrono::steady_clock::now();
    // Runs just for the cases with a second signal.
    for (std::size_t at = 1; at < c.signals.size(); ++at) agent.signal(c.signals[at]);
    const auto status = agent.wait(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_GE(took + 500ms, c.atLeast);
    EXPECT_LT(took, c.atMost);
  }
}

// The key an agent serving in `folder` signs its site requests with, made
// beforehand where the agent keeps it, so that the site's account knows it.
Bytes deviceKeyIn(const testlab::TempDirectory& folder) {
  LocalFileStore files;
  FileBlob blob(
      files, folder.file("config/pelorin/device.json"), [] { return now(); }, TimeZone::local());
  // The path must be the one the agent uses for its configuration folder; otherwise the agent
  // would make a key of its own and the site would not know it.
  return SoftwareDeviceIdentity(blob).publicKey();
}

// Two computers of one account with the same one-device gateway, each agent
// with its own files and daemon, and the fake site between them.
TEST(AgentProgram, TwoAgentsShareAOneDeviceGatewayThroughTheSite) {
  PELORIN_REQUIRE_ROOT();
  testlab::TempDirectory folderA, folderB;
  InternalProfile office = InternalProfile::makeNew();
  office.name = "Office";
  office.host = "vpn.example.com";
  office.singleDevice = true;
  PelorinConfiguration configuration;
  configuration.profiles = {office};
  // Both computers get the same connection with the same id, as if one account had been set up on
  // each of them.
  for (const testlab::TempDirectory* folder : {&folderA, &folderB}) {
    ProfileStore(folder->file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
        .save(configuration);
  }
  // The site learns both keys before the agents start, so their first requests can already be
  // verified.
  testlab::FakeSite site({deviceKeyIn(folderA), deviceKeyIn(folderB)});
  testlab::FakeDaemon daemonA, daemonB;
  const auto agentAt = [&](const testlab::TempDirectory& folder, testlab::FakeDaemon& daemon) {
    std::vector<std::string> arguments = serving(folder, daemon.socketPath());
    arguments.insert(arguments.end(), {"--site", site.host()});
    // Held by pointer, because an AgentRun owns running threads that refer to it and so cannot be
    // moved.
    return std::make_unique<AgentRun>(arguments, folder);
  };
  auto a = agentAt(folderA, daemonA);
  auto b = agentAt(folderB, daemonB);
  for (AgentRun* agent : {a.get(), b.get()}) {
    agent->send(hello(1));
    ASSERT_TRUE(agent->reply());
    ASSERT_TRUE(stateWithLink(*agent, "ready"));
  }
  // This machine's name, as both agents give it to the site.
  const std::string name = AgentEnvironment::machineModel();

  a->send(switchLine(2, office.id, true));
  auto reply = a->reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], JSONValue::object()) << reply->dump();
  // The gateway was free: A's switch goes to its daemon without a question.
  EXPECT_EQ(switchesAt(daemonA), (std::vector<std::pair<UUID, bool>>{{office.id, true}}));

  b->send(switchLine(2, office.id, true));
  reply = b->reply();
  ASSERT_TRUE(reply);
  // The command succeeds, but its result is a question for the user instead of a switch.
  EXPECT_EQ((*reply)["ok"]["ask"]["title"], "Шлюз «Office» занят") << reply->dump();
  EXPECT_EQ((*reply)["ok"]["ask"]["holder"], name);
  EXPECT_TRUE(switchesAt(daemonB).empty()) << "B's daemon gets nothing while B's user decides";

  // The user's answer to the question. This command, and not a repeated switch, takes the gateway
  // over.
  b->send(JSONValue{{"cmd", "connection.connectGateway"},
                    {"id", 3},
                    {"args", {{"id", office.id.text()}, {"choice", "tenMinutes"}}}}
              .dump() +
          "\n");
  reply = b->reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], JSONValue::object()) << reply->dump();
  EXPECT_EQ(switchesAt(daemonB), (std::vector<std::pair<UUID, bool>>{{office.id, true}}));

  // The gateway throws A out; A's agent sees it in its next snapshot and
  // pauses the session for B for the ten minutes B chose.
  SessionSnapshot kicked;
  kicked.id = office.id;
  kicked.enabled = true;
  kicked.status = ConnectionStatus::reconnecting;
  kicked.kickedAt = now();
  // The fake daemon now reports A's session as thrown out a moment ago, still switched on and
  // trying to reconnect.
  daemonA.setSessions({kicked});
  std::optional<HelperRequest::Pause> paused;
  ASSERT_TRUE(testlab::waitUntil([&] {
    // The requests are searched from the start on each try, and the last pause found is kept.
    for (const HelperRequest& request : daemonA.requests()) {
      if (const auto* each = request.as<HelperRequest::Pause>()) paused = *each;
    }
    return paused.has_value();
  }));
  EXPECT_EQ(paused->id, office.id);
  ASSERT_TRUE(paused->pause);
  EXPECT_EQ(paused->pause->holder, name);
  ASSERT_TRUE(paused->pause->until);
  // Ten minutes are 600 s; the 15 s either way allow for the time that passed between B's choice
  // and this line.
  EXPECT_NEAR(secondsSince1970(*paused->pause->until) - secondsSince1970(now()), 600, 15);

  // Every signed request was verified by the site on its own.
  int signedRequests = 0;
  for (const JSONValue& entry : site.log()) {
    // Requests to this path are left out of the count and of the check.
    if (entry["path"] == "/api/v1/slots/hold") continue;
    ++signedRequests;
    EXPECT_TRUE(entry["verified"].get<bool>()) << entry.dump();
  }
  // The loop above would pass with an empty log, so a least number of checked requests is asked
  // for as well.
  EXPECT_GE(signedRequests, 4) << "A's list and claim, B's list and claim";
}

std::string readText(const std::string& path) {
  std::ifstream file(path);
  // A file that cannot be opened gives an empty text.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string lowercasedID(const UUID& id) {
  // The programs print ids in lower case in some places, so searches for an id need both forms.
  std::string text = id.text();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Counts the times a file in a folder is written (closed after writing, or
// moved into place) while the object lives.
class WriteCounter {
 public:
  WriteCounter(const std::string& folder, std::string name) : name_(std::move(name)) {
    // Non-blocking, so that the reading in count() ends when no more events are queued instead of
    // waiting for the next write. The folder is watched, not the file, since a file replaced by a
    // rename is a new one that a watch on the old file would miss.
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(descriptor_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~WriteCounter() { ::close(descriptor_); }
  int count() {
    // The events are read in place, so the buffer needs the alignment of their structure.
    alignas(inotify_event) char buffer[8192];
    ssize_t length;
    while ((length = ::read(descriptor_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // The name is padded with zero bytes, and comparing it as a C string stops at the first of
        // them. Other files of the folder are passed over.
        if (event->len > 0 && name_ == event->name) ++count_;
        // Events differ in length: each is the fixed part plus the `len` bytes of its name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    // The total since the object was made, not since the last call.
    return count_;
  }

 private:
  std::string name_;
  int descriptor_ = -1;
  int count_ = 0;
};

// Two members of the service's group and one user outside it, on one
// computer: the routed lab's client runs the service with the fake
// openfortivpn; Alice's agent and Bob's agent run as their users.
TEST(AgentProgram, EachUsersConnectionsAndSecretsStayThatUsers) {
  PELORIN_REQUIRE_ROOT();
  PELORIN_REQUIRE_TOOL("useradd");
  PELORIN_REQUIRE_TOOL("setpriv");
  testlab::ThrowawayUsers users;
  const std::uint32_t aliceUID = testlab::ThrowawayUsers::uidOf(users.alice);
  const std::uint32_t bobUID = testlab::ThrowawayUsers::uidOf(users.bob);
  testlab::RoutedLab lab;
  testlab::TempDirectory folder;
  // The three users must be able to pass through this folder to reach the socket and the request
  // files.
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  const std::string serviceRoot = folder.file("service");
  const std::string openfortivpn = serviceRoot + "/usr/lib/pelorin/openfortivpn";
  std::filesystem::create_directories(serviceRoot + "/usr/lib/pelorin");
  // The fake takes the place below the service's root where the service looks for openfortivpn, so
  // each run leaves a record the test can read.
  std::filesystem::copy_file(kFakeOpenfortivpn, openfortivpn);
  ::chmod(openfortivpn.c_str(), 0755);
  // /var and /var/log open to everyone, as a system has them, and a log an
  // earlier version left readable by all.
  const std::string serviceLogs = serviceRoot + "/var/log/pelorin";
  std::filesystem::create_directories(serviceLogs);
  ::chmod((serviceRoot + "/var").c_str(), 0755);
  ::chmod((serviceRoot + "/var/log").c_str(), 0755);
  ::chmod(serviceLogs.c_str(), 0750);
  const std::string earlierLog = LogFiles::connectionLog(serviceLogs, UUID::random());
  std::ofstream(earlierLog) << "2024-05-06 07:08:09  Пелорин: подключено к vpn.example.com\n";
  ::chmod(earlierLog.c_str(), 0644);
  // The service runs inside the lab's client with a private /run and lets in the members of the
  // test's group. Everything it writes lands below serviceRoot.
  testlab::ProgramRun daemon(
      lab.client().wrap({kLaunch, "--device", "ppp", "--private", "/run", "--", kDaemon, "--root",
                         serviceRoot, "--assume-physical", testlab::RoutedLab::clientInterface,
                         "--group", users.group}),
      folder.file("daemon.log"));
  const std::string socket = serviceRoot + "/run/pelorin/daemon.sock";
  const std::string stateFolder = serviceRoot + "/var/lib/pelorin";
  ASSERT_TRUE(testlab::waitUntil([&] { return std::filesystem::exists(socket); }))
      << daemon.output();
  // The users run the build's programs from copies they may read (a
  // checkout in /root is out of their reach).
  const testlab::ReadableProgramCopy ctlCopy(kCtl);
  const testlab::ReadableProgramCopy agentCopy(kAgent);
  // Runs the control program as one of the users or as root and returns its status and output.
  // Root takes the build's own program, the others the readable copy.
  const auto ctl = [&](const std::string& user, const std::vector<std::string>& arguments,
                       std::optional<HelperRequest> input = std::nullopt) {
    std::vector<std::string> argv =
        user == "root" ? std::vector<std::string>{kCtl} : ctlCopy.command();
    argv.insert(argv.end(), {"--socket", socket});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (input) {
      // The request on standard input, from a file the user may read.
      const std::string path = folder.file("request-" + user + ".json");
      std::ofstream(path) << HelperCoding::encode(*input);
      ::chmod(path.c_str(), 0644);
      // The command is built anew around a shell, which opens the file as standard input. The last
      // "sh" becomes $0, and all that is added behind it arrives as "$@", so no argument needs
      // quoting.
      argv = {"sh", "-c", "\"$@\" < \"" + path + "\"", "sh"};
      if (user == "root") {
        argv.push_back(kCtl);
      } else {
        const std::vector<std::string> copy = ctlCopy.command();
        argv.insert(argv.end(), copy.begin(), copy.end());
      }
      argv.insert(argv.end(), {"--socket", socket});
      argv.insert(argv.end(), arguments.begin(), arguments.end());
    }
    return testlab::runProgram(user == "root" ? argv : testlab::ThrowawayUsers::as(user, argv));
  };
  // Reads the file afresh on each call, so a waiting loop sees the latest owner.
  const auto stateJSON = [&] { return parseJSON(readText(stateFolder + "/state.json")); };
  // The earlier log's own mode lets everyone read it, so it has to be the service or the folders
  // above it that keep Bob out.
  EXPECT_FALSE(
      testlab::runProgram(testlab::ThrowawayUsers::as(users.bob, {"cat", earlierLog})).ok());
  // The agent of a user, on profiles of the user's own, in a home of its own.
  const auto agentOf = [&](const std::string& user, const PelorinConfiguration& profiles,
                           testlab::TempDirectory& home) {
    ProfileStore(home.file("config/pelorin/profiles.json"), std::make_shared<LocalFileStore>())
        .save(profiles);
    // The files were written by the test as root, so they are handed to the user before the agent
    // starts and has to change them.
    testlab::runProgram({"chown", "-R", user, home.path().string()});
    auto arguments = testlab::ThrowawayUsers::as(user, agentCopy.command());
    // The first word is the launcher itself, which AgentRun puts in front again from its `program`
    // argument.
    arguments.erase(arguments.begin());
    const std::vector<std::string> options = serving(home, socket);
    arguments.insert(arguments.end(), options.begin(), options.end());
    // serving() already gave a --log-dir in the user's home. This later one has to win, since the
    // agent is asked at the end for lines the service wrote.
    arguments.insert(arguments.end(), {"--log-dir", serviceLogs});
    return std::make_unique<AgentRun>(arguments, home, std::vector<std::string>{},
                                      "/usr/bin/setpriv");
  };

  InternalProfile office = InternalProfile::makeNew();
  office.name = "Офис Алисы";
  office.host = "198.51.100.2";
  office.username = "ok";
  office.addresses = {"10.0.0.0/24"};
  PelorinConfiguration alices;
  alices.profiles = {office};
  testlab::TempDirectory aliceHome;
  std::unique_ptr<AgentRun> aliceAgent = agentOf(users.alice, alices, aliceHome);
  aliceAgent->send(hello(1));
  // Alice becomes the owner when her agent's configuration reaches the service. Her secrets and
  // the switch below come after that, so the service already knows the connection.
  ASSERT_TRUE(testlab::waitUntil([&] {
    return std::filesystem::exists(stateFolder + "/state.json") &&
           stateJSON().value("owner", JSONValue()) == aliceUID;
  })) << daemon.output()
      << aliceAgent->errorText();
  // The password goes to the service directly, as her agent's own files hold none.
  const testlab::ProgramResult alicesSecrets = ctl(
      users.alice, {"request", "-"},
      HelperRequest{HelperRequest::UpdateSecrets{
          {SecretsChange{SecretsChange::Internal{office.id, InternalSecrets{"alice-secret-7"}}}}}});
  ASSERT_TRUE(alicesSecrets.ok()) << alicesSecrets.output;
  ASSERT_TRUE(ctl(users.alice, {"enable", office.id.text()}).ok());
  // Asked as root, who may see the whole state whoever owns the service.
  ASSERT_TRUE(testlab::waitUntil([&] {
    return contains(ctl("root", {"status"}).output,
                    lowercasedID(office.id) + " внутренний — connected");
  })) << ctl("root", {"status"}).output;

  // Bob reads nothing of Alice's connections.
  const testlab::ProgramResult bobsView = ctl(users.bob, {"snapshot"});
  ASSERT_TRUE(bobsView.ok()) << bobsView.output;
  // The id is looked for in both letter cases, next to the name, the gateway and the network.
  for (const std::string& named : {office.id.text(), lowercasedID(office.id), office.name,
                                   office.host, std::string("10.0.0.0")})
    EXPECT_FALSE(contains(bobsView.output, named)) << named << "\n" << bobsView.output;
  // What Bob may learn is that another user is active, and nothing about who or what.
  EXPECT_TRUE(contains(bobsView.output, "\"otherUser\": \"active\"")) << bobsView.output;

  // The theft: Alice's id, Bob's gateway and certificate, no password.
  PelorinConfiguration theft = alices;
  // The id stays Alice's while the port changes, so an accepted change would send her session and
  // password to port 10443.
  theft.profiles[0].port = 10443;
  theft.profiles[0].trustedCertificates = {std::string(64, 'b')};
  const std::string inUse =
      "Службой Пелорина пользуется другой пользователь этого компьютера: повторите, когда он "
      "выключит свои подключения";
  // The ways to change or use the connection from outside: its configuration, its switch on and
  // off, a probe and its password. All must be refused with the same text.
  const std::vector<std::pair<std::vector<std::string>, std::optional<HelperRequest>>> refused{
      {{"request", "-"}, HelperRequest{HelperRequest::ApplyConfiguration{theft}}},
      {{"enable", office.id.text()}, std::nullopt},
      {{"disable", office.id.text()}, std::nullopt},
      {{"probe", office.id.text()}, std::nullopt},
      {{"request", "-"},
       HelperRequest{HelperRequest::UpdateSecrets{
           {SecretsChange{SecretsChange::Internal{office.id, InternalSecrets{"bobs"}}}}}}},
  };
  for (const auto& [arguments, input] : refused) {
    SCOPED_TRACE(arguments[0]);
    const testlab::ProgramResult answer = ctl(users.bob, arguments, input);
    EXPECT_EQ(answer.status, 1);
    EXPECT_TRUE(contains(answer.output, inUse)) << answer.output;
  }
  // No one outside the group gets in at all; root acts as the owner.
  EXPECT_EQ(ctl(users.carol, {"hello"}).status, 77);
  EXPECT_TRUE(ctl("root", {"enable", office.id.text()}).ok());
  EXPECT_TRUE(ctl("root", {"probe", office.id.text()}).ok());
  // What root did in between must not have made root the owner.
  EXPECT_EQ(stateJSON()["owner"], aliceUID);

  // Bob's agent beside Alice's: it shows the service as another user's and
  // sends nothing. Each agent pushes at most once per 30 s (and polls every
  // 2 s), so two users taking turns would write the state at least once in
  // any 34 s; it is written not at all.
  InternalProfile bobsOffice = InternalProfile::makeNew();
  bobsOffice.name = "Шлюз Боба";
  bobsOffice.host = "198.51.100.2";
  // The same gateway address as Alice's, so the port is what marks Bob's runs in the records
  // searched below.
  bobsOffice.port = 10443;
  bobsOffice.username = "ok";
  bobsOffice.addresses = {"10.0.0.0/24"};
  PelorinConfiguration bobs;
  bobs.profiles = {bobsOffice};
  testlab::TempDirectory bobHome;
  // Made before Bob's agent starts, so that a write caused by its very first contact is counted
  // too.
  WriteCounter stateWrites(stateFolder, "state.json");
  std::unique_ptr<AgentRun> bobAgent = agentOf(users.bob, bobs, bobHome);
  bobAgent->send(hello(1));
  // His agent must have met the service and understood whose it is before the quiet time starts,
  // or that time would prove nothing.
  ASSERT_TRUE(stateWhere(*bobAgent, [](JSONValue state) {
    return state.contains("blocker") && state["blocker"]["kind"] == "otherUser";
  })) << bobAgent->errorText();
  std::this_thread::sleep_for(34s);  // the window itself: nothing is waited for
  EXPECT_LE(stateWrites.count(), 1);
  EXPECT_EQ(stateJSON()["owner"], aliceUID);

  // Bob's gateway got nothing: every openfortivpn run went to Alice's.
  int runs = 0;
  // The fake openfortivpn leaves one file per run, with the arguments it was given.
  for (const auto& entry : std::filesystem::directory_iterator(openfortivpn + ".d/runs")) {
    const JSONValue run = parseJSON(readText(entry.path().string()));
    ++runs;
    EXPECT_FALSE(contains(run["argv"].dump(), "10443")) << run["argv"].dump();
  }
  // Without any run the loop above would have checked nothing.
  EXPECT_GE(runs, 1);

  // Alice turns everything off: Bob's agent takes the service over, and
  // Alice's password is gone from the service's store.
  ASSERT_TRUE(ctl(users.alice, {"disable-all"}).ok());
  // Nobody tells Bob's agent to act: it has to notice by itself that the service has become free.
  ASSERT_TRUE(testlab::waitUntil([&] { return stateJSON().value("owner", JSONValue()) == bobUID; }))
      << daemon.output();
  // The store is searched as plain text for the password given above, which must have left with
  // its owner.
  EXPECT_FALSE(contains(readText(stateFolder + "/secrets"), "alice-secret-7"));
  // The service writes its state file before it publishes the snapshot
  // that shows Bob's connections.
  EXPECT_TRUE(testlab::waitUntil(
      [&] { return contains(ctl("root", {"snapshot"}).output, bobsOffice.id.text()); }));
  EXPECT_TRUE(stateWhere(*bobAgent, [](JSONValue state) { return !state.contains("blocker"); }));
  // The roles are now reversed. Bob has switched nothing on, so Alice sees another user who is
  // idle, not active.
  EXPECT_TRUE(contains(ctl(users.alice, {"snapshot"}).output, "\"otherUser\": \"idle\""));

  // Alice's logs stay hers: Bob reads no file that holds a line about her
  // connection, and her agent still reads them.
  const std::string alicesLogs = LogFiles::ownerDirectory(serviceLogs, aliceUID);
  struct stat folderInfo {};
  EXPECT_EQ(::stat(alicesLogs.c_str(), &folderInfo), 0);
  EXPECT_EQ(folderInfo.st_uid, aliceUID);
  // The mask keeps the special bits as well, so 0700 has to be the complete mode: open to Alice
  // and to nobody else.
  EXPECT_EQ(folderInfo.st_mode & 07777, 0700u);
  std::vector<std::string> alicesFiles;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(serviceLogs)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    // A file counts as hers when her connection's id is in its path or in its text, so a line
    // written into a shared log would be found too.
    if (contains(path, office.id.text()) || contains(readText(path), office.id.text()))
      alicesFiles.push_back(path);
  }
  // Makes sure that the search found something, as the loop below passes for an empty list.
  EXPECT_FALSE(alicesFiles.empty());
  for (const std::string& path : alicesFiles) {
    SCOPED_TRACE(path);
    // The place is checked and then the effect: each file lies in her own folder, and Bob really
    // fails to read it.
    EXPECT_TRUE(path.starts_with(alicesLogs + "/"));
    EXPECT_FALSE(testlab::runProgram(testlab::ThrowawayUsers::as(users.bob, {"cat", path})).ok());
  }
  const std::vector<std::string> alicesLines =
      testlab::fileLines(LogFiles::connectionLog(alicesLogs, office.id));
  ASSERT_FALSE(alicesLines.empty());
  aliceAgent->send(R"({"cmd":"logs.connection","id":901,"args":{"id":")" + office.id.text() +
                   R"("}})"
                   "\n");
  std::optional<JSONValue> alicesView;
  // The reply to her hello was never taken and comes first, so replies are passed over until 901
  // appears.
  while ((alicesView = aliceAgent->reply()) && alicesView->value("id", 0) != 901) {
  }
  ASSERT_TRUE(alicesView);
  const JSONValue shown = (*alicesView)["ok"]["lines"];
  ASSERT_FALSE(shown.empty()) << alicesView->dump();
  // A log line begins with 19 characters of time, as in "2024-05-06 07:08:09", and two spaces, so
  // its text starts at 21. The last line of the file must be the last one shown.
  EXPECT_EQ(shown[shown.size() - 1]["text"], alicesLines.back().substr(21));

  // Both inputs are closed before either exit is awaited, so the two agents can drain side by
  // side.
  aliceAgent->closeInput();
  bobAgent->closeInput();
  EXPECT_EQ(aliceAgent->wait(20s), 0);
  EXPECT_EQ(bobAgent->wait(20s), 0);
  // The service goes last, when no agent is connected any more, and must end cleanly by itself.
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0) << daemon.output();
}

}  // namespace
}  // namespace pelorin::agent_program_test
