/*
 * Runs AgentSession over two real pipes and a real work queue. Tests write request lines into one
 * pipe, and the harness's own thread collects the session's replies and state events from the
 * other. Handlers whose timing matters park their done callbacks under lock_, and the test later
 * answers them by posting to the queue. Because each result crosses threads, tests wait for it
 * with waitUntil, and they check that something did not happen only after a pause or a later event
 * that settles the order.
 */
#include "agent/session/agent_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "agent/protocol/command_records.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/json/json_text.h"
#include "testlab/wait_until.h"

namespace pelorin::agent_session_test {
namespace {

using testlab::waitUntil;

// A session on pipes over a real main queue, with a small command table:
// "slow" and "state"-like commands wait until the test releases them.
class SessionHarness {
 public:
  // The long default tick keeps timer pushes out of the way; tests about ticks pass 0.05 s
  // instead.
  explicit SessionHarness(Seconds drainTimeout = Seconds(5.0), Seconds tick = Seconds(30.0)) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    inputRead_ = in[0];
    inputWrite_ = in[1];
    outputRead_ = out[0];
    outputWrite_ = out[1];
    // Started only after outputRead_ is set, because the thread reads that field without a lock.
    reader_ = std::thread([this] { readOutput(); });

    AgentCommandTable table;
    // Never answers by itself, so it blocks the command queue until releaseOne.
    table["slow"] = {[this](const AgentCall&, AgentCommandDone done) {
      std::lock_guard guard(lock_);
      held_.push_back(done);
    }};
    // Runs as a task of its own until released or cancelled; a cancel
    // answers as a stopped run does.
    table["exit.runServerScript"] = {[this](const AgentCall& call, AgentCommandDone done) {
      // The answer is posted rather than given inside the cancel, so it reaches the session on its
      // queue and after the finish that cancelled it.
      call.cancellation.onCancel([this, done] {
        ++commandCancels_;
        queue_.post([done] { done(JSONValue{{"canceled", true}}); });
      });
      std::lock_guard guard(lock_);
      runs_.push_back(done);
    }};
    table["echo"] = {[](const AgentCall& call, AgentCommandDone done) {
      done(JSONValue{{"n", call.id}});
    }};
    table["state"] = {[this](const AgentCall&, AgentCommandDone done) { done(state()); }};
    table["change"] = {[this](const AgentCall&, AgentCommandDone done) {
      stateValue_ += 1;
      done(JSONValue::object());
    }};
    table["app.quit"] = {[](const AgentCall&, AgentCommandDone done) { done(JSONValue::object()); },
                         true};
    auto dispatcher = std::make_shared<AgentDispatcher>(
        std::move(table), AgentHelloContext{"2.3.28", "linux", nullptr, nullptr});
    AgentSession::Hooks hooks;
    hooks.stateLine = [this] { return AgentFraming::event("state", state()); };
    hooks.cancelModelTasks = [this] { ++cancels_; };
    hooks.onExit = [this] { ++exits_; };
    // The session may only be created and used on its executor, hence runSync here and for its
    // destruction.
    queue_.runSync([&] {
      session_ = std::make_unique<AgentSession>(
          queue_, dispatcher, hooks,
          AgentSession::Options{inputRead_, outputWrite_, tick, drainTimeout});
      session_->start();
    });
  }

  // The order matters. End of input lets the session's reader leave its read, and only then may
  // inputRead_ be closed. The session goes on its own queue, and the queue shuts down before the
  // members its handlers use. Closing the write end gives readOutput its end of file, without
  // which the join would hang.
  ~SessionHarness() {
    closeInput();
    EXPECT_TRUE(waitUntil([&] { return session_->inputReaderStopped(); }));
    queue_.runSync([&] { session_.reset(); });
    queue_.shutdown(Seconds(1));
    ::close(outputWrite_);
    reader_.join();
    ::close(outputRead_);
    ::close(inputRead_);
  }

  void send(const std::string& text) {
    ASSERT_EQ(::write(inputWrite_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (inputWrite_ >= 0) ::close(inputWrite_);
    inputWrite_ = -1;
  }
  // Only sets a flag: readOutput closes its own descriptor after its next read returns, so no
  // descriptor is closed under a blocked read.
  void closeOutputReader() { stopReading_ = true; }

  // Releases the oldest held command with an empty reply.
  void releaseOne() {
    AgentCommandDone done;
    {
      std::lock_guard guard(lock_);
      ASSERT_FALSE(held_.empty());
      done = held_.front();
      held_.erase(held_.begin());
    }
    // Replies change the session's state, so they are given on the queue and not on the test's
    // thread.
    queue_.post([done] { done(JSONValue::object()); });
  }
  // Answers the run started n-th (from 0) as one that ended by itself.
  void releaseRun(std::size_t n) {
    AgentCommandDone done;
    {
      std::lock_guard guard(lock_);
      ASSERT_LT(n, runs_.size());
      // The entry stays in runs_, so the numbers of later runs do not shift and runCount counts
      // every start.
      done = runs_[n];
    }
    queue_.post([done] { done(JSONValue{{"canceled", false}}); });
  }
  std::size_t runCount() {
    std::lock_guard guard(lock_);
    return runs_.size();
  }
  int commandCancels() const { return commandCancels_; }
  // The reply line of a command, once written.
  std::optional<JSONValue> replyTo(std::int64_t id) {
    for (const std::string& line : lines()) {
      JSONValue value = parseJSON(line);
      if (value.contains("id") && value["id"] == id) return value;
    }
    return std::nullopt;
  }
  std::size_t heldCount() {
    std::lock_guard guard(lock_);
    return held_.size();
  }

  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // The ids of the replies written so far, in order (events count as -1).
  std::vector<std::int64_t> replyIDs() {
    // An error reply without an id also counts as -1, so hasReply(-1) does not tell it from an
    // event.
    std::vector<std::int64_t> ids;
    for (const std::string& line : lines()) {
      JSONValue value = parseJSON(line);
      ids.push_back(value.contains("id") ? value["id"].get<std::int64_t>() : -1);
    }
    return ids;
  }
  int stateEvents() {
    int count = 0;
    for (const std::string& line : lines())
      count += line.find("\"event\":\"state\"") != std::string::npos;
    return count;
  }
  bool hasReply(std::int64_t id) {
    for (std::int64_t each : replyIDs()) {
      if (each == id) return true;
    }
    return false;
  }

  int exits() const { return exits_; }
  int cancels() const { return cancels_; }
  WorkQueue& queue() { return queue_; }
  AgentSession& session() { return *session_; }
  void setState(int value) {
    // stateValue_ is a plain int that stateLine reads on the queue, so the test changes it there
    // too.
    queue_.runSync([&] { stateValue_ = value; });
  }

 private:
  JSONValue state() { return JSONValue{{"value", stateValue_}}; }

  // A read may end inside a line, so the rest stays in pending until its line feed comes. End of
  // file or an error ends the thread.
  void readOutput() {
    std::string pending;
    char buffer[65536];
    while (true) {
      const ssize_t count = ::read(outputRead_, buffer, sizeof buffer);
      if (count <= 0) return;
      if (stopReading_) {
        ::close(outputRead_);
        outputRead_ = -1;
        return;
      }
      pending.append(buffer, count);
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::lock_guard guard(lock_);
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  AsioWorkQueue queue_{AsioWorkQueue::Options{.label = "pelorin.agent.test"}};
  std::unique_ptr<AgentSession> session_;
  int inputRead_ = -1, inputWrite_ = -1, outputRead_ = -1, outputWrite_ = -1;
  std::thread reader_;
  // Guards lines_, held_ and runs_, which the test's thread shares with the queue and the reader
  // thread.
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<AgentCommandDone> held_;
  std::vector<AgentCommandDone> runs_;
  std::atomic<int> commandCancels_{0};
  std::atomic<bool> stopReading_{false};
  int stateValue_ = 0;
  std::atomic<int> exits_{0};
  std::atomic<int> cancels_{0};
};

// The line feed needs a plain literal: in the raw one, \n would stay two characters and the
// request would never end.
const std::string kHello =
    R"({"cmd":"hello","id":1,"args":{"client":"ui","clientVersion":"1","protocol":{"major":1,"minor":7}}})"
    "\n";

// Command 2 is held, so 3 and the unreadable line wait behind it, while state, being concurrent,
// answers as 4 ahead of them. After the release the queue must answer 2, then 3, then the error.
TEST(AgentSession, ConcurrentCommandsPassQueuedOnesThatKeepTheirOrder) {
  SessionHarness harness;
  harness.send(kHello);
  ASSERT_TRUE(waitUntil([&] { return harness.hasReply(1); }));
  harness.send(
      "{\"cmd\":\"slow\",\"id\":2}\n{\"cmd\":\"echo\",\"id\":3}\nnot json\n"
      "{\"cmd\":\"state\",\"id\":4}\n");
  ASSERT_TRUE(waitUntil([&] { return harness.hasReply(4); }));
  EXPECT_FALSE(harness.hasReply(2));
  EXPECT_FALSE(harness.hasReply(3));
  EXPECT_EQ(harness.heldCount(), 1u);
  harness.releaseOne();
  // Six lines are the hello reply, the first state event, reply 4, and then 2, 3 and the error.
  // The state stays the same, so no other event is written.
  ASSERT_TRUE(waitUntil([&] { return harness.hasReply(-1) && harness.lines().size() >= 6; }));
  std::vector<std::int64_t> queued;
  for (const std::string& line : harness.lines()) {
    JSONValue value = parseJSON(line);
    // 0 stands for the error without an id; replies 1 and 4 are left out because they did not take
    // the queue.
    if (value.contains("error") && !value.contains("id")) queued.push_back(0);
    if (value.contains("id") && value["id"] != 1 && value["id"] != 4) {
      queued.push_back(value["id"].get<std::int64_t>());
    }
  }
  EXPECT_EQ(queued, (std::vector<std::int64_t>{2, 3, 0}));
}

// The first event carries value 0, and the two echoes leave the line as it was. change makes it 1
// for the second event, and setState makes it 40, which only a tick can notice, for the third.
TEST(AgentSession, StateEventsOnlyWhenTheLineChanged) {
  SessionHarness harness(Seconds(5.0), Seconds(0.05));
  harness.send(kHello);
  ASSERT_TRUE(waitUntil([&] { return harness.stateEvents() == 1; }));
  harness.send("{\"cmd\":\"echo\",\"id\":2}\n{\"cmd\":\"echo\",\"id\":3}\n");
  ASSERT_TRUE(waitUntil([&] { return harness.hasReply(3); }));
  // Ticks run meanwhile; nothing changed, so no second event.
  harness.queue().runSync([] {});
  // Long enough for about four ticks of 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(harness.stateEvents(), 1);
  harness.send("{\"cmd\":\"change\",\"id\":4}\n");
  ASSERT_TRUE(waitUntil([&] { return harness.stateEvents() == 2; }));
  // A change outside any command reaches the interface with a tick.
  harness.setState(40);
  ASSERT_TRUE(waitUntil([&] { return harness.stateEvents() == 3; }));
  const auto lines = harness.lines();
  EXPECT_EQ(lines.back(), R"({"data":{"value":40},"event":"state"})");
}

// While 2 is held, 3 and 4 wait. Releasing 2 lets app.quit answer, and the finish that follows
// clears 4 from the queue. Command 5 is of the concurrent kind, yet route drops it because the
// session has finished.
TEST(AgentSession, QuitAnswersThenFinishesAndDropsWhatWaitedBehindIt) {
  SessionHarness harness;
  harness.send(kHello);
  ASSERT_TRUE(waitUntil([&] { return harness.hasReply(1); }));
  harness.send(
      "{\"cmd\":\"slow\",\"id\":2}\n{\"cmd\":\"app.quit\",\"id\":3}\n"
      "{\"cmd\":\"echo\",\"id\":4}\n");
  ASSERT_TRUE(waitUntil([&] { return harness.heldCount() == 1; }));
  harness.releaseOne();
  ASSERT_TRUE(waitUntil([&] { return harness.exits() == 1; }));
  // The reply was written before the exit; the test reads the pipe on its own.
  EXPECT_TRUE(waitUntil([&] { return harness.hasReply(3); }));
  harness.send("{\"cmd\":\"state\",\"id\":5}\n");
  harness.queue().runSync([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  harness.queue().runSync([] {});
  EXPECT_FALSE(harness.hasReply(4));
  EXPECT_FALSE(harness.hasReply(5));
  EXPECT_EQ(harness.cancels(), 1);
}

// With a 30 s limit the session must outlast the held command and end because 3 was answered. With
// 0.2 s command 2 is never released, so the timer ends the session and 3 is dropped. In the last
// case nothing is queued, so the drain finishes at once.
TEST(AgentSession, TheEndOfInputFinishesOnceTheQueueDrainedOrTheLimitPassed) {
  {
    SessionHarness harness(Seconds(30.0));
    harness.send(kHello);
    harness.send("{\"cmd\":\"slow\",\"id\":2}\n{\"cmd\":\"echo\",\"id\":3}\n");
    ASSERT_TRUE(waitUntil([&] { return harness.heldCount() == 1; }));
    harness.closeInput();
    harness.queue().runSync([] {});
    EXPECT_EQ(harness.exits(), 0);
    harness.releaseOne();
    ASSERT_TRUE(waitUntil([&] { return harness.exits() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return harness.hasReply(3); }));
  }
  {
    SessionHarness harness(Seconds(0.2));
    harness.send(kHello);
    harness.send("{\"cmd\":\"slow\",\"id\":2}\n{\"cmd\":\"echo\",\"id\":3}\n");
    ASSERT_TRUE(waitUntil([&] { return harness.heldCount() == 1; }));
    harness.closeInput();
    ASSERT_TRUE(waitUntil([&] { return harness.exits() == 1; }));
    EXPECT_FALSE(harness.hasReply(3));
    // Draining again changes nothing.
    harness.queue().runSync([&] { harness.session().drain(); });
    EXPECT_EQ(harness.exits(), 1);
  }
  {
    SessionHarness harness;
    harness.closeInput();
    ASSERT_TRUE(waitUntil([&] { return harness.exits() == 1; }));
  }
}

// A client that hangs up stops what it started and still runs (a server
// script over ssh): nobody would see its outcome. A command that already
// answered is not touched; the stopped one's reply is still written.
TEST(AgentSession, ASessionThatEndsCancelsTheCommandsItStartedThatStillRun) {
  // releaseRun(1) answers the second run, id 3, which takes it out of the session's running
  // commands. Closing the input then finds the command queue idle, finishes, and cancels id 2
  // alone.
  SessionHarness harness;
  harness.send(kHello);
  harness.send(
      "{\"cmd\":\"exit.runServerScript\",\"id\":2}\n"
      "{\"cmd\":\"exit.runServerScript\",\"id\":3}\n");
  ASSERT_TRUE(waitUntil([&] { return harness.runCount() == 2; }));
  harness.releaseRun(1);
  ASSERT_TRUE(waitUntil([&] { return harness.hasReply(3); }));
  EXPECT_EQ(harness.commandCancels(), 0);

  harness.closeInput();
  ASSERT_TRUE(waitUntil([&] { return harness.exits() == 1; }));
  // finish cancels before it calls onExit, so the count is already there once exits() is 1.
  EXPECT_EQ(harness.commandCancels(), 1) << "only the run still under way";
  // The cancelled run's answer was posted from the cancel, so it may be written only after the
  // exit.
  ASSERT_TRUE(waitUntil([&] { return harness.hasReply(2); }));
  EXPECT_EQ(harness.replyTo(2).value_or(JSONValue())["ok"]["canceled"], true);
  EXPECT_EQ(harness.replyTo(3).value_or(JSONValue())["ok"]["canceled"], false);
}

// The echo's reply serves to wake the harness's reader, which then closes its end of the pipe. An
// unchanged state writes nothing, so the session lives on. setState(7) makes the next tick write a
// new line into a pipe nobody reads; that write fails and ends the session.
TEST(AgentSession, AStateLineThatCannotBeWrittenEndsTheSession) {
  SessionHarness harness(Seconds(5.0), Seconds(0.05));
  harness.send(kHello);
  ASSERT_TRUE(waitUntil([&] { return harness.stateEvents() == 1; }));
  harness.closeOutputReader();
  harness.send("{\"cmd\":\"echo\",\"id\":2}\n");
  // The reader stops with the next bytes; without a change no write fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(harness.exits(), 0);
  harness.setState(7);
  ASSERT_TRUE(waitUntil([&] { return harness.exits() == 1; }));
}

}  // namespace
}  // namespace pelorin::agent_session_test
