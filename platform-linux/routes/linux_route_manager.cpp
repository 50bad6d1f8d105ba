/*
 * Installs, removes and reconciles this program's IPv4 routes and policy rules on Linux, mainly by
 * running `ip` and reading back its status, text or JSON. The two halves go into the main table,
 * other destinations into an overlay table that its own rule brings into play, and a bypass table
 * with a rule per device stands beside kept reject halves. Entry points that use the cached state
 * take `lock_` first, and the private helpers expect it held. A kernel reading passes through
 * `remember`, which resets the counters that single changes then adjust by hand. Anything that
 * cannot be read, batched or done through the kernel directly falls back to plain `ip` runs.
 */
#include "platform-linux/routes/linux_route_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/base/file_descriptor.h"
#include "core/base/text_joining.h"
#include "core/base/uuid.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Seconds, given to `runIP` as the time limit of a short command. Multi-line batches work out
// their own limit from the number of lines.
constexpr double kChangeLimit = 5;
constexpr double kReadLimit = 10;
// The listings keep up to this much: a million routes in the tables of
// every program together, at about a hundred bytes a route.
constexpr std::size_t kListingOutputLimit = std::size_t{256} << 20;
// The kernel's number for a `throw` route, as `-N` makes `ip` print numbers. A throw ends the
// lookup in its table and passes it to the next rule, so such entries do not count as overlay
// routes.
constexpr std::int64_t kThrowType = 9;

// Tells a harmless refusal from a real one by the kernel's or `ip`'s wording, so the searched text
// must match that wording letter for letter.
bool outputHas(const CommandResult& result, std::string_view part) {
  return result.combinedOutput().find(part) != std::string::npos;
}

// Ownership rests on the protocol number alone, which the commands here also write as `proto`.
// Changing that number would leave the routes of an earlier run unrecognised, and nothing here
// would remove them.
bool isOwnEntry(const IPRouteEntry& route) {
  return route.proto == LinuxRouting::routeProtocol;
}

// Decides the table: an exact half goes to the main table, and any other prefix goes to the
// overlay.
bool isHalf(const IPv4Network& network) {
  return network == IPv4Network::lowerHalf || network == IPv4Network::upperHalf;
}

// A multipath entry may carry its device inside the hops, so the first hop answers for the whole
// route and later hops are ignored. The result is empty when neither place names a device.
std::optional<std::string> deviceOfEntry(const IPRouteEntry& route) {
  if (route.device) return route.device;
  if (!route.nexthops.empty()) return route.nexthops.front().device;
  return std::nullopt;
}

// The same order as in `deviceOfEntry`: the entry's own gateway, then that of the first hop. It
// stays empty for a route directly on a link.
std::optional<std::string> gatewayOfEntry(const IPRouteEntry& route) {
  if (route.gateway) return route.gateway;
  if (!route.nexthops.empty()) return route.nexthops.front().gateway;
  return std::nullopt;
}

// Meant for reject entries only: 6 gives "blackhole", 8 gives "prohibit", and everything else, 7
// as well as an ordinary unicast 1, comes out as "unreachable". Callers therefore test
// `isReject()` first.
std::string rejectWord(std::int64_t type) {
  return type == 6 ? "blackhole" : type == 8 ? "prohibit" : "unreachable";
}

// Tables other than main go by number, so no name has to be registered with `ip` for them: 100
// becomes "100".
std::string tableWord(std::int64_t table) {
  return table == LinuxRouting::mainTable ? "main" : std::to_string(table);
}

// The same number that `isOwnEntry` tests, in digits, so `ip` needs no protocol name for it.
std::string protocolWord() {
  return std::to_string(LinuxRouting::routeProtocol);
}

// The lines of a table listing that `ip` printed as JSON.
std::optional<std::vector<IPRouteEntry>> listedRoutes(const CommandResult& result) {
  // A failed command gives nullopt and not an empty list, which lets callers tell "could not be
  // read" from "holds no routes".
  if (result.status != 0) return std::nullopt;
  return IPRouteEntry::parseList(result.output);
}

// Whether a kernel entry is what the spec asks for, by target.
bool entryMatchesSpec(const IPRouteEntry& route, const RouteSpec& spec) {
  // The destination and the metric are not compared here; `removeLeftovers` checks the destination
  // itself. For a reject spec any reject type will do, so a blackhole entry satisfies it as well
  // as an unreachable one.
  switch (spec.target.kind()) {
    case RouteSpec::Target::Kind::interface:
      return !route.isReject() && deviceOfEntry(route) == spec.target.interfaceName();
    case RouteSpec::Target::Kind::gateway:
      return !route.isReject() &&
             gatewayOfEntry(route) == spec.target.gatewayAddress().description();
    case RouteSpec::Target::Kind::reject:
      return route.isReject();
  }
  return false;
}

// The deletion of exactly this own route: its type and metric keep the
// exit's block and the tunnel's half of one destination apart.
std::vector<std::string> ownDeleteArguments(const IPRouteEntry& route,
                                            const IPv4Network& destination) {
  // In a deletion the kernel takes a missing type as "any type". A tunnel's half at metric 0 in
  // main therefore gets the word `unicast`, as in `-4 route del unicast <half> table main proto
  // <n>`, or the deletion could match the block on the same destination.
  std::vector<std::string> arguments{"-4", "route", "del"};
  if (route.isReject()) {
    arguments.push_back(rejectWord(route.type));
  } else if (route.type == 1 && route.table == LinuxRouting::mainTable) {
    arguments.push_back("unicast");
  }
  arguments.insert(arguments.end(), {LinuxRouting::destinationText(destination), "table",
                                     tableWord(route.table), "proto", protocolWord()});
  // Metric 0 cannot narrow a deletion, because the kernel reads it as "any metric". It is left
  // out, and the type word has to tell the routes apart.
  if (route.metric != 0)
    arguments.insert(arguments.end(), {"metric", std::to_string(route.metric)});
  return arguments;
}

// How a failed replace reads in the log.
std::string plainResultText(const RouteOperationResult& result) {
  switch (result.kind()) {
    case RouteOperationResult::Kind::ok:
      return "ok";
    case RouteOperationResult::Kind::exists:
      return "exists";
    case RouteOperationResult::Kind::notFound:
      return "notFound";
    case RouteOperationResult::Kind::failed:
      return "failed(\"" + result.message() + "\")";
  }
  return {};
}

// Sorting comes before `unique`, which drops only neighbouring repeats; one destination can appear
// twice when it has entries at two metrics. The order is that of text, so a network starting with
// "10." precedes one starting with "9.".
std::string sortedNetworks(std::vector<IPv4Network> networks) {
  std::vector<std::string> texts;
  texts.reserve(networks.size());
  for (const IPv4Network& network : networks)
    texts.push_back(LinuxRouting::destinationText(network));
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return joinText(texts, ", ");
}

// A word that `ip -batch` reads back as the same single argument: the batch
// reader splits at white space and gives quotes, backslashes and "#" their
// own meaning, so a word holding any of them runs on its own command line.
bool fitsBatchLine(const std::vector<std::string>& arguments) {
  // An empty word would vanish between two spaces and shift the arguments after it, so it is
  // refused. The cast to unsigned matters: where `char` is signed, a UTF-8 byte such as 0xd0 would
  // be negative and fail the comparison with 0x20. Line breaks fall under the same test, since
  // they would start another command.
  return std::all_of(arguments.begin(), arguments.end(), [](const std::string& word) {
    if (word.empty()) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte > 0x20 && byte != 0x7f && c != '"' && c != '\'' && c != '\\' && c != '#';
    });
  });
}

// Orders by device first and destination second, so that the changes for one device stand together
// and come out in the same order each time.
bool scopedRouteBefore(const ScopedRoute& left, const ScopedRoute& right) {
  if (left.device != right.device) return left.device < right.device;
  return left.destination < right.destination;
}

}  // namespace

// `commands` must not be null, as it is used without a test. The other collaborators may be
// missing: without `isPhysical` no device counts as physical, without `log` messages are dropped,
// without `clock` the real time is used. A null `kernel`, `listing` or `exitBlocking` sends the
// work through `ip`.
LinuxRouteManager::LinuxRouteManager(std::shared_ptr<CommandRunning> commands, LinuxTools tools,
                                     PhysicalTest isPhysical, Log log, Clock clock,
                                     std::string batchDirectory,
                                     std::shared_ptr<KernelRouteAsking> kernel,
                                     std::shared_ptr<KernelRouteListing> listing,
                                     std::shared_ptr<KernelExitBlocking> exitBlocking)
    : commands_(std::move(commands)),
      tools_(std::move(tools)),
      isPhysical_(isPhysical ? std::move(isPhysical)
                             : PhysicalTest([](const std::string&) { return false; })),
      log_(log ? std::move(log) : [](const std::string&) {}),
      clock_(clock ? std::move(clock) : Clock(now)),
      batchDirectory_(std::move(batchDirectory)),
      kernel_(std::move(kernel)),
      listing_(std::move(listing)),
      exitBlocking_(std::move(exitBlocking)) {}

// The `error_code` overload does not throw when the environment names a directory that does not
// exist; that case ends in "/tmp".
std::string LinuxRouteManager::defaultBatchDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::temp_directory_path(error);
  if (error || path.empty()) return "/tmp";
  return path.string();
}

// Callers that hold `lock_` keep it for the whole run, so the time limit also bounds how long
// other threads wait for the manager.
CommandResult LinuxRouteManager::runIP(const Arguments& arguments, double timeLimitSeconds) {
  return commands_->run(tools_.ip, arguments, timeLimitSeconds);
}

// ---- readings ----

std::optional<RouteSnapshot> LinuxRouteManager::readSnapshot() {
  // The kernel asked directly starts no program.
  if (listing_) {
    // No answer from the direct listing is not a failed reading yet: the two `ip` listings below
    // are tried next.
    if (std::optional<RouteSnapshot> snapshot = listing_->read()) return snapshot;
  }
  // The two listings side by side: a reading takes the time of one.
  const std::vector<CommandResult> listings = commands_->runSideBySide(
      {{tools_.ip, LinuxRouting::routeListArguments(), kReadLimit, kListingOutputLimit},
       {tools_.ip, LinuxRouting::ruleListArguments(), kReadLimit, kListingOutputLimit}});
  // The order of the two commands is the order of these arguments, routes first and rules second.
  // The result holds either the snapshot or the text of what went wrong, which is logged here, so
  // callers need not log it again.
  auto reading = RouteSnapshot::read(listings[0], listings[1]);
  if (auto* snapshot = std::get_if<RouteSnapshot>(&reading)) return std::move(*snapshot);
  log_(std::get<std::string>(reading));
  return std::nullopt;
}

// Replaces the hand-kept counters with what the kernel really holds. Call it on a new reading
// before a helper that works from `snapshot_`, or that helper plans its changes against the older
// picture.
void LinuxRouteManager::remember(const RouteSnapshot& snapshot) {
  snapshot_ = snapshot;
  // `gatewayDevice` measures the age of the reading from this moment.
  snapshotAt_ = clock_();
  knownThrows_ = RouteSnapshot::ownThrows(snapshot.routes);
  overlayRuleKnown_ = RouteSnapshot::hasOverlayRule(snapshot.rules);
  overlayCount_ = static_cast<std::int64_t>(RouteSnapshot::overlayNetworks(snapshot.routes).size());
  // Counts the program's reject entries in main whatever their destination, not just the halves.
  // With both halves blocked and nothing else it is 2, and the bypass may go once it is 0.
  wideRejectCount_ =
      std::count_if(snapshot.routes.begin(), snapshot.routes.end(), [](const IPRouteEntry& route) {
        return route.table == LinuxRouting::mainTable && isOwnEntry(route) && route.isReject();
      });
}

// More than a reading: it also repairs the throws, the overlay rule and the bypass through
// `syncOverlay`. When the kernel cannot be read, the last good table is returned unchanged, so a
// passing failure does not look like an empty routing table.
RoutingTable LinuxRouteManager::routingTable() {
  std::lock_guard guard(lock_);
  std::optional<RouteSnapshot> snapshot = readSnapshot();
  if (!snapshot) return lastTable_;
  remember(*snapshot);
  syncOverlay(*snapshot);
  // Built from the reading taken before `syncOverlay` ran, so repairs just made show up in the
  // next call.
  lastTable_ = RoutingTable{RouteSnapshot::kernelRoutes(snapshot->routes, snapshot->rules)};
  return lastTable_;
}

// Works without `lock_`, as it touches none of the cached state. It does not return nullopt: when
// nothing could be learned, the answer comes back with its fields unset.
std::optional<RouteLookup> LinuxRouteManager::lookup(IPv4Address destination) {
  if (kernel_) {
    if (std::optional<RouteLookup> answer = kernel_->ask(destination)) return answer;
  }
  const CommandResult result =
      runIP({"-4", "-j", "-N", "route", "get", destination.description()}, kChangeLimit);
  RouteLookup answer;
  // `route get` describes one path, so the first entry is the answer. A route found outside main
  // is labelled with its table, for example "table 100".
  if (auto routes = listedRoutes(result); routes && !routes->empty()) {
    const IPRouteEntry& route = routes->front();
    answer.interface = deviceOfEntry(route);
    answer.gateway = gatewayOfEntry(route);
    if (route.table != LinuxRouting::mainTable)
      answer.label = "table " + std::to_string(route.table);
    return answer;
  }
  // For a reject route `ip route get` fails, and the error text tells the type: EHOSTUNREACH means
  // unreachable, EACCES means prohibit and EINVAL means blackhole. Other failures, a timeout among
  // them, are not taken for a reject.
  if (outputHas(result, "No route to host")) {
    answer.isReject = true;
    answer.label = "unreachable";
  } else if (outputHas(result, "Permission denied")) {
    answer.isReject = true;
    answer.label = "prohibit";
  } else if (outputHas(result, "Invalid argument")) {
    answer.isReject = true;
    answer.label = "blackhole";
  }
  return answer;
}

// ---- single changes ----

RouteOperationResult LinuxRouteManager::add(const RouteSpec& spec) {
  std::lock_guard guard(lock_);
  return install(spec);
}

// The caller's list of present routes is not used. Overlay routes go in with `replace` anyway, and
// an occupied half is looked up in the kernel by `installTakenHalf`.
RouteOperationResult LinuxRouteManager::replace(const RouteSpec& spec,
                                                const std::vector<KernelRoute>&) {
  std::lock_guard guard(lock_);
  return install(spec);
}

// A route that is already gone comes back as notFound and not as ok; it is for the caller to
// decide whether that counts as success.
RouteOperationResult LinuxRouteManager::deleteRoute(const RouteSpec& spec) {
  std::lock_guard guard(lock_);
  return remove(spec);
}

// The pending flag is set before the halves go in, so that a concurrent `routingTable` which
// already sees them does not put the bypass up. The direct way runs without `lock_`, so a slow
// `ip` run elsewhere does not hold it up.
void LinuxRouteManager::blockExitAtOnce() {
  exitBlockPending_ = true;
  // Nullopt means the block stands. With no direct blocker the optional is engaged although
  // nothing was tried, which leads into the `ip` way below.
  std::optional<std::string> failure =
      exitBlocking_ ? exitBlocking_->raise() : std::optional<std::string>(std::string());
  if (!failure) return;
  // Through ip, as every other change, under the lock: IPv4's halves
  // first, each as `add` puts it in.
  std::lock_guard guard(lock_);
  // Collects what was refused, so one refused half does not stop the others from being tried.
  // `wideRejectCount_` is left alone here; the next `remember` counts the halves.
  std::vector<std::string> refused;
  for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf}) {
    const CommandResult added =
        runIP(LinuxRouting::routeArguments("add", {half, RouteSpec::Target::reject()}, "main"),
              kChangeLimit);
    // "File exists" means a route at this destination and metric is already there, so it is not
    // reported.
    if (added.status != 0 && !outputHas(added, "File exists"))
      refused.push_back(LinuxRouting::destinationText(half) + ": " + added.shownOutput());
  }
  for (const std::string& half : LinuxRouting::ipv6BlockHalves()) {
    const CommandResult added = runIP(LinuxRouting::ipv6BlockArguments("add", half), kChangeLimit);
    // "not supported" comes from a host without IPv6, where there is no IPv6 traffic to hold back.
    if (added.status != 0 && !outputHas(added, "File exists") && !outputHas(added, "not supported"))
      refused.push_back(half + ": " + added.shownOutput());
  }
  // When `ip` got everything in, the failure of the direct way goes unmentioned, because the block
  // stands after all.
  if (refused.empty()) return;
  if (!failure->empty()) refused.insert(refused.begin(), *failure);
  log_(tr("блокировка выхода не встала сразу (%@): она встанет со сверкой маршрутов",
          joinText(refused, "; ")));
}

// Ends the pending state once the exit is to keep its block: the IPv6 halves go, IPv4's stay, and
// the bypass goes up beside them. Without an earlier reading `syncBypass` changes nothing, and the
// next `routingTable` does that work.
void LinuxRouteManager::keepExitBlock() {
  std::lock_guard guard(lock_);
  exitBlockPending_ = false;
  if (std::optional<std::string> failure = removeIPv6Block())
    log_(tr("блокировка IPv6 на время запуска выхода не снялась: %@", *failure));
  // The last reading is the start's, with the block in it.
  syncBypass(snapshot_, true);
}

// Clears the pending flag first, so that later readings manage the bypass again. Failures are
// collected and logged together at the end, as one half that stays must not keep the rest from
// being lifted.
void LinuxRouteManager::liftExitBlock() {
  std::lock_guard guard(lock_);
  exitBlockPending_ = false;
  std::vector<std::string> refused;
  // `lift()` answers nullopt on success, as `raise()` does. The count drops by two, one for each
  // IPv4 half, and is held at zero because `blockExitAtOnce` did not count them unless a reading
  // has since.
  if (exitBlocking_ && !exitBlocking_->lift()) {
    // Straight through the kernel's socket where it answers: what the
    // halves held up flows again at once.
    wideRejectCount_ = std::max<std::int64_t>(0, wideRejectCount_ - 2);
  } else {
    // Else IPv4's halves first and in one run: what they held up flows again.
    std::vector<Arguments> lines;
    for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf})
      lines.push_back(
          LinuxRouting::routeDeleteArguments({half, RouteSpec::Target::reject()}, "main"));
    const std::vector<RouteOperationResult> removed = runBatch(lines, true);
    for (std::size_t line = 0; line < removed.size(); ++line) {
      const RouteOperationResult& result = removed[line];
      if (result.isOK() || result.kind() == RouteOperationResult::Kind::notFound) {
        wideRejectCount_ = std::max<std::int64_t>(0, wideRejectCount_ - 1);
      } else {
        refused.push_back(LinuxRouting::destinationText(line == 0 ? IPv4Network::lowerHalf
                                                                  : IPv4Network::upperHalf) +
                          ": " + result.message());
      }
    }
    if (std::optional<std::string> failure = removeIPv6Block()) refused.push_back(*failure);
  }
  // A block the plan held (a start after a retry) had the bypass beside it.
  if (wideRejectCount_ == 0) syncBypass(snapshot_, false);
  if (!refused.empty()) log_(tr("блокировка выхода не снялась: %@", joinText(refused, "; ")));
}

// Nullopt means that no IPv6 half is left to worry about; otherwise the text names those that
// stayed. A failed direct attempt is not reported by itself, since `ip` then tries each half.
std::optional<std::string> LinuxRouteManager::removeIPv6Block() {
  if (exitBlocking_ && !exitBlocking_->liftIPv6()) return std::nullopt;
  std::vector<std::string> refused;
  for (const std::string& half : LinuxRouting::ipv6BlockHalves()) {
    const CommandResult removed =
        runIP(LinuxRouting::ipv6BlockArguments("del", half), kChangeLimit);
    // "No such process" is the kernel's answer to deleting a route that is not there, which is the
    // state wanted here.
    if (removed.status != 0 && !outputHas(removed, "No such process") &&
        !outputHas(removed, "not supported"))
      refused.push_back(half + ": " + removed.shownOutput());
  }
  if (refused.empty()) return std::nullopt;
  return joinText(refused, "; ");
}

bool LinuxRouteManager::protectionKept() const {
  std::lock_guard guard(lock_);
  return protectionKept_;
}

// `removePreviousRun` does not set this flag, even when it keeps blocks, so its caller has to.
// `removeLeftovers` works only while it is set, and clears it on success or after too many
// failures.
void LinuxRouteManager::setProtectionKept(bool kept) {
  std::lock_guard guard(lock_);
  protectionKept_ = kept;
}

// A half is more specific than the default route, so it wins inside main while the default route
// itself stays untouched. Everything else is kept apart in the overlay.
RouteOperationResult LinuxRouteManager::install(const RouteSpec& spec) {
  return isHalf(spec.destination) ? installHalf(spec) : installInOverlay(spec);
}

// Expects `lock_` held. Counts a block only after the kernel took it, since `wideRejectCount_`
// decides when the bypass goes up and when it comes down.
RouteOperationResult LinuxRouteManager::installHalf(const RouteSpec& spec) {
  const bool block = spec.target.kind() == RouteSpec::Target::Kind::reject;
  // The bypass goes up before the first block takes effect; the second
  // half finds it in place.
  if (block && wideRejectCount_ == 0 && snapshot_) syncBypass(snapshot_, true);
  // `add` and not `replace`: it refuses to overwrite, so another program's route on the same half
  // is noticed before anything is lost.
  const CommandResult added =
      runIP(LinuxRouting::routeArguments("add", spec, "main"), kChangeLimit);
  if (added.status == 0) {
    if (block) ++wideRejectCount_;
    return RouteOperationResult::ok();
  }
  if (outputHas(added, "File exists")) return installTakenHalf(spec, block);
  RouteOperationResult failure = LinuxRouting::deleteOutcome(added, false);
  // Undoes the bypass only if no other block stands. With one half blocked already, the bypass
  // serves that half and stays.
  if (block && wideRejectCount_ == 0 && snapshot_) {
    // The reading from before the bypass went up does not show it: read
    // again, so that what was just put in place is what gets taken back.
    if (std::optional<RouteSnapshot> snapshot = readSnapshot()) remember(*snapshot);
    syncBypass(snapshot_, false);
  }
  return failure;
}

// The half is occupied. If the occupant is the program's own it is replaced; if it belongs to
// another program the answer is `exists` and the kernel stays as it was.
RouteOperationResult LinuxRouteManager::installTakenHalf(const RouteSpec& spec, bool block) {
  const auto present =
      listedRoutes(runIP(LinuxRouting::exactShowArguments("main", spec.destination), kChangeLimit));
  // What cannot be read is treated as foreign, so nothing is overwritten blindly.
  if (!present) return RouteOperationResult::exists();
  // Only a route at the metric this one takes is in its way: the block
  // and the tunnel's half stand side by side.
  const std::int64_t metric = block ? LinuxRouting::blockMetric : 0;
  // For a tunnel's half, which sits at metric 0, a foreign route at metric 100 is ignored, while
  // one at metric 0 blocks the installation.
  const bool foreign =
      std::any_of(present->begin(), present->end(), [&](const IPRouteEntry& route) {
        return route.table == LinuxRouting::mainTable && route.metric == metric &&
               !isOwnEntry(route);
      });
  if (foreign) return RouteOperationResult::exists();
  const CommandResult replaced =
      runIP(LinuxRouting::routeArguments("replace", spec, "main"), kChangeLimit);
  if (replaced.status == 0) {
    if (block) ++wideRejectCount_;
    return RouteOperationResult::ok();
  }
  return LinuxRouting::deleteOutcome(replaced, false);
}

// `halves` holds indexes into `specs`, and the outcomes go into `results` at those same indexes;
// other entries of `results` are left for the caller to fill.
void LinuxRouteManager::installHalves(const std::vector<RouteSpec>& specs,
                                      const std::vector<std::size_t>& halves,
                                      std::vector<std::optional<RouteOperationResult>>& results) {
  const auto isBlock = [&](std::size_t index) {
    return specs[index].target.kind() == RouteSpec::Target::Kind::reject;
  };
  // The bypass goes up before the first block, in the same run: the
  // batch keeps the order of its lines.
  std::vector<BypassChange> bypass;
  const bool blocks = std::any_of(halves.begin(), halves.end(), isBlock);
  // Without a reading there is nothing to compare the bypass with, so it is left to the next
  // `syncOverlay`. With a block already counted it is taken to be in place.
  const bool bypassNeeded = blocks && wideRejectCount_ == 0 && snapshot_;
  if (bypassNeeded) bypass = bypassChanges(snapshot_, true);
  std::vector<Arguments> lines;
  for (const BypassChange& change : bypass) lines.push_back(change.arguments);
  for (std::size_t index : halves)
    lines.push_back(LinuxRouting::routeArguments("add", specs[index], "main"));
  // This needs `runInOrder`: `runBatch` runs lines unfit for its file after the rest, which could
  // put a block in before its bypass.
  const std::vector<RouteOperationResult> ran = runInOrder(lines);
  for (std::size_t line = 0; line < bypass.size(); ++line)
    logBypassFailure(bypass[line], ran[line]);
  bool blockRefused = false;
  for (std::size_t half = 0; half < halves.size(); ++half) {
    const std::size_t index = halves[half];
    // The bypass lines come first in `ran`, so they are skipped. With 3 bypass changes and halves
    // at spec indexes 0 and 4, `ran[3]` belongs to `results[0]` and `ran[4]` to `results[4]`.
    const RouteOperationResult& result = ran[bypass.size() + half];
    if (result.isOK()) {
      if (isBlock(index)) ++wideRejectCount_;
      results[index] = RouteOperationResult::ok();
    } else if (result.kind() == RouteOperationResult::Kind::exists) {
      results[index] = installTakenHalf(specs[index], isBlock(index));
    } else {
      results[index] = result;
      if (isBlock(index)) blockRefused = true;
    }
  }
  // One block that went in is enough to keep the bypass, hence the test of the count beside the
  // refusal.
  if (bypassNeeded && blockRefused && wideRejectCount_ == 0) {
    // No block went in: the bypass put up for it goes again. The reading
    // from before it went up does not show it, so the table is read again.
    if (std::optional<RouteSnapshot> snapshot = readSnapshot()) remember(*snapshot);
    syncBypass(snapshot_, false);
  }
}

RouteOperationResult LinuxRouteManager::installInOverlay(const RouteSpec& spec) {
  // A host route needs no throws: when the rule is missing too, the two go
  // through one run that stops at the rule's failure, as the route does
  // not go in without the rule.
  if (!overlayRuleKnown_ && spec.destination.prefixLength() == 32) {
    // An empty answer means that the combined run settled nothing final, so the steps below go
    // through rule and route one at a time.
    if (std::optional<RouteOperationResult> result = installWithOverlayRule(spec)) return *result;
  }
  // The rule comes first, because the overlay table is not consulted without it and the route
  // would have no effect.
  RouteOperationResult rule = ensureOverlayRule();
  if (!rule.isOK()) return rule;
  if (spec.destination.prefixLength() < 32) addThrowsFor(spec.destination);
  std::optional<std::string> device;
  if (spec.target.kind() == RouteSpec::Target::Kind::gateway)
    device = gatewayDevice(spec.target.gatewayAddress());
  const CommandResult result =
      runIP(LinuxRouting::routeArguments("replace", spec,
                                         std::to_string(LinuxRouting::overlayTable), device),
            kChangeLimit);
  if (result.status == 0) {
    // A running estimate that spares a listing after each change; the next `remember` or overlay
    // deletion sets it from the table itself.
    ++overlayCount_;
    return RouteOperationResult::ok();
  }
  return LinuxRouting::deleteOutcome(result, false);
}

// Three ways out: ok when both went in, a failure when the rule or the route was refused for good,
// and nullopt when the caller should go on step by step. `overlayRuleKnown_` tells that second
// pass whether the rule still has to be added.
std::optional<RouteOperationResult> LinuxRouteManager::installWithOverlayRule(
    const RouteSpec& spec) {
  std::optional<std::string> device;
  if (spec.target.kind() == RouteSpec::Target::Kind::gateway)
    device = gatewayDevice(spec.target.gatewayAddress());
  const Arguments& rule = LinuxRouting::overlayRuleArguments();
  const Arguments route = LinuxRouting::routeArguments(
      "replace", spec, std::to_string(LinuxRouting::overlayTable), device);
  if (!fitsBatchLine(rule) || !fitsBatchLine(route)) return std::nullopt;
  const std::optional<std::string> path = writeBatchFile({&rule, &route});
  if (!path) return std::nullopt;
  // Without -force the run stops at the first line that fails.
  const CommandResult result = runIP({"-4", "-batch", *path}, kChangeLimit);
  ::unlink(path->c_str());
  if (result.status == 0) {
    overlayRuleKnown_ = true;
    ++overlayCount_;
    return RouteOperationResult::ok();
  }
  const auto failures = LinuxRouting::batchFailures(result.combinedOutput());
  if (!failures) return std::nullopt;  // unreadable: the rule and route again, one by one
  if (auto ruleFailure = failures->find(1); ruleFailure != failures->end()) {
    // Dressed as a failed run with status 2, which `ip` uses for errors from the kernel, so that
    // the same text check and `deleteOutcome` serve batch lines and single runs alike.
    const CommandResult ruleResult{2, ruleFailure->second, {}};
    // An existing rule is the rule; the route then runs alone.
    if (outputHas(ruleResult, "File exists")) {
      overlayRuleKnown_ = true;
      return std::nullopt;
    }
    return LinuxRouting::deleteOutcome(ruleResult, false);
  }
  overlayRuleKnown_ = true;
  if (auto routeFailure = failures->find(2); routeFailure != failures->end())
    return LinuxRouting::deleteOutcome(CommandResult{2, routeFailure->second, {}}, false);
  // A failed run that names neither line: the caller runs the route alone, and the rule, now
  // known, is not added twice.
  return std::nullopt;
}

// Expects `lock_` held. A half is deleted from main and may end the bypass; any other destination
// is deleted from the overlay and may end the overlay rule.
RouteOperationResult LinuxRouteManager::remove(const RouteSpec& spec) {
  if (isHalf(spec.destination)) {
    RouteOperationResult result = LinuxRouting::deleteOutcome(
        runIP(LinuxRouting::routeDeleteArguments(spec, "main"), kChangeLimit), true);
    // A half that is not there counts as removed. Otherwise the count would stay up after the
    // kernel dropped the route by itself, and the bypass would stay with it.
    const bool gone = result.kind() == RouteOperationResult::Kind::ok ||
                      result.kind() == RouteOperationResult::Kind::notFound;
    if (gone && spec.target.kind() == RouteSpec::Target::Kind::reject) {
      wideRejectCount_ = std::max<std::int64_t>(0, wideRejectCount_ - 1);
      if (wideRejectCount_ == 0) {
        // The last block is gone, so the table is read again and the bypass is taken down from
        // what stands now. If that reading fails, the previous one is used.
        if (std::optional<RouteSnapshot> snapshot = readSnapshot()) remember(*snapshot);
        syncBypass(snapshot_, false);
      }
    }
    return result;
  }
  RouteOperationResult result = LinuxRouting::deleteOutcome(
      runIP(LinuxRouting::routeDeleteArguments(spec, std::to_string(LinuxRouting::overlayTable)),
            kChangeLimit),
      true);
  // A route the kernel already dropped (its device went away) is gone as
  // well: the overlay rule must not outlive the last route.
  if (result.isOK() || result.kind() == RouteOperationResult::Kind::notFound) {
    overlayCount_ = std::max<std::int64_t>(0, overlayCount_ - 1);
  }
  // Runs after a failed deletion too, because a command that ran out of time may still have taken
  // effect.
  recountOverlayAfterDeletion();
  return result;
}

// ---- batches ----

std::optional<std::vector<RouteOperationResult>> LinuxRouteManager::addBatch(
    const std::vector<RouteSpec>& specs) {
  std::lock_guard guard(lock_);
  // One slot for each spec, in the caller's order. The slots are filled from three sources: the
  // halves, a failed rule and the batch.
  std::vector<std::optional<RouteOperationResult>> results(specs.size());
  std::optional<RouteOperationResult> rule;
  if (std::any_of(specs.begin(), specs.end(),
                  [](const RouteSpec& spec) { return !isHalf(spec.destination); })) {
    // The rule is ensured once for the whole batch. With nothing but halves `rule` stays empty,
    // and the loop below does not look at it, as it skips halves first.
    rule = ensureOverlayRule();
  }
  // Remembers the device of each gateway, including the answer "none known", so 500 routes through
  // one gateway ask `gatewayDevice` once.
  std::map<IPv4Address, std::optional<std::string>> devices;
  std::vector<Arguments> lines;
  std::vector<std::size_t> positions;
  const std::string overlay = std::to_string(LinuxRouting::overlayTable);
  std::vector<std::size_t> halves;
  for (std::size_t index = 0; index < specs.size(); ++index)
    if (isHalf(specs[index].destination)) halves.push_back(index);
  if (!halves.empty()) installHalves(specs, halves, results);
  for (std::size_t index = 0; index < specs.size(); ++index) {
    const RouteSpec& spec = specs[index];
    if (isHalf(spec.destination)) continue;
    // Without the rule no overlay route would have any effect, so each of them gets the rule's
    // failure and none is put in.
    if (!rule->isOK()) {
      results[index] = *rule;
      continue;
    }
    if (spec.destination.prefixLength() < 32) addThrowsFor(spec.destination);
    std::optional<std::string> device;
    if (spec.target.kind() == RouteSpec::Target::Kind::gateway) {
      const IPv4Address gateway = spec.target.gatewayAddress();
      auto known = devices.find(gateway);
      if (known == devices.end()) known = devices.emplace(gateway, gatewayDevice(gateway)).first;
      device = known->second;
    }
    // `lines` and `positions` grow together: with specs 0 and 2 bound for the overlay and spec 1 a
    // half, `positions` is {0, 2}, and batch result 1 goes to spec 2.
    lines.push_back(LinuxRouting::routeArguments("replace", spec, overlay, device));
    positions.push_back(index);
  }
  const std::vector<RouteOperationResult> batch = runBatch(lines, false);
  for (std::size_t line = 0; line < batch.size() && line < positions.size(); ++line) {
    results[positions[line]] = batch[line];
    if (batch[line].isOK()) ++overlayCount_;
  }
  std::vector<RouteOperationResult> answer;
  answer.reserve(specs.size());
  // Callers pair answers with specs by position, so a slot nobody filled becomes a failure and
  // does not shorten the list.
  for (auto& result : results)
    answer.push_back(result ? std::move(*result)
                            : RouteOperationResult::failed(tr("маршрут не обработан")));
  return answer;
}

std::optional<std::vector<RouteOperationResult>> LinuxRouteManager::deleteBatch(
    const std::vector<RouteSpec>& specs) {
  std::lock_guard guard(lock_);
  std::vector<std::optional<RouteOperationResult>> results(specs.size());
  std::vector<Arguments> lines;
  std::vector<std::size_t> positions;
  const std::string overlay = std::to_string(LinuxRouting::overlayTable);
  // The tunnel's halves go before the block, so that no moment has them
  // without the block behind them.
  std::vector<std::size_t> blocks;
  for (std::size_t index = 0; index < specs.size(); ++index) {
    const RouteSpec& spec = specs[index];
    if (isHalf(spec.destination)) {
      if (spec.target.kind() == RouteSpec::Target::Kind::reject) {
        blocks.push_back(index);
      } else {
        // Removed right away inside the loop, while blocks are only noted. That is what puts each
        // tunnel half ahead of each block, whatever order the caller used.
        results[index] = remove(spec);
      }
      continue;
    }
    lines.push_back(LinuxRouting::routeDeleteArguments(spec, overlay));
    positions.push_back(index);
  }
  for (std::size_t index : blocks) results[index] = remove(specs[index]);
  const std::vector<RouteOperationResult> batch = runBatch(lines, true);
  for (std::size_t line = 0; line < batch.size() && line < positions.size(); ++line) {
    results[positions[line]] = batch[line];
    if (batch[line].isOK() || batch[line].kind() == RouteOperationResult::Kind::notFound) {
      overlayCount_ = std::max<std::int64_t>(0, overlayCount_ - 1);
    }
  }
  // One recount for the whole batch, in place of one listing per route. It is skipped when just
  // halves were deleted, as they do not live in the overlay.
  if (!positions.empty()) recountOverlayAfterDeletion();
  std::vector<RouteOperationResult> answer;
  answer.reserve(specs.size());
  for (auto& result : results)
    answer.push_back(result ? std::move(*result)
                            : RouteOperationResult::failed(tr("маршрут не обработан")));
  return answer;
}

// Pass true for `del` lines. Code that deletes treats notFound as success, so a missing route has
// to be told apart from a real failure.
RouteOperationResult LinuxRouteManager::runAlone(const Arguments& line, bool deletions) {
  return LinuxRouting::deleteOutcome(runIP(line, kChangeLimit), deletions);
}

// The lines must have passed `fitsBatchLine`, since the words are joined with plain spaces and no
// quoting. The caller owns the file and unlinks it after the run; on nullopt no file is left
// behind.
std::optional<std::string> LinuxRouteManager::writeBatchFile(
    const std::vector<const Arguments*>& lines) {
  std::string text;
  for (const Arguments* line : lines) {
    // `-4` stands on the command line of the batch run, so {"-4", "route", "del", "default"} is
    // written as "route del default". One line per command keeps file line n equal to `lines[n -
    // 1]`.
    for (std::size_t word = 1; word < line->size(); ++word) {  // without the leading "-4"
      if (word > 1) text += ' ';
      text += (*line)[word];
    }
    text += '\n';
  }
  const std::string path = batchDirectory_ + "/pelorin-routes-" + UUID::random().text() + ".batch";
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // The open also fails when the name is already taken, even by a symbolic link, because of
  // O_EXCL. Callers then run the lines without a file.
  if (!file) return std::nullopt;
  bool written = true;
  std::size_t done = 0;
  while (done < text.size()) {
    // `write` may take just part of the text, so the loop goes on from `done`. An interrupted call
    // is repeated and does not count as a failure.
    const ssize_t wrote = ::write(file.get(), text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Closed before the path is handed out, as some file systems report a write error only at this
  // point. A file cut short must not run: its last line could read as a different, shorter
  // command.
  if (file.close() != 0) written = false;
  if (!written) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

// Results match `lines` by index, but execution does not keep that order: lines unfit for the file
// run after it. Use it for independent changes and `runInOrder` where the order counts.
std::vector<RouteOperationResult> LinuxRouteManager::runBatch(const std::vector<Arguments>& lines,
                                                              bool deletions) {
  std::vector<RouteOperationResult> results;
  if (lines.empty()) return results;
  // A single line gains nothing from a file and runs directly.
  if (lines.size() == 1) {
    results.push_back(runAlone(lines.front(), deletions));
    return results;
  }
  // Starts from ok because the batch report names failures only. Lines the file did not settle are
  // overwritten by their own run at the end.
  results.assign(lines.size(), RouteOperationResult::ok());

  // The file holds the lines the batch reader takes word for word; any
  // other line runs on its own.
  std::vector<std::size_t> inFile;
  std::vector<const Arguments*> fileLines;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (!fitsBatchLine(lines[index])) continue;
    inFile.push_back(index);
    fileLines.push_back(&lines[index]);
  }

  std::vector<bool> handled(lines.size(), false);
  std::optional<std::string> path;
  if (inFile.size() >= 2) path = writeBatchFile(fileLines);
  if (path) {
    // Ten seconds plus one for each full twenty lines. The division is between integers, so 45
    // lines get 12 seconds and 19 lines get 10.
    const double limit = static_cast<double>(inFile.size() / 20) + 10;
    // `-force` carries on past a failing line, so one bad route does not cost the others; the
    // status is still non-zero and the output tells which lines failed.
    const CommandResult result = runIP({"-4", "-force", "-batch", *path}, limit);
    ::unlink(path->c_str());
    if (result.status == 0) {
      for (std::size_t index : inFile) handled[index] = true;
    } else if (auto failures = LinuxRouting::batchFailures(result.combinedOutput())) {
      for (std::size_t line = 0; line < inFile.size(); ++line) {
        handled[inFile[line]] = true;
        auto failure = failures->find(static_cast<std::int64_t>(line + 1));
        if (failure != failures->end()) {
          results[inFile[line]] =
              LinuxRouting::deleteOutcome(CommandResult{2, failure->second, {}}, deletions);
        }
      }
    }
  }
  for (std::size_t index = 0; index < lines.size(); ++index) {
    // Also reached when the file could not be written or its report could not be read. Running a
    // line twice does no harm here: a repeated `replace` gives the same route, and a repeated
    // `del` answers notFound.
    if (!handled[index]) results[index] = runAlone(lines[index], deletions);
  }
  return results;
}

// Keeps the order of `lines` on both ways, in one file or one by one. A failed line does not stop
// those after it.
std::vector<RouteOperationResult> LinuxRouteManager::runInOrder(
    const std::vector<Arguments>& lines) {
  // A line that cannot go into the file would run out of order, so then
  // every line runs alone.
  if (lines.size() >= 2 && std::all_of(lines.begin(), lines.end(), fitsBatchLine)) {
    std::vector<const Arguments*> fileLines;
    for (const Arguments& line : lines) fileLines.push_back(&line);
    if (std::optional<std::string> path = writeBatchFile(fileLines)) {
      const double limit = static_cast<double>(lines.size() / 20) + 10;
      const CommandResult result = runIP({"-4", "-force", "-batch", *path}, limit);
      ::unlink(path->c_str());
      std::optional<std::map<std::int64_t, std::string>> failures;
      if (result.status != 0) failures = LinuxRouting::batchFailures(result.combinedOutput());
      // Either everything went in or the report tells which lines did not; otherwise the outcome
      // is unknown and the lines are run one at a time below.
      if (result.status == 0 || failures) {
        std::vector<RouteOperationResult> results(lines.size(), RouteOperationResult::ok());
        if (failures) {
          for (const auto& [number, text] : *failures) {
            if (number >= 1 && static_cast<std::size_t>(number) <= lines.size())
              results[static_cast<std::size_t>(number - 1)] =
                  LinuxRouting::deleteOutcome(CommandResult{2, text, {}}, false);
          }
        }
        return results;
      }
      // A report that names no line: each line runs again alone, where
      // an `add` already done answers that it exists.
    }
  }
  std::vector<RouteOperationResult> results;
  results.reserve(lines.size());
  for (const Arguments& line : lines) results.push_back(runAlone(line, false));
  return results;
}

// ---- overlay, throws and bypass ----

RouteOperationResult LinuxRouteManager::ensureOverlayRule() {
  // The rule is added once and then trusted until a reading shows it missing, as `remember` resets
  // the flag from the kernel's rules.
  if (overlayRuleKnown_) return RouteOperationResult::ok();
  const CommandResult result = runIP(LinuxRouting::overlayRuleArguments(), kChangeLimit);
  if (result.status == 0 || outputHas(result, "File exists")) {
    overlayRuleKnown_ = true;
    return RouteOperationResult::ok();
  }
  return LinuxRouting::deleteOutcome(result, false);
}

void LinuxRouteManager::addThrowsFor(const IPv4Network& network) {
  // Without a reading it is unknown which narrower routes exist. The route still goes in, and the
  // next `syncOverlay` adds its throws.
  if (!snapshot_) return;
  const std::set<IPv4Network> needed = RouteSnapshot::throwsNeeded(
      std::vector<IPv4Network>{network}, snapshot_->routes, snapshot_->rules);
  const std::string overlay = std::to_string(LinuxRouting::overlayTable);
  for (const IPv4Network& throwNetwork : needed) {
    // Spares a program run for throws already in the table, which matters in a batch where many
    // networks need the same ones.
    if (knownThrows_.contains(throwNetwork)) continue;
    const std::string text = LinuxRouting::destinationText(throwNetwork);
    const CommandResult result =
        runIP({"-4", "route", "add", "throw", text, "table", overlay, "proto", protocolWord()},
              kChangeLimit);
    if (result.status == 0 || outputHas(result, "File exists")) {
      knownThrows_.insert(throwNetwork);
    } else {
      // A failed throw is logged and the route goes in regardless; the next `syncOverlay` tries
      // that throw again.
      log_("не удалось пропустить " + text + " мимо надстройки: " + result.combinedOutput());
    }
  }
}

// Brings the overlay's throws in line with the routes other programs have now, which can change
// without notice. With no overlay network left, the rule and any remaining throws go as well.
void LinuxRouteManager::syncOverlay(const RouteSnapshot& snapshot) {
  const std::vector<IPv4Network> networks = RouteSnapshot::overlayNetworks(snapshot.routes);
  const std::set<IPv4Network> present = RouteSnapshot::ownThrows(snapshot.routes);
  const std::string overlay = std::to_string(LinuxRouting::overlayTable);
  if (!networks.empty()) {
    const std::set<IPv4Network> wanted =
        RouteSnapshot::throwsNeeded(networks, snapshot.routes, snapshot.rules);
    for (const IPv4Network& network : wanted) {
      if (present.contains(network)) continue;
      const std::string text = LinuxRouting::destinationText(network);
      const CommandResult result = runIP(
          {"-4", "route", "replace", "throw", text, "table", overlay, "proto", protocolWord()},
          kChangeLimit);
      if (result.status == 0) {
        knownThrows_.insert(network);
      } else {
        log_("не удалось пропустить " + text + " мимо надстройки: " + result.combinedOutput());
      }
    }
    // A throw whose reason is gone would keep sending its network past the overlay. The result is
    // not checked: one that stays turns up in the next reading and is tried again.
    for (const IPv4Network& network : present) {
      if (wanted.contains(network)) continue;
      runIP({"-4", "route", "del", "throw", LinuxRouting::destinationText(network), "table",
             overlay, "proto", protocolWord()},
            kChangeLimit);
      knownThrows_.erase(network);
    }
  } else if (RouteSnapshot::hasOverlayRule(snapshot.rules) || !present.empty()) {
    removeOverlay();
  }
  // A block put in at once waits for its start to keep it (`keepExitBlock`).
  if (!exitBlockPending_) syncBypass(snapshot, RouteSnapshot::hasOwnRejectInMain(snapshot.routes));
}

// `lockdown` says whether reject halves are to have their bypass. Changes run one by one, in the
// order `bypassChanges` gives them.
void LinuxRouteManager::syncBypass(const std::optional<RouteSnapshot>& snapshot, bool lockdown) {
  for (const BypassChange& change : bypassChanges(snapshot, lockdown))
    logBypassFailure(change, runAlone(change.arguments, false));
}

// Compares and runs nothing, so `installHalves` can put the same commands into its own batch. A
// new device gets its routes before its rule, and a leaving one loses its rule before its routes.
// Moving from eth0 to wlan0 gives: delete eth0's rule, delete its routes, put in wlan0's routes,
// add its rule.
std::vector<LinuxRouteManager::BypassChange> LinuxRouteManager::bypassChanges(
    const std::optional<RouteSnapshot>& snapshot, bool lockdown) const {
  std::vector<BypassChange> changes;
  if (!snapshot) return changes;
  const auto wanted = RouteSnapshot::wantedScopedRoutes(isPhysical_, lockdown, snapshot->routes);
  const auto present = RouteSnapshot::installedScopedRoutes(snapshot->routes);
  std::set<std::string> wantedDevices;
  for (const ScopedRoute& route : wanted) wantedDevices.insert(route.device);
  const std::set<std::string> presentDevices = RouteSnapshot::bypassRuleDevices(snapshot->rules);
  // Both have to agree: a rule that was lost while its routes still stand is also a difference and
  // has to be put back.
  if (wanted == present && wantedDevices == presentDevices) return changes;

  const std::string bypass = std::to_string(LinuxRouting::bypassTable);
  const std::string priority = std::to_string(LinuxRouting::bypassRulePriority);
  for (const std::string& device : presentDevices) {
    if (!wantedDevices.contains(device))
      changes.push_back(
          {LinuxRouting::ruleDeleteArguments(LinuxRouting::bypassRulePriority, device), device,
           BypassChange::Kind::leaving});
  }
  std::vector<ScopedRoute> going;
  for (const ScopedRoute& route : present)
    if (!wanted.contains(route)) going.push_back(route);
  std::sort(going.begin(), going.end(), scopedRouteBefore);
  for (const ScopedRoute& route : going) {
    changes.push_back(
        {{"-4", "route", "del",
          route.destination.prefixLength() == 0 ? "default"
                                                : LinuxRouting::destinationText(route.destination),
          "dev", route.device, "table", bypass, "proto", protocolWord()},
         route.device,
         BypassChange::Kind::leaving});
  }
  std::vector<ScopedRoute> coming;
  for (const ScopedRoute& route : wanted)
    if (!present.contains(route)) coming.push_back(route);
  std::sort(coming.begin(), coming.end(), scopedRouteBefore);
  for (const ScopedRoute& route : coming) {
    changes.push_back({LinuxRouting::scopedRouteArguments("replace", route), route.device,
                       BypassChange::Kind::route});
  }
  for (const std::string& device : wantedDevices) {
    if (presentDevices.contains(device)) continue;
    // `oif` matches traffic of sockets bound to this device, so other traffic does not enter the
    // bypass table through this rule.
    changes.push_back({{"-4", "rule", "add", "pref", priority, "oif", device, "lookup", bypass,
                        "proto", protocolWord()},
                       device,
                       BypassChange::Kind::rule});
  }
  return changes;
}

void LinuxRouteManager::logBypassFailure(const BypassChange& change,
                                         const RouteOperationResult& result) {
  // A failed removal is silent, because the entry was to go anyway and the next comparison finds
  // it if it stays. A route goes in with `replace`, so anything but ok is logged, while a rule
  // that already exists is as good as added.
  switch (change.kind) {
    case BypassChange::Kind::leaving:
      return;
    case BypassChange::Kind::route:
      if (!result.isOK())
        log_("не удалось поставить обход для " + change.device + ": " + result.message());
      return;
    case BypassChange::Kind::rule:
      if (result.kind() == RouteOperationResult::Kind::failed)
        log_("не удалось поставить правило обхода для " + change.device + ": " + result.message());
      return;
  }
}

// Tries the sources from cheapest to least current: a reading no older than `freshness_`, a new
// listing of main, then the old reading. Nullopt means that no device can be named.
std::optional<std::string> LinuxRouteManager::gatewayDevice(IPv4Address gateway) {
  if (snapshot_ && (clock_() - snapshotAt_).count() <= freshness_)
    return RouteSnapshot::deviceForGateway(gateway, isPhysical_, snapshot_->routes);
  // The listing is used for this one answer and not stored, as it lacks the rules and the other
  // tables a snapshot needs.
  const auto main =
      listedRoutes(runIP({"-4", "-j", "-N", "-d", "route", "show", "table", "main"}, kReadLimit));
  if (main) return RouteSnapshot::deviceForGateway(gateway, isPhysical_, *main);
  if (snapshot_) return RouteSnapshot::deviceForGateway(gateway, isPhysical_, snapshot_->routes);
  return std::nullopt;
}

void LinuxRouteManager::recountOverlayAfterDeletion() {
  // The count alone can drift from the table: a deletion that timed out may
  // still have happened, and the kernel drops a route with its device before
  // anyone asks. So the table itself is read after every overlay deletion
  // and decides whether the rule stays.
  recountOverlay();
}

void LinuxRouteManager::recountOverlay() {
  const auto routes = listedRoutes(runIP({"-4", "-j", "-N", "-d", "route", "show", "table",
                                          std::to_string(LinuxRouting::overlayTable)},
                                         kReadLimit));
  // An unreadable listing is handled like an empty table. `ip` can also fail for a table that the
  // kernel has not created, which holds no routes.
  if (!routes) {
    removeOverlay();
    return;
  }
  // A route of another program keeps the rule as well, while throws do not: alone in the table
  // they merely pass each lookup on.
  const bool holdsRoutes = std::any_of(routes->begin(), routes->end(),
                                       [](const IPRouteEntry& r) { return r.type != kThrowType; });
  if (!holdsRoutes) {
    removeOverlay();
    return;
  }
  overlayCount_ = std::count_if(routes->begin(), routes->end(), [](const IPRouteEntry& route) {
    return isOwnEntry(route) && route.type != kThrowType;
  });
}

// Clears the cached state whether or not the commands succeeded. If the rule did survive, the next
// `ensureOverlayRule` is told "File exists" and accepts it.
void LinuxRouteManager::removeOverlay() {
  runIP(LinuxRouting::flushArguments(LinuxRouting::overlayTable), kChangeLimit);
  runIP(LinuxRouting::ruleDeleteArguments(LinuxRouting::overlayRulePriority), kChangeLimit);
  overlayRuleKnown_ = false;
  overlayCount_ = 0;
  knownThrows_.clear();
}

// ---- the previous run ----

std::vector<std::string> LinuxRouteManager::removePreviousRun(bool keepProtection) {
  std::lock_guard guard(lock_);
  // Keeping the blocks needs a reading of the kernel. When there is none, the full removal below
  // runs instead.
  if (keepProtection) {
    if (std::optional<std::vector<std::string>> lines = keepPreviousBlocks()) return *lines;
  }
  std::vector<std::string> lines;
  // Flushing by protocol leaves routes of other programs in the same tables alone.
  for (const std::string table : {"5200", "5201", "main"}) {
    const CommandResult result =
        runIP({"-4", "route", "flush", "table", table, "proto", protocolWord()}, kReadLimit);
    // A table that was not used since boot does not exist yet, which is no failure to clear it.
    if (result.status != 0 && !outputHas(result, "FIB table does not exist"))
      lines.push_back(tr("не удалось очистить таблицу %@: %@", table, result.shownOutput()));
  }
  for (std::string& line : removeOwnRules({})) lines.push_back(std::move(line));
  if (std::optional<std::string> failure = removeIPv6Block())
    lines.push_back(tr("не удалось снять блокировку IPv6: %@", *failure));
  const auto left = listedRoutes(runIP({"-4", "-j", "-N", "-d", "route", "show", "table",
                                        std::to_string(LinuxRouting::overlayTable)},
                                       kReadLimit));
  // What is left after the flush by protocol is reported and not removed, since it may belong to
  // another program.
  if (left && !left->empty()) {
    lines.push_back(
        tr("в таблице %@ остались чужие маршруты (%@): номер таблицы занят другой программой",
           std::to_string(LinuxRouting::overlayTable), std::to_string(left->size())));
  }
  resetState();
  return lines;
}

// Reduces what an earlier run left to its blocks: the tunnel's halves turn into blocks and other
// forwarding routes go. Nullopt means that the tables could not be read and nothing was changed,
// so the caller may still do the full removal.
std::optional<std::vector<std::string>> LinuxRouteManager::keepPreviousBlocks() {
  std::optional<RouteSnapshot> snapshot = readSnapshot();
  if (!snapshot) return std::nullopt;
  // `route` points into `snapshot->routes`, so the snapshot must stay alive and unchanged until
  // the function ends.
  struct Own {
    const IPRouteEntry* route;
    IPv4Network destination;
  };
  std::vector<Own> ownMain;
  std::vector<Own> ownOverlay;
  for (const IPRouteEntry& route : snapshot->routes) {
    if (!isOwnEntry(route)) continue;
    std::optional<IPv4Network> destination = RouteSnapshot::destinationNetwork(route.destination);
    if (!destination) continue;
    if (route.table == LinuxRouting::mainTable) ownMain.push_back({&route, *destination});
    if (route.table == LinuxRouting::overlayTable) ownOverlay.push_back({&route, *destination});
  }

  // Each half ends with the block at its own metric alone: the block goes
  // in first (where it is not there yet), then the tunnel's half and any
  // block at another metric go, so that the half is never left open.
  std::vector<std::string> lines;
  std::vector<IPv4Network> mainBlocks;
  // With a tunnel's half at metric 0 and a blackhole at some other metric, the block goes in first
  // and both old entries are deleted after it. With a block at its own metric already there,
  // nothing is added. A half without any own entry is left alone.
  for (const IPv4Network& half : {IPv4Network::lowerHalf, IPv4Network::upperHalf}) {
    const IPRouteEntry* tunnel = nullptr;
    bool blockInPlace = false;
    std::vector<const IPRouteEntry*> going;
    std::vector<const IPRouteEntry*> otherBlocks;
    for (const Own& own : ownMain) {
      if (own.destination != half) continue;
      if (!own.route->isReject()) {
        if (!tunnel) tunnel = own.route;
        going.push_back(own.route);
      } else if (own.route->metric == LinuxRouting::blockMetric && !blockInPlace) {
        blockInPlace = true;
      } else {
        otherBlocks.push_back(own.route);
      }
    }
    // A block is added only where the earlier run had something on this half, so no new block
    // appears where there was none.
    if (!blockInPlace && (tunnel || !otherBlocks.empty())) {
      const RouteSpec block{half, RouteSpec::Target::reject()};
      const CommandResult result =
          runIP(LinuxRouting::routeArguments("replace", block, "main"), kChangeLimit);
      if (result.status == 0) {
        blockInPlace = true;
      } else {
        log_("не удалось заменить " + LinuxRouting::destinationText(half) +
             " блокировкой: " + plainResultText(LinuxRouting::deleteOutcome(result, false)));
      }
    }
    // Blocks at another metric go only once the proper one stands; if it was refused, they are
    // what still closes the half.
    if (blockInPlace) going.insert(going.end(), otherBlocks.begin(), otherBlocks.end());
    for (const IPRouteEntry* route : going) runIP(ownDeleteArguments(*route, half), kChangeLimit);
    if (blockInPlace && tunnel) {
      lines.push_back(tr("выход %@ был через %@: заменён блокировкой до перезапуска",
                         LinuxRouting::destinationText(half),
                         deviceOfEntry(*tunnel).value_or(tr("туннель"))));
    }
    // A half kept shut just by a block at another metric also counts as blocked, so its bypass has
    // to stay.
    if (blockInPlace || !otherBlocks.empty()) mainBlocks.push_back(half);
  }
  // Other own entries in main: rejects stay as blocks, and the rest forwarded traffic for the
  // earlier run and go.
  for (const Own& own : ownMain) {
    if (isHalf(own.destination)) continue;
    if (own.route->isReject()) {
      mainBlocks.push_back(own.destination);
      continue;
    }
    runIP(ownDeleteArguments(*own.route, own.destination), kChangeLimit);
  }

  std::vector<IPv4Network> profileBlocks;
  const std::string overlay = std::to_string(LinuxRouting::overlayTable);
  for (const Own& own : ownOverlay) {
    if (own.route->isReject()) {
      profileBlocks.push_back(own.destination);
      continue;
    }
    // Throws are passed over here. They stay while the table keeps blocks, and otherwise go with
    // the flush below.
    if (own.route->type == kThrowType) continue;
    runIP({"-4", "route", "del", LinuxRouting::destinationText(own.destination), "table", overlay,
           "proto", protocolWord()},
          kChangeLimit);
  }

  // Priorities of the rules that must outlive this clean-up. A kept overlay block works only while
  // the overlay rule leads to it, and kept blocks in main need the bypass rules beside them. A
  // table without such a need is flushed and its rules go.
  std::set<std::int64_t> keep;
  if (!profileBlocks.empty()) {
    keep.insert(LinuxRouting::overlayRulePriority);
  } else {
    runIP(LinuxRouting::flushArguments(LinuxRouting::overlayTable), kReadLimit);
  }
  if (!mainBlocks.empty()) {
    keep.insert(LinuxRouting::bypassRulePriority);
  } else {
    runIP(LinuxRouting::flushArguments(LinuxRouting::bypassTable), kReadLimit);
  }
  for (std::string& line : removeOwnRules(keep)) lines.push_back(std::move(line));

  if (!mainBlocks.empty() || !profileBlocks.empty()) {
    std::vector<std::string> parts;
    if (!mainBlocks.empty()) parts.push_back(tr("выход (%@)", sortedNetworks(mainBlocks)));
    if (!profileBlocks.empty()) parts.push_back(tr("профили (%@)", sortedNetworks(profileBlocks)));
    lines.push_back(tr("блокировки прошлого запуска остаются до первой сверки движка: %@",
                       joinText(parts, ", ")));
  }
  // The counters and the snapshot describe the tables before these changes, so the next reading
  // starts afresh.
  resetState();
  return lines;
}

// Removes rules by the program's protocol number, except at the priorities in `keep`. An
// unreadable listing removes nothing and gives no lines.
std::vector<std::string> LinuxRouteManager::removeOwnRules(const std::set<std::int64_t>& keep) {
  std::vector<std::string> lines;
  const CommandResult listing = runIP(LinuxRouting::ruleListArguments(), kReadLimit);
  if (listing.status != 0) return lines;
  const auto rules = IPRuleEntry::parseList(listing.output);
  if (!rules) return lines;
  for (const IPRuleEntry& rule : *rules) {
    if (rule.proto != LinuxRouting::routeProtocol || keep.contains(rule.priority)) continue;
    const Arguments arguments =
        LinuxRouting::ruleDeleteArguments(rule.priority, rule.outputInterface);
    bool removedOne = false;
    // `ip rule del` takes one matching rule at a time, so repeats need further runs. With two
    // identical rules, runs 0 and 1 succeed and run 2 fails, which is the normal way out; the
    // limit of four keeps the loop finite.
    for (int run = 0; run < 4; ++run) {
      if (runIP(arguments, kChangeLimit).status != 0) break;
      removedOne = true;
    }
    if (removedOne) lines.push_back(tr("снято правило %@", std::to_string(rule.priority)));
  }
  return lines;
}

// Removes what an earlier run left and `keep` does not ask for. It does nothing unless protection
// is marked as kept, and the mark stays after a failure so that the next call tries again.
std::vector<std::string> LinuxRouteManager::removeLeftovers(const std::vector<RouteSpec>& keep) {
  std::lock_guard guard(lock_);
  if (!protectionKept_) return {};
  std::optional<RouteSnapshot> snapshot = readSnapshot();
  if (!snapshot) return settleFailed(tr("ip не отдал таблицы маршрутов"));

  std::vector<std::string> lines;
  std::optional<std::string> reason;
  for (const IPRouteEntry& route : snapshot->routes) {
    if (!isOwnEntry(route) || route.type == kThrowType) continue;
    if (route.table != LinuxRouting::mainTable && route.table != LinuxRouting::overlayTable)
      continue;
    std::optional<IPv4Network> destination = RouteSnapshot::destinationNetwork(route.destination);
    if (!destination) continue;
    // A route survives when destination and target both match. A leftover block on a half that is
    // now wanted through a tunnel therefore goes.
    const bool kept = std::any_of(keep.begin(), keep.end(), [&](const RouteSpec& spec) {
      return spec.destination == *destination && entryMatchesSpec(route, spec);
    });
    if (kept) continue;
    const std::string text = LinuxRouting::destinationText(*destination);
    const CommandResult result = runIP(ownDeleteArguments(route, *destination), kChangeLimit);
    // A route that vanished since the reading counts as removed. After a real failure the loop
    // goes on with the others, and `reason` holds the last one.
    if (result.status != 0 && !outputHas(result, "No such process")) {
      reason = tr("не удалось снять %@: %@", text, result.shownOutput());
    } else {
      lines.push_back(tr("снят маршрут прошлого запуска %@ (%@)", text,
                         route.isReject() ? rejectWord(route.type) : tr("маршрут")));
    }
  }
  // IPv6's halves stand only while an exit starts: with the exit's block
  // kept they stay for that start to take out.
  const bool blockKept = std::any_of(keep.begin(), keep.end(), [](const RouteSpec& spec) {
    return isHalf(spec.destination) && spec.target.kind() == RouteSpec::Target::Kind::reject;
  });
  if (!blockKept) {
    if (std::optional<std::string> failure = removeIPv6Block())
      reason = tr("не удалось снять блокировку IPv6: %@", *failure);
  }
  // Read again after the deletions, so that counters, throws and bypass follow what is left. This
  // happens even when something failed.
  if (std::optional<RouteSnapshot> after = readSnapshot()) {
    remember(*after);
    syncOverlay(*after);
  }
  if (reason) {
    // The routes that did go are still reported; `settleFailed` adds a line only when it gives up.
    for (std::string& line : settleFailed(*reason)) lines.push_back(std::move(line));
    return lines;
  }
  protectionKept_ = false;
  settleAttempts_ = 0;
  return lines;
}

// Counts attempts across calls. With a limit of 3, the first two failures are logged and return
// nothing, and the third clears the flag and returns its message, so later calls of
// `removeLeftovers` stop trying.
std::vector<std::string> LinuxRouteManager::settleFailed(const std::string& reason) {
  ++settleAttempts_;
  if (settleAttempts_ >= kSettleAttemptLimit) {
    protectionKept_ = false;
    settleAttempts_ = 0;
    std::string line =
        tr("защиту прошлого запуска снять не удалось (%@); она остаётся до перезапуска службы или "
           "`pelorin-daemon --cleanup`",
           reason);
    log_(line);
    return {line};
  }
  log_(reason + ": сверка с защитой прошлого запуска повторится (попытка " +
       std::to_string(settleAttempts_) + " из " + std::to_string(kSettleAttemptLimit) + ")");
  return {};
}

// Reads without changing anything, and does not pass the reading to `remember`, so the counters
// stay as they were. No lines can mean no blocks or a failed reading.
std::vector<std::string> LinuxRouteManager::describeKeptBlocks() {
  std::lock_guard guard(lock_);
  std::optional<RouteSnapshot> snapshot = readSnapshot();
  if (!snapshot) return {};
  std::vector<IPv4Network> exit;
  std::vector<IPv4Network> profiles;
  for (const IPRouteEntry& route : snapshot->routes) {
    if (!isOwnEntry(route) || !route.isReject()) continue;
    std::optional<IPv4Network> destination = RouteSnapshot::destinationNetwork(route.destination);
    if (!destination) continue;
    if (route.table == LinuxRouting::mainTable) exit.push_back(*destination);
    if (route.table == LinuxRouting::overlayTable) profiles.push_back(*destination);
  }
  std::vector<std::string> lines;
  if (!exit.empty()) {
    lines.push_back(tr("блокировка выхода (unreachable %@): без туннеля трафик не уходит мимо VPN",
                       sortedNetworks(exit)));
  }
  if (!profiles.empty())
    lines.push_back(tr("блокировки адресов профилей (%@)", sortedNetworks(profiles)));
  return lines;
}

// Forgets what was known about the kernel's tables. `protectionKept_`, `settleAttempts_` and
// `exitBlockPending_` are left alone, as they describe what is still to be done. Until the next
// reading `bypassChanges` plans nothing.
void LinuxRouteManager::resetState() {
  snapshot_.reset();
  overlayRuleKnown_ = false;
  overlayCount_ = 0;
  wideRejectCount_ = 0;
  knownThrows_.clear();
}

}  // namespace pelorin
