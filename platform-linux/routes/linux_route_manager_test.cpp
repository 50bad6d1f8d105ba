// The route manager's branches that the kernel cannot be made to take on
// demand, against a scripted `ip`: foreign halves, failed readings, batch
// reports that cannot be read, unwritable batch files, stale readings and
// a protection that cannot be lifted.
#include "platform-linux/routes/linux_route_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/text_joining.h"
#include "core/text/language_scope.h"
#include "testlab/temp_directory.h"

namespace pelorin::linux_route_manager_test {
namespace {

// A scripted `ip`: the first queued answer whose prefix starts the command
// line (the arguments joined by spaces) is used up; the two whole-table
// listings answer the current `routes` and `rules`; anything else succeeds
// in silence. Every command line is recorded, and so is the content of
// each batch file while it exists.
class ScriptedIP final : public CommandRunning {
 public:
  // Both listings are JSON texts. "[]" is an empty table, so a test that sets nothing sees a
  // machine without routes or rules. run() reads the two fields under the lock, but tests assign
  // them without it, so assign them only while no other thread is running commands.
  std::string routes = "[]";
  std::string rules = "[]";

  // Answers are matched in the order they were queued, and each one serves a single command;
  // `times` queues that many copies. An answer that no command asked for stays queued for the rest
  // of the test, so a case in a table loop must use up what it queued or the next case will
  // receive it.
  void answer(std::string prefix, CommandResult result, int times = 1) {
    std::lock_guard guard(lock_);
    for (int count = 0; count < times; ++count) answers_.push_back({prefix, result});
  }

  CommandResult run(const std::string&, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override {
    std::lock_guard guard(lock_);
    // Joining drops the borders between arguments: an interface named "wg 0" looks like two words
    // here although it was passed as one argument. Expected command lines are therefore texts, not
    // argument lists.
    const std::string line = joinText(arguments, " ");
    lines_.push_back(line);
    limits_.push_back(timeLimitSeconds);
    // The file has to be read during the call, because the manager deletes it after the run. The
    // shortest batch command has three arguments ("-4", "-batch", path). The size check also keeps
    // the unsigned `size() - 2` from wrapping round on shorter ones.
    if (arguments.size() >= 3 && arguments[arguments.size() - 2] == "-batch")
      batches_.push_back(read(arguments.back()));
    for (auto answer = answers_.begin(); answer != answers_.end(); ++answer) {
      // Matching by prefix lets a test script a command whose end it cannot know, such as "-4
      // -force -batch" followed by a generated file name. It also means that a short prefix queued
      // early takes commands meant for a longer one queued after it.
      if (line.starts_with(answer->first)) {
        // The result is copied out first, because erasing the element destroys it and invalidates
        // the iterator. Returning at once keeps the loop from stepping that iterator on.
        CommandResult result = answer->second;
        answers_.erase(answer);
        return result;
      }
    }
    // Only the listing of all tables is answered from `routes`. A listing of one table, such as
    // "show table main" or "show table 5200", falls through to a success with empty output unless
    // the test queues an answer for it.
    if (line == "-4 -j -N -d route show table all") return {0, routes, {}};
    if (line == "-4 -j -N rule show") return {0, rules, {}};
    return {};
  }

  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // The command lines that change something (no listings).
  std::vector<std::string> changes() const {
    // lines() takes the lock and returns a copy, so this method must not hold the lock itself:
    // std::mutex is not recursive and a second lock from the same thread would hang or worse. The
    // " -j " filter drops `route get` as well as the listings, since both ask for JSON.
    std::vector<std::string> result;
    for (const std::string& line : lines())
      if (line.find(" -j ") == std::string::npos) result.push_back(line);
    return result;
  }
  std::vector<double> limits() const {
    std::lock_guard guard(lock_);
    return limits_;
  }
  std::vector<std::string> batches() const {
    std::lock_guard guard(lock_);
    return batches_;
  }
  // Only the command lines and their time limits are dropped. Queued answers and recorded batch
  // files stay, so a test that counts batches after a forget() counts from its beginning or has to
  // remember the earlier number.
  void forget() {
    std::lock_guard guard(lock_);
    lines_.clear();
    limits_.clear();
  }

 private:
  // A file that cannot be opened gives an empty text, so the run is still recorded as one batch.
  // run() calls this while holding the lock, so it must not take the lock itself.
  static std::string read(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      char buffer[4096];
      std::size_t count;
      while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
      std::fclose(file);
    }
    return text;
  }

  // Mutable so that the const accessors can lock it. They return copies, which stay valid while
  // other threads go on running commands.
  mutable std::mutex lock_;
  std::deque<std::pair<std::string, CommandResult>> answers_;
  std::vector<std::string> lines_;
  std::vector<double> limits_;
  std::vector<std::string> batches_;
};

// The parsed optional is dereferenced unchecked, so the text must be a valid network; anything
// else is undefined behaviour rather than a failed expectation.
IPv4Network net(std::string_view text) {
  return *IPv4Network::parse(text);
}

CommandResult failure(std::string errorOutput, int status = 2) {
  return {status, {}, std::move(errorOutput)};
}

class LinuxRouteManagerTest : public ::testing::Test {
 protected:
  // The predicate accepts eth0 alone, and it is for eth0 that the bypass tests expect a rule and
  // copied routes. The log and clock callbacks read members of the fixture through `this`, so a
  // test changes the manager's time simply by assigning clock_.
  LinuxRouteManagerTest()
      : ip_(std::make_shared<ScriptedIP>()),
        manager_(
            ip_, LinuxTools{}, [](const std::string& name) { return name == "eth0"; },
            [this](const std::string& line) { log_.push_back(line); }, [this] { return clock_; },
            directory_.path().string()) {}

  testlab::TempDirectory directory_;
  std::shared_ptr<ScriptedIP> ip_;
  // Time stands still until a test moves it, so a reading stays exactly as old as the test says.
  // Members are built in the order of declaration: the directory, `ip`, the clock and the log must
  // stay above the manager, which uses them and is destroyed before them.
  TimePoint clock_ = fromSecondsSince1970(1000);
  std::vector<std::string> log_;
  LinuxRouteManager manager_;
  // The log lines and messages below are compared word for word in Russian, so the language has to
  // be fixed for the life of each test.
  LanguageScope russian_{AppLanguage::ru};
};

const RouteSpec kLowerViaTunnel{IPv4Network::lowerHalf, RouteSpec::Target::interface("wg0")};

TEST_F(LinuxRouteManagerTest, AHalfHeldByAnotherProgramIsLeftAloneAndAnOwnOneIsReplaced) {
  struct Case {
    const char* name;
    const char* present;  // what `ip route show table main exact` lists
    RouteOperationResult result;
    bool replaced;
  };
  // The protocol decides the owner: 157 is the manager's own, and an entry with another protocol
  // or with none is foreign. A foreign entry at metric 50 does not occupy the slot, since the
  // kernel keeps routes to one prefix apart by metric and the tunnel's half has none. A listing
  // that cannot be parsed counts as held, so nothing is overwritten on a guess.
  const Case cases[] = {
      {"foreign, metric 0", R"([{"dst":"0.0.0.0/1","dev":"tun0","protocol":4}])",
       RouteOperationResult::exists(), false},
      {"foreign without protocol", R"([{"dst":"0.0.0.0/1","dev":"tun0"}])",
       RouteOperationResult::exists(), false},
      {"own", R"([{"dst":"0.0.0.0/1","dev":"wg0","protocol":157}])", RouteOperationResult::ok(),
       true},
      {"foreign with a metric", R"([{"dst":"0.0.0.0/1","dev":"tun0","protocol":4,"metric":50}])",
       RouteOperationResult::ok(), true},
      {"unreadable", "Error: something", RouteOperationResult::exists(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ip_->forget();
    // The refused `add` is what makes the manager look at the exact prefix. Both queued answers
    // are used in every case, so none leaks into the next one. The `replace` is not scripted and
    // therefore succeeds.
    ip_->answer("-4 route add 0.0.0.0/1", failure("RTNETLINK answers: File exists"));
    ip_->answer("-4 -j -N -d route show table main exact 0.0.0.0/1", {0, c.present, {}});
    EXPECT_EQ(manager_.add(kLowerViaTunnel), c.result);
    const std::vector<std::string> lines = ip_->lines();
    // When the half is left alone, the last command is the listing, so the comparison is false.
    // The expected `replace` names no metric, which is the slot the refused `add` wanted.
    EXPECT_EQ(lines.back() == "-4 route replace 0.0.0.0/1 dev wg0 table main proto 157",
              c.replaced);
  }
}

TEST_F(LinuxRouteManagerTest, TheBlockGoesBehindTheTunnelHalfAndOnlyARouteAtItsMetricHoldsIt) {
  const RouteSpec block{IPv4Network::lowerHalf, RouteSpec::Target::reject()};
  struct Case {
    const char* name;
    const char* present;  // what `ip route show table main exact` lists
    RouteOperationResult result;
    bool replaced;
  };
  // Only the entry at metric 5200 matters. In the first case that entry has protocol 4, so the
  // answer is "exists" although the half in front is the manager's own. In the second it has
  // protocol 157, so it is replaced although the half in front belongs to tun0.
  const Case cases[] = {
      {"another program's block at the block's metric",
       R"([{"dst":"0.0.0.0/1","dev":"wg0","protocol":157},
           {"type":"unreachable","dst":"0.0.0.0/1","protocol":4,"metric":5200}])",
       RouteOperationResult::exists(), false},
      {"own block there already, a foreign tunnel in front",
       R"([{"dst":"0.0.0.0/1","dev":"tun0","protocol":4},
           {"type":"unreachable","dst":"0.0.0.0/1","protocol":157,"metric":5200}])",
       RouteOperationResult::ok(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ip_->forget();
    ip_->answer("-4 route add unreachable 0.0.0.0/1", failure("RTNETLINK answers: File exists"));
    ip_->answer("-4 -j -N -d route show table main exact 0.0.0.0/1", {0, c.present, {}});
    EXPECT_EQ(manager_.add(block), c.result);
    const std::vector<std::string> lines = ip_->lines();
    EXPECT_EQ(
        lines.back() == "-4 route replace unreachable 0.0.0.0/1 table main proto 157 metric 5200",
        c.replaced);
  }
  // The tunnel's half goes in front of an own block without touching it.
  ip_->forget();
  // Nothing is scripted here, so the `add` succeeds at once and no listing is needed. The deletion
  // names both the type and metric 5200; the tunnel's half has the same prefix, table and
  // protocol, and a looser command could hit it instead.
  EXPECT_EQ(manager_.add(kLowerViaTunnel), RouteOperationResult::ok());
  EXPECT_EQ(manager_.deleteRoute(block), RouteOperationResult::ok());
  EXPECT_EQ(ip_->changes(), (std::vector<std::string>{
                                "-4 route add 0.0.0.0/1 dev wg0 table main proto 157",
                                "-4 route del unreachable 0.0.0.0/1 table main proto 157 metric "
                                "5200"}));
}

TEST_F(LinuxRouteManagerTest, TheTunnelsHalfNeverGoesBeforeTheBlockBehindItIsInPlace) {
  // A start that keeps the previous run's protection: the block goes in
  // first, then the tunnel's half and an older block at another metric go.
  ip_->routes = R"([
    {"dst":"0.0.0.0/1","dev":"wg0","protocol":157},
    {"type":"unreachable","dst":"0.0.0.0/1","protocol":157,"metric":0},
    {"dst":"128.0.0.0/1","dev":"wg0","protocol":157},
    {"type":"unreachable","dst":"128.0.0.0/1","protocol":157,"metric":5200}])";
  // The lower half has its block at metric 0, the upper one already at 5200. So only the lower
  // half needs a `replace` before its tunnel route goes, followed by the old block at metric 0.
  // For the upper half the one command left is the removal of the tunnel route.
  manager_.setProtectionKept(true);
  manager_.removePreviousRun(true);
  std::vector<std::string> halves;
  for (const std::string& line : ip_->changes())
    if (line.find(".0.0.0/1") != std::string::npos) halves.push_back(line);
  EXPECT_EQ(halves, (std::vector<std::string>{
                        "-4 route replace unreachable 0.0.0.0/1 table main proto 157 metric 5200",
                        "-4 route del unicast 0.0.0.0/1 table main proto 157",
                        "-4 route del unreachable 0.0.0.0/1 table main proto 157",
                        "-4 route del unicast 128.0.0.0/1 table main proto 157"}));

  // Taken out in one batch, the tunnel's halves go before the blocks.
  ip_->forget();
  const RouteSpec lowerBlock{IPv4Network::lowerHalf, RouteSpec::Target::reject()};
  const RouteSpec upperBlock{IPv4Network::upperHalf, RouteSpec::Target::reject()};
  const RouteSpec upperHalf{IPv4Network::upperHalf, RouteSpec::Target::interface("wg0")};
  // The blocks and tunnel halves are given mixed, with a block first, to show that the manager
  // sorts them itself: tunnel halves first, then blocks, each group in the order given. A block
  // thus still stands behind each tunnel half at the moment that half is removed.
  ASSERT_TRUE(manager_.deleteBatch({lowerBlock, kLowerViaTunnel, upperBlock, upperHalf}));
  EXPECT_EQ(ip_->changes(),
            (std::vector<std::string>{
                "-4 route del 0.0.0.0/1 dev wg0 table main proto 157",
                "-4 route del 128.0.0.0/1 dev wg0 table main proto 157",
                "-4 route del unreachable 0.0.0.0/1 table main proto 157 metric 5200",
                "-4 route del unreachable 128.0.0.0/1 table main proto 157 metric 5200"}));
}

TEST_F(LinuxRouteManagerTest, LookupAnswersFromTheRouteOrFromTheRefusal) {
  struct Case {
    CommandResult answer;
    RouteLookup lookup;
  };
  // Three kinds of outcome are kept apart. A found route gives the device and gateway, taken from
  // the next hop when the route lists them there, and names the table when the answer carries one.
  // Three kernel errors each stand for a refusing route type. "Network is unreachable", an empty
  // list and broken JSON all give an empty lookup, which is not a refusal.
  const Case cases[] = {
      {{0, R"([{"dst":"203.0.113.7","gateway":"192.0.2.1","dev":"eth0"}])", {}},
       {"eth0", "192.0.2.1", false, std::nullopt}},
      {{0, R"([{"dst":"203.0.113.7","dev":"wg0","table":"5200"}])", {}},
       {"wg0", std::nullopt, false, "table 5200"}},
      {{0, R"([{"dst":"203.0.113.7","nexthops":[{"gateway":"192.0.2.9","dev":"eth1"}]}])", {}},
       {"eth1", "192.0.2.9", false, std::nullopt}},
      {failure("RTNETLINK answers: No route to host"),
       {std::nullopt, std::nullopt, true, "unreachable"}},
      {failure("RTNETLINK answers: Permission denied"),
       {std::nullopt, std::nullopt, true, "prohibit"}},
      {failure("RTNETLINK answers: Invalid argument"),
       {std::nullopt, std::nullopt, true, "blackhole"}},
      {failure("RTNETLINK answers: Network is unreachable"), {}},
      {{0, "[]", {}}, {}},
      {{0, "[{\"dst\":", {}}, {}},
  };
  for (const Case& c : cases) {
    ip_->answer("-4 -j -N route get 203.0.113.7", c.answer);
    EXPECT_EQ(manager_.lookup(*IPv4Address::parse("203.0.113.7")), c.lookup)
        << c.answer.output << c.answer.errorOutput;
  }
}

// A kernel that answers from a script and records what it was asked.
class ScriptedKernel final : public KernelRouteAsking {
 public:
  // Two levels of "nothing" are possible: no value means the kernel could not be asked, while an
  // empty RouteLookup is a real answer saying that no route was found. Only the first sends the
  // manager on to `ip`.
  std::optional<RouteLookup> answer;
  std::optional<RouteLookup> ask(IPv4Address destination) override {
    asked.push_back(destination);
    return answer;
  }
  std::vector<IPv4Address> asked;
};

TEST_F(LinuxRouteManagerTest, ALookupTakesTheKernelsAnswerAndAsksIPOnlyWhenItHasNone) {
  auto kernel = std::make_shared<ScriptedKernel>();
  // The manager is built without a predicate and without a log, so both callbacks may be null. The
  // scripted kernel takes the place that the fixture's manager leaves at its default.
  LinuxRouteManager manager(
      ip_, LinuxTools{}, nullptr, nullptr, [this] { return clock_; }, directory_.path().string(),
      kernel);
  const IPv4Address destination = *IPv4Address::parse("203.0.113.7");
  // The answer is queued before the kernel is asked at all. If one of the first two lookups
  // wrongly went to `ip`, it would get a believable route, and both the comparison and the check
  // for no command lines would fail.
  ip_->answer("-4 -j -N route get 203.0.113.7",
              {0, R"([{"dst":"203.0.113.7","gateway":"192.0.2.1","dev":"eth0"}])", {}}, 2);

  kernel->answer = RouteLookup{std::nullopt, std::nullopt, true, "prohibit"};
  EXPECT_EQ(manager.lookup(destination), kernel->answer);
  // An empty lookup is final. Falling back to `ip` here would turn "no route" into the eth0 route
  // queued above.
  kernel->answer = RouteLookup{};
  EXPECT_EQ(manager.lookup(destination), RouteLookup{});
  EXPECT_TRUE(ip_->lines().empty());

  kernel->answer.reset();
  EXPECT_EQ(manager.lookup(destination), (RouteLookup{"eth0", "192.0.2.1", false, std::nullopt}));
  EXPECT_EQ(ip_->lines(), std::vector<std::string>{"-4 -j -N route get 203.0.113.7"});
  // Three lookups, three questions: the kernel is asked first even for the one that it then leaves
  // to `ip`.
  EXPECT_EQ(kernel->asked, std::vector<IPv4Address>(3, destination));
}

// A kernel listing that answers from a script and counts its readings.
class ScriptedListing final : public KernelRouteListing {
 public:
  // As with the lookup, no value means that the kernel could not be read. The counter shows that
  // the manager tries the kernel on each reading, even on the one that ends with `ip`.
  std::optional<RouteSnapshot> snapshot;
  std::optional<RouteSnapshot> read() override {
    ++readings;
    return snapshot;
  }
  int readings = 0;
};

TEST_F(LinuxRouteManagerTest, TheTablesAreReadFromTheKernelAndListedByIPOnlyWhenItHasNone) {
  auto listing = std::make_shared<ScriptedListing>();
  LinuxRouteManager manager(
      ip_, LinuxTools{}, nullptr, nullptr, [this] { return clock_; }, directory_.path().string(),
      nullptr, listing);
  IPRouteEntry route;
  route.destination = "default";
  route.gateway = "192.0.2.1";
  route.device = "eth0";
  route.proto = 4;
  // The kernel's route leads through eth0 and the one listed by `ip` through eth1, so the
  // interface in the resulting table tells which source was used.
  listing->snapshot = RouteSnapshot{{route}, {}};
  const RoutingTable fromKernel = manager.routingTable();
  ASSERT_EQ(fromKernel.entries.size(), 1u);
  EXPECT_EQ(fromKernel.entries[0].interface, "eth0");
  EXPECT_EQ(fromKernel.entries[0].nextHop, IPv4Address::parse("192.0.2.1"));
  EXPECT_TRUE(ip_->lines().empty());

  // Without a snapshot the routes and the rules both come from `ip`, one command for each and
  // routes first. The earlier table from the kernel is not reused, because the fallback reading
  // succeeds.
  listing->snapshot.reset();
  ip_->routes = R"([{"dst":"default","gateway":"192.0.2.9","dev":"eth1","protocol":4}])";
  const RoutingTable fromIP = manager.routingTable();
  ASSERT_EQ(fromIP.entries.size(), 1u);
  EXPECT_EQ(fromIP.entries[0].interface, "eth1");
  EXPECT_EQ(ip_->lines(),
            (std::vector<std::string>{"-4 -j -N -d route show table all", "-4 -j -N rule show"}));
  EXPECT_EQ(listing->readings, 2);
}

TEST_F(LinuxRouteManagerTest, AFailedReadingAnswersTheLastTableAndSaysWhy) {
  ip_->routes = R"([{"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4}])";
  const RoutingTable first = manager_.routingTable();
  ASSERT_EQ(first.entries.size(), 1u);
  // The command reports success but its JSON is cut off in the middle, so success depends on
  // parsing and not on the exit status alone. The raw output goes into the log line, where it
  // shows what could not be read.
  ip_->answer("-4 -j -N -d route show table all", {0, R"([{"dst": "10.0.0.0/8", "dev)", {}});
  EXPECT_EQ(manager_.routingTable(), first);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"ip не отдал таблицы маршрутов, берётся прошлое чтение: "
                                      "[{\"dst\": \"10.0.0.0/8\", \"dev []"}));
  // The routes can be read this time and only the rules fail. A reading counts as a whole: the
  // manager returns the last good table instead of pairing new routes with missing rules.
  ip_->answer("-4 -j -N rule show", failure("Cannot open netlink socket", 1));
  EXPECT_EQ(manager_.routingTable(), first);
  const std::vector<double> limits = ip_->limits();
  EXPECT_EQ(limits.front(), 10);
}

TEST_F(LinuxRouteManagerTest, BatchReportsDecideEachLineOrEveryLineRunsAgainAlone) {
  // The three lines cover both forms of a route, through a device and unreachable. The second one
  // fails, so a neighbour on either side shows that one bad line does not spoil the others.
  const std::vector<RouteSpec> specs{
      {net("10.1.0.0/16"), RouteSpec::Target::interface("wg0")},
      {net("10.2.0.0/16"), RouteSpec::Target::interface("wg0")},
      {net("10.3.0.0/16"), RouteSpec::Target::reject()},
  };
  // The report names line 2.
  ip_->answer("-4 -force -batch",
              failure("Error: Nexthop has invalid gateway.\nCommand failed /tmp/x.batch:2"));
  auto results = manager_.addBatch(specs);
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<RouteOperationResult>{
                          RouteOperationResult::ok(),
                          RouteOperationResult::failed("Error: Nexthop has invalid gateway."),
                          RouteOperationResult::ok()}));
  ASSERT_EQ(ip_->batches().size(), 1u);
  EXPECT_EQ(ip_->batches().front(),
            "route replace 10.1.0.0/16 dev wg0 table 5200 proto 157\n"
            "route replace 10.2.0.0/16 dev wg0 table 5200 proto 157\n"
            "route replace unreachable 10.3.0.0/16 table 5200 proto 157\n");

  // A report without line numbers: every line again, alone; deletions of
  // lines already gone come back as gone.
  ip_->forget();
  // A failure that names no line says nothing about which lines took effect, so the manager cannot
  // trust any of them. Running each line again alone settles it, and a deletion that had already
  // worked then answers "No such process", which becomes notFound().
  ip_->answer("-4 -force -batch", failure("", 1));
  ip_->answer("-4 route del 10.1.0.0/16", failure("RTNETLINK answers: No such process"));
  results = manager_.deleteBatch(specs);
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<RouteOperationResult>{RouteOperationResult::notFound(),
                                                         RouteOperationResult::ok(),
                                                         RouteOperationResult::ok()}));
  const std::vector<std::string> changes = ip_->changes();
  // At least four, not exactly four: the batch and the three single deletions are checked by
  // index, and commands that tidy up the overlay may follow. The assertion stops the test before
  // an index could run past the end.
  ASSERT_GE(changes.size(), 4u);
  EXPECT_TRUE(changes[0].starts_with("-4 -force -batch " + directory_.path().string() +
                                     "/pelorin-routes-"));
  EXPECT_TRUE(changes[0].ends_with(".batch"));
  EXPECT_EQ(changes[1], "-4 route del 10.1.0.0/16 dev wg0 table 5200 proto 157");
  EXPECT_EQ(changes[2], "-4 route del 10.2.0.0/16 dev wg0 table 5200 proto 157");
  EXPECT_EQ(changes[3], "-4 route del unreachable 10.3.0.0/16 table 5200 proto 157");
  EXPECT_TRUE(std::filesystem::is_empty(directory_.path())) << "no batch file is left behind";
}

TEST_F(LinuxRouteManagerTest, WithoutABatchFileEveryLineRunsAlone) {
  // The directory "missing" is never created, so no file can be opened in it. The clock is null
  // here as well, which this path has to bear.
  LinuxRouteManager manager(ip_, LinuxTools{}, nullptr, nullptr, nullptr,
                            directory_.file("missing"));
  const std::vector<RouteSpec> specs{
      {net("10.1.0.0/16"), RouteSpec::Target::interface("wg0")},
      {net("10.2.0.0/16"), RouteSpec::Target::interface("wg 0")},  // not a batch word
      {net("10.3.0.0/16"), RouteSpec::Target::interface("wg0")},
  };
  ip_->answer("-4 route replace 10.3.0.0/16", failure("RTNETLINK answers: File exists"));
  const auto results = manager.addBatch(specs);
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<RouteOperationResult>{RouteOperationResult::ok(),
                                                         RouteOperationResult::ok(),
                                                         RouteOperationResult::exists()}));
  EXPECT_EQ(ip_->changes(), (std::vector<std::string>{
                                "-4 rule add pref 5200 lookup 5200 proto 157",
                                "-4 route replace 10.1.0.0/16 dev wg0 table 5200 proto 157",
                                "-4 route replace 10.2.0.0/16 dev wg 0 table 5200 proto 157",
                                "-4 route replace 10.3.0.0/16 dev wg0 table 5200 proto 157"}));
}

TEST_F(LinuxRouteManagerTest, AFailedOverlayRuleFailsEveryOverlayRouteButNotTheHalves) {
  // Routes in table 5200 have no effect until a rule leads to that table, so a refused rule makes
  // each of them fail with the rule's own error. The halves lie in the main table, which needs no
  // such rule, and go in as usual.
  ip_->answer("-4 rule add pref 5200", failure("RTNETLINK answers: Operation not permitted"));
  const auto results = manager_.addBatch({kLowerViaTunnel,
                                          {net("10.1.0.0/16"), RouteSpec::Target::interface("wg0")},
                                          {net("10.2.0.0/16"), RouteSpec::Target::reject()}});
  ASSERT_TRUE(results);
  const auto refused = RouteOperationResult::failed("RTNETLINK answers: Operation not permitted");
  EXPECT_EQ(*results,
            (std::vector<RouteOperationResult>{RouteOperationResult::ok(), refused, refused}));
  // The rule is tried again next time; an existing one is accepted once.
  ip_->answer("-4 rule add pref 5200", failure("RTNETLINK answers: File exists"));
  EXPECT_EQ(manager_.add({net("10.1.0.0/16"), RouteSpec::Target::interface("wg0")}),
            RouteOperationResult::ok());
  ip_->forget();
  EXPECT_EQ(manager_.add({net("10.9.0.0/16"), RouteSpec::Target::interface("wg0")}),
            RouteOperationResult::ok());
  EXPECT_EQ(
      ip_->changes(),
      (std::vector<std::string>{"-4 route replace 10.9.0.0/16 dev wg0 table 5200 proto 157"}));
}

TEST_F(LinuxRouteManagerTest, AGatewayDeviceComesFromAFreshReadingOrFromMain) {
  ip_->routes = R"([{"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253}])";
  manager_.routingTable();
  const RouteSpec viaRouter{net("198.51.100.0/24"),
                            RouteSpec::Target::gateway(*IPv4Address::parse("192.0.2.1"))};
  struct Case {
    double secondsLater;
    bool readsMain;
  };
  // The table was read at 1000 s. The two cases lie on either side of five seconds: at 4.9 the
  // reading is still used as it is, and at 5.1 the main table is listed again first.
  for (const Case c : {Case{4.9, false}, Case{5.1, true}}) {
    ip_->forget();
    clock_ = fromSecondsSince1970(1000 + c.secondsLater);
    EXPECT_EQ(manager_.add(viaRouter), RouteOperationResult::ok());
    const std::vector<std::string> lines = ip_->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "-4 -j -N -d route show table main"),
              c.readsMain ? 1 : 0)
        << c.secondsLater;
    // The listing of main is not scripted and returns empty output, yet the command must still
    // name eth0. A fresh look that brings nothing must not cost the route its device.
    EXPECT_EQ(lines.back(),
              "-4 route replace 198.51.100.0/24 via 192.0.2.1 dev eth0 table 5200 proto 157");
  }
}

TEST_F(LinuxRouteManagerTest, AProtectionThatCannotBeLiftedIsGivenUpAfterTwentyAttempts) {
  ip_->routes = R"([{"dst":"10.5.0.0/16","dev":"wg0","table":5200,"protocol":157}])";
  manager_.setProtectionKept(true);
  // Exactly as many refusals as there are attempts: nineteen in the loop and one for the final
  // call. With fewer, the deletion would succeed and the protection would end as lifted rather
  // than given up.
  ip_->answer("-4 route del 10.5.0.0/16", failure("RTNETLINK answers: Operation not permitted"),
              20);
  for (int attempt = 1; attempt < 20; ++attempt) {
    // The empty list means that no route is to be kept. While attempts remain, the failure appears
    // only in the log and the returned list stays empty, so the caller does not take the
    // protection for settled.
    EXPECT_TRUE(manager_.removeLeftovers({}).empty());
    EXPECT_TRUE(manager_.protectionKept());
    EXPECT_EQ(log_.back(),
              "не удалось снять 10.5.0.0/16: RTNETLINK answers: Operation not permitted: сверка с "
              "защитой прошлого запуска повторится (попытка " +
                  std::to_string(attempt) + " из 20)");
  }
  const std::string givenUp =
      "защиту прошлого запуска снять не удалось (не удалось снять 10.5.0.0/16: RTNETLINK answers: "
      "Operation not permitted); она остаётся до перезапуска службы или `pelorin-daemon "
      "--cleanup`";
  // The twentieth failure ends the retries: the same message is returned and logged, and
  // protectionKept() turns false although the route is still in the kernel. Without that limit the
  // retries would go on for as long as the deletion is refused.
  EXPECT_EQ(manager_.removeLeftovers({}), std::vector<std::string>{givenUp});
  EXPECT_FALSE(manager_.protectionKept());
  EXPECT_EQ(log_.back(), givenUp);
}

TEST_F(LinuxRouteManagerTest, ABypassAlreadyInLineRunsNothing) {
  ip_->routes = R"([
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4},
    {"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253},
    {"type":"unreachable","dst":"0.0.0.0/1","protocol":157},
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","table":5201,"protocol":157},
    {"dst":"192.0.2.0/24","dev":"eth0","table":5201,"protocol":157,"scope":253}])";
  ip_->rules = R"([{"priority":5199,"oif":"eth0","table":"5201","protocol":157}])";
  manager_.routingTable();
  // The message after << is evaluated only when the expectation fails, and then the list is not
  // empty. That is why calling front() here is valid.
  EXPECT_TRUE(ip_->changes().empty()) << ip_->changes().front();

  // Once the block is gone the bypass goes, rules first.
  ip_->routes = R"([
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4},
    {"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253},
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","table":5201,"protocol":157},
    {"dst":"192.0.2.0/24","dev":"eth0","table":5201,"protocol":157,"scope":253}])";
  manager_.routingTable();
  EXPECT_EQ(ip_->changes(),
            (std::vector<std::string>{"-4 rule del pref 5199 oif eth0 proto 157",
                                      "-4 route del default dev eth0 table 5201 proto 157",
                                      "-4 route del 192.0.2.0/24 dev eth0 table 5201 proto 157"}));
}

TEST_F(LinuxRouteManagerTest, HalvesGoThroughOneBatchFileAndTheRestThroughAnother) {
  const RouteSpec upper{IPv4Network::upperHalf, RouteSpec::Target::interface("wg0")};
  const RouteSpec a{net("10.1.0.0/16"), RouteSpec::Target::interface("wg0")};
  const RouteSpec b{net("10.2.0.0/16"), RouteSpec::Target::interface("wg0")};
  const RouteSpec c{net("10.3.0.0/16"), RouteSpec::Target::interface("wg0")};
  // Halves and other routes are mixed on purpose. They are sorted into two groups that keep their
  // inner order: two lines for main and three for table 5200. The rule that the second group
  // depends on goes first, alone.
  ASSERT_TRUE(manager_.addBatch({kLowerViaTunnel, a, upper, b, c}));
  const std::vector<std::string> changes = ip_->changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], "-4 rule add pref 5200 lookup 5200 proto 157");
  EXPECT_TRUE(changes[1].starts_with("-4 -force -batch "));
  EXPECT_TRUE(changes[2].starts_with("-4 -force -batch "));
  // The division in the message is an integer one: 3 / 20 is 0, so the limit stays at 10 seconds.
  // By the same formula 20 lines would give 11.
  EXPECT_EQ(ip_->limits().back(), 10) << "3 lines: 3 / 20 + 10 seconds";
  ASSERT_EQ(ip_->batches().size(), 2u);
  EXPECT_EQ(ip_->batches()[0],
            "route add 0.0.0.0/1 dev wg0 table main proto 157\n"
            "route add 128.0.0.0/1 dev wg0 table main proto 157\n");

  ip_->forget();
  // Now each group holds a single line, and each is run directly without a file. No rule command
  // appears, because the manager remembers the rule from the first batch.
  ASSERT_TRUE(manager_.addBatch({kLowerViaTunnel, a}));
  EXPECT_EQ(ip_->changes(), (std::vector<std::string>{
                                "-4 route add 0.0.0.0/1 dev wg0 table main proto 157",
                                "-4 route replace 10.1.0.0/16 dev wg0 table 5200 proto 157"}));
  EXPECT_EQ(ip_->batches().size(), 2u) << "no file for one line";
}

TEST_F(LinuxRouteManagerTest, TheLastOverlayRouteGoneCountsTheTableAgain) {
  struct Case {
    const char* name;
    CommandResult deletion;
    const char* table5200;  // what the recount lists
    bool recounts;
    bool overlayRemoved;
  };
  // The recount decides whether the rule may go. Throw entries do not count as routes, and a
  // listing that cannot be read counts as an empty table. A real route keeps the rule, whether
  // another program's (protocol 4) or the manager's own that survived a timed-out deletion.
  const Case cases[] = {
      {"empty table", {}, "[]", true, true},
      {"only throws left",
       {},
       R"([{"type":"throw","dst":"10.1.2.0/24","protocol":157}])",
       true,
       true},
      {"another program's route",
       {},
       R"([{"dst":"10.7.0.0/16","dev":"eth0","protocol":4}])",
       true,
       false},
      {"unreadable", {}, "Error", true, true},
      // The kernel dropped the route with its device: gone all the same, so
      // the rule does not outlive the last route.
      {"already gone", failure("RTNETLINK answers: No such process"), "[]", true, true},
      // A deletion that ran out of time may have happened all the same: the
      // table decides.
      {"timed out, gone", failure("ip: no answer in 5 s"), "[]", true, true},
      {"timed out, still there", failure("ip: no answer in 5 s"),
       R"([{"dst":"10.1.0.0/16","dev":"wg0","protocol":157}])", true, false},
  };
  const RouteSpec route{net("10.1.0.0/16"), RouteSpec::Target::interface("wg0")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The route is added anew for each case, so each deletion is again that of the last overlay
    // route the manager knows of.
    ASSERT_EQ(manager_.add(route), RouteOperationResult::ok());
    ip_->forget();
    ip_->answer("-4 route del 10.1.0.0/16", c.deletion);
    ip_->answer("-4 -j -N -d route show table 5200", {0, c.table5200, {}});
    manager_.deleteRoute(route);
    const std::vector<std::string> lines = ip_->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "-4 -j -N -d route show table 5200"),
              c.recounts ? 1 : 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "-4 rule del pref 5200 proto 157"),
              c.overlayRemoved ? 1 : 0);
    if (!c.recounts) ip_->forget();  // the unused listing answer stays queued otherwise
    ip_->answer("-4 -j -N -d route show table 5200", {0, "[]", {}});
    manager_.deleteRoute(route);  // the overlay is gone for the next case
  }
}

TEST_F(LinuxRouteManagerTest, TheRuleGoesWithTheLastRouteEvenWhenTheKernelDroppedOneUnasked) {
  // Two overlay routes; the kernel drops one with its device, and only the
  // other is deleted: the table, not the count, says the rule must go.
  const RouteSpec tunnel{net("10.1.0.0/16"), RouteSpec::Target::interface("ppp0")};
  const RouteSpec bypass{net("203.0.113.20/32"), RouteSpec::Target::interface("eth0")};
  ASSERT_EQ(manager_.add(tunnel), RouteOperationResult::ok());
  ASSERT_EQ(manager_.add(bypass), RouteOperationResult::ok());
  ip_->forget();
  // By the manager's own additions and deletions one route should be left, the one through ppp0.
  // The empty listing says otherwise, and it is the listing that decides.
  ip_->answer("-4 -j -N -d route show table 5200", {0, "[]", {}});
  manager_.deleteRoute(bypass);
  const std::vector<std::string> lines = ip_->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "-4 rule del pref 5200 proto 157"), 1);
}

TEST_F(LinuxRouteManagerTest, ALeftoverAlreadyGoneCountsAsRemoved) {
  ip_->routes = R"([
    {"type":"blackhole","dst":"10.5.0.0/16","table":5200,"protocol":157},
    {"dst":"10.6.0.0/16","dev":"wg0","table":5200,"protocol":157},
    {"type":"throw","dst":"10.6.1.0/24","table":5200,"protocol":157},
    {"dst":"10.7.0.0/16","dev":"eth0","protocol":4}])";
  manager_.setProtectionKept(true);
  // "No such process" is the kernel's way of saying that the route does not exist. The aim of the
  // deletion is reached, so the leftover is reported as removed and the protection ends; treated
  // as a failure, it would be tried again instead.
  ip_->answer("-4 route del blackhole 10.5.0.0/16", failure("RTNETLINK answers: No such process"));
  EXPECT_EQ(manager_.removeLeftovers({{net("10.6.0.0/16"), RouteSpec::Target::interface("wg0")}}),
            (std::vector<std::string>{"снят маршрут прошлого запуска 10.5.0.0/16 (blackhole)"}));
  EXPECT_FALSE(manager_.protectionKept());
  std::vector<std::string> deletions;
  for (const std::string& line : ip_->changes())
    if (line.starts_with("-4 route del")) deletions.push_back(line);
  // The kept route and the other program's route stay; the throw that no
  // overlay route needs goes with the reading afterwards.
  EXPECT_EQ(deletions,
            (std::vector<std::string>{"-4 route del blackhole 10.5.0.0/16 table 5200 proto 157",
                                      "-4 route del throw 10.6.1.0/24 table 5200 proto 157"}));
}

TEST_F(LinuxRouteManagerTest, CallsFromSeveralThreadsQueueOnTheLock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  // The threads only count their failures in this atomic, and the main thread checks the sum once
  // they have all been joined.
  std::atomic<int> failures{0};
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kRounds; ++round) {
        const RouteSpec spec{
            *IPv4Network::checked(IPv4Address::fromOctets(10, static_cast<std::uint8_t>(thread),
                                                          static_cast<std::uint8_t>(round), 0),
                                  24),
            RouteSpec::Target::interface("wg0")};
        if (!manager_.add(spec).isOK()) ++failures;
        manager_.lookup(spec.destination.address());
        if (round % 5 == 0) manager_.routingTable();
        // The same route is given twice, so the second deletion concerns one that the batch has
        // already dealt with. Only a missing result list counts as a failure here, not the outcome
        // of a single line.
        if (!manager_.deleteBatch({spec, spec})) ++failures;
        manager_.protectionKept();
      }
    });
  }
  // The threads hold references to local variables of this test, so they must be joined before it
  // returns and before the counter is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(LinuxRouteManagerTest, TheBypassGoesUpOnceForBothHalvesOfTheBlock) {
  ip_->routes = R"([
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4},
    {"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253}])";
  // This reading tells the manager about eth0's default route and its connected network, from
  // which the bypass is copied. There is no block yet, so no bypass is needed at this point.
  manager_.routingTable();
  ip_->forget();
  EXPECT_EQ(manager_.add({IPv4Network::lowerHalf, RouteSpec::Target::reject()}),
            RouteOperationResult::ok());
  EXPECT_EQ(manager_.add({IPv4Network::upperHalf, RouteSpec::Target::reject()}),
            RouteOperationResult::ok());
  // The bypass is complete before the first block goes in, so there is no moment at which the
  // block stands without it. Rules are tried in ascending order, so the one at 5199 comes before
  // the overlay rule at 5200 and the main table. The second half finds the bypass standing and
  // adds only its own route.
  EXPECT_EQ(ip_->changes(),
            (std::vector<std::string>{
                "-4 route replace default via 192.0.2.1 dev eth0 table 5201 proto 157",
                "-4 route replace 192.0.2.0/24 dev eth0 scope link table 5201 proto 157",
                "-4 rule add pref 5199 oif eth0 lookup 5201 proto 157",
                "-4 route add unreachable 0.0.0.0/1 table main proto 157 metric 5200",
                "-4 route add unreachable 128.0.0.0/1 table main proto 157 metric 5200"}));
}

// Both halves of the block given together go in one run behind the bypass
// they need, in that order; a half already there is looked at alone.
TEST_F(LinuxRouteManagerTest, TheBlockGivenWholeGoesInOneRunBehindItsBypass) {
  ip_->routes = R"([
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4},
    {"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253}])";
  manager_.routingTable();
  ip_->forget();
  ip_->answer("-4 -force -batch",
              failure("RTNETLINK answers: File exists\nCommand failed /tmp/x.batch:5"));
  // The entry holding the place has protocol 157 and metric 5200, so it is the manager's own block
  // and a `replace` is allowed. With another protocol the result would be "exists".
  ip_->answer(
      "-4 -j -N -d route show table main exact 128.0.0.0/1",
      {0, R"([{"type":"unreachable","dst":"128.0.0.0/1","protocol":157,"metric":5200}])", {}});
  const auto results = manager_.addBatch({{IPv4Network::lowerHalf, RouteSpec::Target::reject()},
                                          {IPv4Network::upperHalf, RouteSpec::Target::reject()}});
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<RouteOperationResult>{RouteOperationResult::ok(),
                                                         RouteOperationResult::ok()}));
  ASSERT_EQ(ip_->batches().size(), 1u);
  EXPECT_EQ(ip_->batches().front(),
            "route replace default via 192.0.2.1 dev eth0 table 5201 proto 157\n"
            "route replace 192.0.2.0/24 dev eth0 scope link table 5201 proto 157\n"
            "rule add pref 5199 oif eth0 lookup 5201 proto 157\n"
            "route add unreachable 0.0.0.0/1 table main proto 157 metric 5200\n"
            "route add unreachable 128.0.0.0/1 table main proto 157 metric 5200\n");
  const std::vector<std::string> changes = ip_->changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].starts_with("-4 -force -batch "));
  EXPECT_EQ(changes[1], "-4 route replace unreachable 128.0.0.0/1 table main proto 157 metric 5200")
      << "an own block already there is taken over";
  EXPECT_TRUE(std::filesystem::is_empty(directory_.path())) << "no batch file is left behind";

  // The bypass stands: taking both blocks out takes it down again.
  ip_->forget();
  // The listing describes the kernel after the deletion: the bypass is there but neither block is.
  // The manager compares this with what is needed and removes the bypass, ending with its last
  // route.
  ip_->routes = R"([
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4},
    {"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253},
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","table":5201,"protocol":157},
    {"dst":"192.0.2.0/24","dev":"eth0","table":5201,"protocol":157,"scope":253}])";
  ip_->rules = R"([{"priority":5199,"oif":"eth0","table":"5201","protocol":157}])";
  ASSERT_TRUE(manager_.deleteBatch({{IPv4Network::lowerHalf, RouteSpec::Target::reject()},
                                    {IPv4Network::upperHalf, RouteSpec::Target::reject()}}));
  EXPECT_EQ(ip_->changes().back(), "-4 route del 192.0.2.0/24 dev eth0 table 5201 proto 157");
}

TEST_F(LinuxRouteManagerTest, AFailedBlockTakesBackTheBypassItPutUp) {
  const std::string physical = R"(
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4},
    {"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253})";
  ip_->routes = "[" + physical + "]";
  manager_.routingTable();
  // What the kernel holds once the bypass is up.
  ip_->routes = "[" + physical + R"(,
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","table":5201,"protocol":157},
    {"dst":"192.0.2.0/24","dev":"eth0","table":5201,"protocol":157,"scope":253}])";
  ip_->rules = R"([{"priority":5199,"oif":"eth0","table":"5201","protocol":157}])";
  ip_->forget();
  ip_->answer("-4 route add unreachable 128.0.0.0/1",
              failure("RTNETLINK answers: Operation not permitted"));
  // The caller gets the error of the block itself. Taking the bypass back does not change the
  // result, and the commands show it happening at once: first the rule, then the two copied
  // routes.
  EXPECT_EQ(manager_.add({IPv4Network::upperHalf, RouteSpec::Target::reject()}),
            RouteOperationResult::failed("RTNETLINK answers: Operation not permitted"));
  EXPECT_EQ(ip_->changes(),
            (std::vector<std::string>{
                "-4 route replace default via 192.0.2.1 dev eth0 table 5201 proto 157",
                "-4 route replace 192.0.2.0/24 dev eth0 scope link table 5201 proto 157",
                "-4 rule add pref 5199 oif eth0 lookup 5201 proto 157",
                "-4 route add unreachable 128.0.0.0/1 table main proto 157 metric 5200",
                "-4 rule del pref 5199 oif eth0 proto 157",
                "-4 route del default dev eth0 table 5201 proto 157",
                "-4 route del 192.0.2.0/24 dev eth0 table 5201 proto 157"}));
}

// Given whole, a block refused on both halves takes the bypass back; one
// refused half of two keeps it for the other.
TEST_F(LinuxRouteManagerTest, ABlockGivenWholeAndRefusedTakesBackItsBypass) {
  const std::string physical = R"(
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","protocol":4},
    {"dst":"192.0.2.0/24","dev":"eth0","protocol":2,"scope":253})";
  const std::string withBypass = "[" + physical + R"(,
    {"dst":"default","gateway":"192.0.2.1","dev":"eth0","table":5201,"protocol":157},
    {"dst":"192.0.2.0/24","dev":"eth0","table":5201,"protocol":157,"scope":253}])";
  const RouteOperationResult refused =
      RouteOperationResult::failed("RTNETLINK answers: Operation not permitted");
  struct Case {
    const char* name;
    const char* report;
    std::vector<RouteOperationResult> results;
    bool takenBack;
  };
  const Case cases[] = {
      {"both refused",
       "RTNETLINK answers: Operation not permitted\nCommand failed /tmp/x.batch:4\n"
       "RTNETLINK answers: Operation not permitted\nCommand failed /tmp/x.batch:5",
       {refused, refused},
       true},
      {"one refused",
       "RTNETLINK answers: Operation not permitted\nCommand failed /tmp/x.batch:5",
       {RouteOperationResult::ok(), refused},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A manager of its own for each case, so that neither the bypass nor the tables remembered
    // from the case before can affect this one.
    LinuxRouteManager manager(
        ip_, LinuxTools{}, [](const std::string& name) { return name == "eth0"; }, nullptr,
        [this] { return clock_; }, directory_.path().string());
    ip_->routes = "[" + physical + "]";
    ip_->rules = "[]";
    manager.routingTable();
    // What the kernel holds once the bypass is up.
    ip_->routes = withBypass;
    ip_->rules = R"([{"priority":5199,"oif":"eth0","table":"5201","protocol":157}])";
    ip_->forget();
    ip_->answer("-4 -force -batch", failure(c.report));
    const auto results = manager.addBatch({{IPv4Network::lowerHalf, RouteSpec::Target::reject()},
                                           {IPv4Network::upperHalf, RouteSpec::Target::reject()}});
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, c.results);
    const std::vector<std::string> changes = ip_->changes();
    const std::vector<std::string> takeBack{
        "-4 rule del pref 5199 oif eth0 proto 157",
        "-4 route del default dev eth0 table 5201 proto 157",
        "-4 route del 192.0.2.0/24 dev eth0 table 5201 proto 157"};
    // The first command is the batch itself; what follows it is the clean-up. The assertion guards
    // `begin() + 1`, which would be invalid on an empty list.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(std::vector<std::string>(changes.begin() + 1, changes.end()),
              c.takenBack ? takeBack : std::vector<std::string>{});
  }
}

// With the overlay rule missing, a host route and the rule go in one run
// that stops at the rule's failure: the route never stands without it.
TEST_F(LinuxRouteManagerTest, AHostRouteAndTheMissingRuleGoInOneRunThatStopsAtTheRule) {
  const RouteSpec server{net("198.51.100.2/32"), RouteSpec::Target::interface("eth0")};
  const std::string route = "-4 route replace 198.51.100.2/32 dev eth0 table 5200 proto 157";
  const std::string rule = "-4 rule add pref 5200 lookup 5200 proto 157";
  struct Case {
    const char* name;
    std::optional<CommandResult> batch;  // the run's answer; none: success
    RouteOperationResult result;
    std::vector<std::string> alone;  // the command lines run alone after it
    bool ruleKnown;                  // the next route runs without the rule
  };
  const Case cases[] = {
      {"both go in", std::nullopt, RouteOperationResult::ok(), {}, true},
      {"the rule refused",
       failure("RTNETLINK answers: Operation not permitted\nCommand failed /tmp/x.batch:1"),
       RouteOperationResult::failed("RTNETLINK answers: Operation not permitted"),
       {},
       false},
      {"the rule already there",
       failure("RTNETLINK answers: File exists\nCommand failed /tmp/x.batch:1"),
       RouteOperationResult::ok(),
       {route},
       true},
      {"the route refused",
       failure("Error: Device for nexthop is not up.\nCommand failed /tmp/x.batch:2"),
       RouteOperationResult::failed("Error: Device for nexthop is not up."),
       {},
       true},
      {"a report without lines", failure("", 1), RouteOperationResult::ok(), {rule, route}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxRouteManager manager(
        ip_, LinuxTools{}, nullptr, nullptr, [this] { return clock_; }, directory_.path().string());
    ip_->forget();
    // forget() keeps the recorded batches, and `ip` is shared by all cases, so the new batch is
    // counted against the number before it.
    const std::size_t batchesBefore = ip_->batches().size();
    // The prefix "-4 -batch" does not match runs with -force. A case without an answer leaves
    // nothing queued, and the run succeeds by default.
    if (c.batch) ip_->answer("-4 -batch", *c.batch);
    EXPECT_EQ(manager.add(server), c.result);
    const std::vector<std::string> changes = ip_->changes();
    ASSERT_FALSE(changes.empty());
    EXPECT_TRUE(changes[0].starts_with("-4 -batch " + directory_.path().string()));
    EXPECT_EQ(std::vector<std::string>(changes.begin() + 1, changes.end()), c.alone);
    ASSERT_EQ(ip_->batches().size(), batchesBefore + 1);
    EXPECT_EQ(ip_->batches().back(),
              "rule add pref 5200 lookup 5200 proto 157\n"
              "route replace 198.51.100.2/32 dev eth0 table 5200 proto 157\n");
    EXPECT_TRUE(std::filesystem::is_empty(directory_.path())) << "no batch file is left behind";

    // A second host route shows what the manager remembers. If the rule is known, one plain
    // `replace` is enough. If it was refused, rule and route go into a batch together again.
    // Either way it is a single command, and only its beginning differs.
    ip_->forget();
    EXPECT_EQ(manager.add({net("198.51.100.3/32"), RouteSpec::Target::interface("eth0")}),
              RouteOperationResult::ok());
    EXPECT_EQ(ip_->changes().size(), 1u);
    EXPECT_EQ(ip_->changes().front().starts_with("-4 -batch "), !c.ruleKnown);
  }
}

}  // namespace
}  // namespace pelorin::linux_route_manager_test
