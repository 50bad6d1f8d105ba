/*
 * Feeds request lines from a detached reader thread to a dispatcher and writes the replies and
 * state changes back. The reader touches only the shared inbox and output; the rest of Core is
 * used on the main queue and needs no lock. A line goes through route either straight to the
 * dispatcher or into waiting, which pump empties one command at a time. drain lets that queue run
 * out, and finish ends the session once, whichever of quit, end of input, time-out or failed state
 * write comes first. Posted work holds Core weakly and does nothing once it is gone.
 */
#include "agent/session/agent_session.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "agent/protocol/agent_framing.h"
#include "agent/session/agent_output.h"
#include "agent/session/request_line_reader.h"
#include "core/base/thread_name.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"

namespace pelorin {

// The reader thread's way to the session: cleared when the session goes, so
// a reader still blocked in its read never reaches a session or queue that
// no longer exists.
struct AgentReaderInbox {
  // Guards the fields below. The reader holds it while it calls deliver or ended, so clearing them
  // waits for a call under way.
  std::mutex lock;
  std::function<void(std::string)> deliver;
  std::function<void()> ended;
  bool readerStopped = false;
};

namespace {

// The size must match the list: a spare slot would hold an empty name, and a request with an empty
// cmd would then run at once.
constexpr std::array<std::string_view, 13> kConcurrentCommands{
    "state",          "connection.probe",     "logs.watchdog",           "logs.connection",
    "hello",          "exit.runServerScript", "exit.cancelServerScript", "exit.generateKeys",
    "catalog.get",    "sync.enable",          "sync.acceptCode",         "sync.now",
    "sync.deleteData"};

// The command of a line when its head reads; none otherwise.
std::optional<std::string> headCommand(const std::string& line) {
  // Both id and cmd must read. Anything else, such as a line that is not JSON, yields none and
  // takes the queue, so its answer keeps its place in the order.
  try {
    JSONValue request = parseJSON(line, JSONLimits{});
    JSONReader head(request, AgentFraming::kDates);
    head.require<std::int64_t>("id");
    return head.require<std::string>("cmd");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

struct AgentSession::Core : std::enable_shared_from_this<AgentSession::Core> {
  WorkQueue& queue;
  std::shared_ptr<AgentDispatcher> dispatcher;
  Hooks hooks;
  Options options;
  std::shared_ptr<AgentOutput> output;
  std::shared_ptr<AgentReaderInbox> inbox = std::make_shared<AgentReaderInbox>();

  std::string lastState;
  std::deque<std::string> waiting;
  bool started = false;
  bool queueOpen = false;
  bool consumerBusy = false;
  bool draining = false;
  bool finished = false;
  RepeatingTimer tick;
  CancellableWork drainLimit;
  // The commands running as tasks of their own, until they answer: a
  // session that finishes cancels them.
  std::map<std::uint64_t, CancellationToken> running;
  std::uint64_t lastRunning = 0;

  Core(WorkQueue& queue, std::shared_ptr<AgentDispatcher> dispatcher, Hooks hooks, Options options)
      : queue(queue),
        dispatcher(std::move(dispatcher)),
        hooks(std::move(hooks)),
        options(options),
        output(std::make_shared<AgentOutput>(options.output)) {}

  void start() {
    if (started) return;
    started = true;
    queueOpen = true;
    std::weak_ptr<Core> weak = weak_from_this();
    {
      std::lock_guard guard(inbox->lock);
      inbox->deliver = [weak, &queue = queue](std::string line) {
        queue.post([weak, line = std::move(line)]() mutable {
          if (auto core = weak.lock()) core->route(std::move(line));
        });
      };
      inbox->ended = [weak, &queue = queue] {
        queue.post([weak] {
          if (auto core = weak.lock()) core->drain();
        });
      };
    }
    // The thread owns shares of the inbox and the output but not of Core, so both outlive a
    // session destroyed during a read.
    std::thread reader([inbox = inbox, output = output, input = options.input] {
      ThreadName::set("pelorin.agent.stdin");
      readRequestLines(input, AgentFraming::kLineLimit, output.get(), [&](std::string line) {
        std::lock_guard guard(inbox->lock);
        if (inbox->deliver) inbox->deliver(std::move(line));
      });
      // ended is called after the last deliver, so the lines already read are posted ahead of the
      // drain that closes the queue.
      std::lock_guard guard(inbox->lock);
      inbox->readerStopped = true;
      if (inbox->ended) inbox->ended();
    });
    // Nothing joins the reader: it may stay in its read until the process
    // ends, and the inbox keeps it away from what is gone.
    reader.detach();
    // A tick of zero or less becomes 0.05 s, so the timer cannot spin.
    const Seconds interval = std::max(options.tick, Seconds(0.05));
    tick = queue.repeating(interval, interval, [weak] {
      if (auto core = weak.lock()) {
        if (!core->finished) core->pushState();
      }
    });
  }

  void route(std::string line) {
    if (line.empty() || finished) return;
    auto command = headCommand(line);
    if (command && AgentSession::isConcurrent(*command)) {
      runAtOnce(std::move(line));
      return;
    }
    // After drain a queued command is dropped here, while a concurrent one above still runs until
    // finish.
    if (!queueOpen) return;
    waiting.push_back(std::move(line));
    pump();
  }

  void runAtOnce(std::string line) {
    std::weak_ptr<Core> weak = weak_from_this();
    const std::uint64_t number = ++lastRunning;
    CancellationToken cancellation;
    // Entered before handleLine, so a reply given inside that call finds its entry to erase.
    running.emplace(number, cancellation);
    dispatcher->handleLine(
        line,
        [weak, number](std::string reply) {
          auto core = weak.lock();
          if (!core) return;
          // This may also run after finish: the reply still goes out, and pushState and finish
          // then return at once.
          core->running.erase(number);
          core->output->write(reply);
          core->pushState();
          if (core->dispatcher->quitRequested()) core->finish();
        },
        cancellation);
  }

  void pump() {
    // One queued command runs at a time. route may call this while one is under way; the line then
    // waits until that command's reply pumps again.
    if (consumerBusy || finished) return;
    if (waiting.empty()) {
      // The last drained command was answered, so the session ends now rather than at the time
      // limit.
      if (!queueOpen && draining) finish();
      return;
    }
    std::string line = std::move(waiting.front());
    waiting.pop_front();
    consumerBusy = true;
    std::weak_ptr<Core> weak = weak_from_this();
    dispatcher->handleLine(line, [weak](std::string reply) {
      auto core = weak.lock();
      if (!core) return;
      core->output->write(reply);
      core->consumerBusy = false;
      if (core->finished) return;
      core->pushState();
      if (core->dispatcher->quitRequested()) {
        core->finish();
        return;
      }
      // The next line starts from the queue, not inside this reply's stack.
      core->queue.post([weak] {
        if (auto again = weak.lock()) again->pump();
      });
    });
  }

  void drain() {
    if (finished || draining) return;
    draining = true;
    queueOpen = false;
    // Only the command queue is waited for; concurrent commands still running are cancelled by
    // finish.
    if (!consumerBusy && waiting.empty()) {
      finish();
      return;
    }
    std::weak_ptr<Core> weak = weak_from_this();
    drainLimit = queue.postDelayed(std::max(options.drainTimeout, Seconds(0)), [weak] {
      if (auto core = weak.lock()) core->finish();
    });
  }

  void finish() {
    if (finished) return;
    // Set before any cancel or hook runs, so a call back into finish returns above.
    finished = true;
    queueOpen = false;
    waiting.clear();
    tick.cancel();
    drainLimit.cancel();
    // The commands this session started that still run are asked to stop;
    // a reply they still give is written as usual.
    std::map<std::uint64_t, CancellationToken> started = std::move(running);
    running.clear();
    // Walks the moved map, since a reply given during a cancel erases from running and would upset
    // the iteration.
    for (const auto& [number, cancellation] : started) cancellation.cancel();
    if (hooks.cancelModelTasks) hooks.cancelModelTasks();
    if (hooks.onExit) hooks.onExit();
  }

  void pushState() {
    if (finished || !hooks.stateLine) return;
    std::string line = hooks.stateLine();
    if (line == lastState) return;
    lastState = std::move(line);
    if (!output->write(lastState)) finish();
  }
};

AgentSession::AgentSession(WorkQueue& mainQueue, std::shared_ptr<AgentDispatcher> dispatcher,
                           Hooks hooks, Options options)
    : core_(std::make_shared<Core>(mainQueue, std::move(dispatcher), std::move(hooks), options)) {}

AgentSession::~AgentSession() {
  // This does not finish the session, so onExit is not called from here. Once the lock is held no
  // deliver is under way, and later lines find nothing to call.
  std::lock_guard guard(core_->inbox->lock);
  core_->inbox->deliver = nullptr;
  core_->inbox->ended = nullptr;
}

void AgentSession::start() {
  core_->start();
}

void AgentSession::route(std::string line) {
  core_->route(std::move(line));
}

void AgentSession::drain() {
  core_->drain();
}

void AgentSession::finish() {
  core_->finish();
}

void AgentSession::pushState() {
  core_->pushState();
}

bool AgentSession::finished() const {
  return core_->finished;
}

bool AgentSession::inputReaderStopped() const {
  std::lock_guard guard(core_->inbox->lock);
  return core_->inbox->readerStopped;
}

bool AgentSession::isConcurrent(std::string_view command) {
  return std::find(kConcurrentCommands.begin(), kConcurrentCommands.end(), command) !=
         kConcurrentCommands.end();
}

}  // namespace pelorin
