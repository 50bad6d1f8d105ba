/*
 * Makes a row of exit starts while one capture runs on the router's side, and only afterwards
 * sorts the captured frames by time against each start. Every start leaves its moments in a
 * StartWindow: when the enable was handed over, when the block stood and when it settled. These
 * come from the system clock as local seconds of the day, the scale of the capture's own line
 * times, so the two can be compared directly. TimedExitBlocking supplies the middle moment by
 * wrapping the real block and stamping each call as it returns, under a lock because noting and
 * asking may happen on different threads.
 */
#include "testlab/engine/exit_start_capture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <sstream>

#include "testlab/engine/exit_session_fixture.h"
#include "testlab/engine/lab_queue_driving.h"
#include "testlab/engine/tunnel_engine_test_access.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::testlab {

namespace {

using namespace std::chrono_literals;
using SystemTime = std::chrono::system_clock::time_point;

// What the starts ping, in each family: addresses beyond the router.
constexpr const char* kInternetIPv4 = "203.0.113.50";
constexpr const char* kInternetIPv6 = "2001:db8:2::50";
constexpr const char* kEveryFrame = "0.0045";  // seconds between pings

// One start's moments, in seconds of the day.
struct StartWindow {
  // Chosen before the start; it decides both what secrets the engine gets and which settled state
  // is waited for.
  bool withKey = true;
  double sent = 0;  // the enable handed over
  double blocked = 0;
  double settled = 0;
};

// One start: IPv6 and its traffic, both families seen leaving by the
// router, the enable as the user's switch asks for it, the start settled;
// its window in `window`. The exit is off again afterwards.
void makeStart(const ExitStartLab& lab, const PacketCapture& capture, std::size_t round,
               StartWindow& window) {
  // Called only where an assertion fails, so the log is read as it stands at that moment.
  const auto log = [&] { return readWholeFile(lab.exitLogPath); };
  const auto session = [&] { return lab.engine.exitSessions().current(); };
  giveClientIPv6(lab.lab, lab.client);
  BackgroundProgram traffic6 = ipv6Traffic(lab.client, kEveryFrame);
  // Only output after this point is searched, so pings of earlier starts cannot satisfy the wait
  // below.
  const std::size_t seen = capture.output().size();
  // Without this wait a start could show no stray frame merely because no traffic was flowing. The
  // IPv6 pattern names the source as well, which proves that the address just given is in use.
  ASSERT_TRUE(waitUntil([&] {
    const std::string recent = capture.output().substr(seen);
    return recent.find(std::string("> ") + kInternetIPv4) != std::string::npos &&
           recent.find(std::string("2001:db8:1::2 > ") + kInternetIPv6) != std::string::npos;
  })) << capture.output().substr(seen);
  // Taken before the hand-over, so the first raise noted after it belongs to this start and not to
  // an earlier one.
  const auto sent = std::chrono::system_clock::now();
  // Profile and secrets are put in place before the request is submitted, within the same turn on
  // the queue.
  driveQueue(lab.client, lab.queue, [&] {
    TunnelEngineTestAccess::configuration(lab.engine).exits = {lab.profile};
    if (window.withKey) {
      TunnelEngineTestAccess::secrets(lab.engine).exits[lab.profile.id] =
          ExitSecrets{lab.clientKey, ""};
    } else {
      // Earlier starts stored the key, so it has to be taken out for this one to stop at
      // waitingSecrets.
      TunnelEngineTestAccess::secrets(lab.engine).exits.erase(lab.profile.id);
    }
    lab.engine.submit(HelperRequest{HelperRequest::SetEnabled{lab.profile.id, true}},
                      [](const HelperResponse&) {});
  });
  // Connecting takes several steps and gets up to 30 s. Without the key the session must already
  // be waiting once driveQueue has returned.
  if (window.withKey) {
    ASSERT_TRUE(advanceQueueUntil(
        lab.client, lab.queue,
        [&] { return session() && session()->status() == ConnectionStatus::connected; }, 30s))
        << log();
  } else {
    ASSERT_TRUE(session());
    ASSERT_EQ(session()->phase(), SessionPhase::waitingSecrets) << log();
  }
  // The condition is never true, so the queue runs for the whole 300 ms, and frames sent in that
  // time still fall into the window.
  advanceQueueUntil(
      lab.client, lab.queue, [] { return false; }, 300ms);
  traffic6.stop();
  window.settled = secondsOfDay(std::chrono::system_clock::now());
  // Looked up only now, when the start has settled; no raise after `sent` is a fatal failure,
  // since the window would have no beginning.
  const std::optional<SystemTime> block = lab.blocking.raisedAfter(sent);
  ASSERT_TRUE(block);
  window.sent = secondsOfDay(sent);
  window.blocked = secondsOfDay(*block);
  if (lab.checkStart) lab.checkStart(sent, *block);
  std::cout << "start " << round << (window.withKey ? "" : " (without its key)")
            << ": the block stood "
            << std::chrono::duration<double, std::micro>(*block - sent).count()
            << " µs after the enable was handed over\n";
  // A failure here is not fatal: it is recorded, and the remaining starts still run.
  driveQueue(lab.client, lab.queue, [&] {
    EXPECT_EQ(switchExit(lab.engine, lab.profile.id, false), HelperResponse::ok());
  });
}

}  // namespace

std::optional<std::string> TimedExitBlocking::raise() {
  std::optional<std::string> failure = real_.raise();
  // Stamped after the real call returned, so the noted moment is never before the block took
  // effect.
  note(raised_);
  return failure;
}

std::optional<std::string> TimedExitBlocking::liftIPv6() {
  std::optional<std::string> failure = real_.liftIPv6();
  // Shares its list with lift(), so liftedAfter answers with whichever of the two came back first.
  note(lifted_);
  return failure;
}

std::optional<std::string> TimedExitBlocking::lift() {
  std::optional<std::string> failure = real_.lift();
  note(lifted_);
  return failure;
}

std::optional<SystemTime> TimedExitBlocking::raisedAfter(SystemTime after) const {
  return firstAfter(raised_, after);
}

std::optional<SystemTime> TimedExitBlocking::liftedAfter(SystemTime after) const {
  return firstAfter(lifted_, after);
}

void TimedExitBlocking::note(Times& times) {
  // The clock is read before waiting for the lock, so a reader holding it does not shift the noted
  // time.
  const auto at = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> guard(lock_);
  times.push_back(at);
}

std::optional<SystemTime> TimedExitBlocking::firstAfter(const Times& times,
                                                        SystemTime after) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& at : times)
    if (at > after) return at;
  return std::nullopt;
}

double secondsOfDay(const std::string& line) {
  // Fixed positions: "01:02:03.500000" gives 1 * 3600 + 2 * 60 + 3.5 = 3723.5.
  return std::stoi(line.substr(0, 2)) * 3600.0 + std::stoi(line.substr(3, 2)) * 60.0 +
         std::stod(line.substr(6, 9));
}

double secondsOfDay(SystemTime at) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&whole, &local);
  // Measured against the whole seconds actually used, so the sum stays right whichever way
  // to_time_t rounds.
  const double fraction =
      std::chrono::duration<double>(at - std::chrono::system_clock::from_time_t(whole)).count();
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
}

bool stayOnTheLink(const CapturedPacket& packet) {
  const std::string to = packet.destinationAddress();
  return packet.etherType == "IPv6" && (to.rfind("ff02:", 0) == 0 || to.rfind("fe80:", 0) == 0);
}

void giveClientIPv6(RoutedLab& lab, NamespaceWorker& client) {
  // "replace" also works when the address is still there, so this can run before every start.
  // "nodad" skips duplicate address detection, which would otherwise keep the address unusable for
  // a while.
  client.execOrThrow({"ip", "-6", "addr", "replace", "2001:db8:1::2/64", "dev",
                      RoutedLab::clientInterface, "nodad"});
  lab.router().execOrThrow({"ip", "-6", "addr", "replace", "2001:db8:1::1/64", "dev",
                            RoutedLab::routerClientInterface, "nodad"});
  // Comes after the client's address, whose /64 makes the gateway reachable on the link.
  client.execOrThrow({"ip", "-6", "route", "replace", "default", "via", "2001:db8:1::1"});
}

std::string fromClient(NamespaceWorker& client) {
  // The brief listing puts name, state and hardware address in its first three columns.
  std::istringstream link(
      client.exec({"ip", "-br", "link", "show", RoutedLab::clientInterface}).output);
  std::string name, state, mac;
  link >> name >> state >> mac;
  return "(ip and src host " + RoutedLab::clientAddress.description() + ") or (ip6 and ether src " +
         mac + ")";
}

BackgroundProgram ipv6Traffic(NamespaceWorker& client, const char* interval) {
  // The program is started on the client's worker so that it runs in the client's namespace.
  return client.call([interval] {
    return BackgroundProgram({"ping", "-6", "-n", "-i", interval, kInternetIPv6});
  });
}

void captureExitStarts(const ExitStartLab& lab, ExitStartFigures& figures) {
  const std::string server = lab.profile.endpointHost;
  const std::string router = RoutedLab::routerClientAddress.description();
  PacketCapture capture(lab.lab.router(), RoutedLab::routerClientInterface, fromClient(lab.client));
  BackgroundProgram traffic = lab.client.call([] {
    return BackgroundProgram({"ping", "-n", "-q", "-i", kEveryFrame, kInternetIPv4});
  });
  std::vector<StartWindow> starts(exitStartCount - 1, StartWindow{true});
  starts.push_back(StartWindow{false});
  for (std::size_t round = 0; round < starts.size(); ++round) {
    SCOPED_TRACE("start " + std::to_string(round));
    makeStart(lab, capture, round, starts[round]);
    // An ASSERT in makeStart leaves only makeStart, so the loop has to ask. `figures` is then left
    // as the caller passed it.
    if (::testing::Test::HasFatalFailure()) return;
  }
  traffic.stop();
  figures = ExitStartFigures{};
  figures.outside.assign(starts.size(), 0);
  for (const CapturedPacket& packet : capture.stop()) {
    const double at = secondsOfDay(packet.line);
    const std::string to = packet.destinationAddress();
    const bool ipv4 = packet.etherType == "IPv4";
    const bool ipv6 = packet.etherType == "IPv6" && !stayOnTheLink(packet);
    for (std::size_t round = 0; round < starts.size(); ++round) {
      const StartWindow& start = starts[round];
      // With blocked 100.002 and settled 101.5, a frame at 100.001 is still on the way, one at
      // 100.003 counts and one at 101.6 does not.
      const bool inWindow = at > start.blocked && at <= start.settled;
      // Decided first, so a frame to the server is never counted as outside or on the way.
      if (ipv4 && to == server) {
        if (inWindow) ++figures.toServer;
        continue;
      }
      if (!(ipv6 || (ipv4 && to != router))) continue;
      if (at > start.sent && at <= start.blocked) ++figures.onTheWay;
      if (!inWindow) continue;
      ++figures.outside[round];
      // Not fatal, so every stray frame gets named and the counting goes on.
      ADD_FAILURE() << "start " << round << ": left after the enable's block went in at "
                    << start.blocked << ": " << packet.line;
    }
  }
  std::cout << figures.onTheWay << " frames of " << starts.size()
            << " starts left while their enable was on its way to the engine; " << figures.toServer
            << " went to the exit server within the starts\n";
}

}  // namespace pelorin::testlab
