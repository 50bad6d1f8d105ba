/*
 * Runs resolvectl, turns its text into per-link servers, domains and flags, and keeps the last
 * status reading so that later questions need no new run. Readings go through read and
 * parseStatus; changes go through writeSideBySide, which takes the kept reading out, runs the
 * commands, and puts an adjusted reading back when noteWritten can work out the result. lock_
 * guards the state the threads share and is released before resolvectl is run or waited for.
 * writes_ counts batches of writes, and readings started early are compared with it before they
 * are used. A run ending with status -2 starts a back-off in which new reads and writes are
 * refused at once.
 */
#include "platform-linux/resolved/resolved_client.h"

#include <thread>
#include <utility>

#include "core/base/text_trimming.h"
#include "core/text/l10n.h"
#include "core/tooloutput/tool_text.h"
#include "platform-linux/network/ip_json.h"

namespace pelorin {

namespace {

// The result serves as log text and as part of the key in lastFailures_, so failures are
// remembered per command text.
std::string joinedArguments(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& argument : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += argument;
  }
  return joined;
}

}  // namespace

ResolvedServer ResolvedServer::fromText(std::string text) {
  ResolvedServer server{std::move(text), false};
  const auto pieces = ToolText::splitKeepingEmpty(server.text, '.');
  if (pieces.size() != 4) return server;
  for (std::string_view piece : pieces) {
    if (piece.empty() || piece.size() > 3) return server;
    for (char c : piece) {
      if (c < '0' || c > '9') return server;
    }
  }
  server.isPlainIPv4 = true;
  return server;
}

std::optional<ResolvedLinkLine> ResolvedLinkLine::parse(std::string_view line) {
  if (!line.starts_with("Link ")) return std::nullopt;
  // The name may hold "(" and ")" (Linux takes any byte but "/", ":", NUL
  // and white space): it runs from the first "(" to the ")" just before the
  // first colon after it, which no name holds.
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t colon = line.find(':', open);
  // A colon at least two past "(" leaves room for the ")" and keeps the unsigned length of the
  // name from wrapping below zero.
  if (colon == std::string_view::npos || colon < open + 2 || line[colon - 1] != ')')
    return std::nullopt;
  const std::string_view indexText = trimText(line.substr(5, open - 5), Trim::whitespace);
  const auto index = IPJSON::parseInteger(indexText);
  if (!index) return std::nullopt;
  return ResolvedLinkLine{*index, std::string(line.substr(open + 1, colon - open - 2)),
                          std::string(trimText(line.substr(colon + 1), Trim::whitespace))};
}

std::optional<ResolvedLinkLine> ResolvedLinkLine::parseHeader(std::string_view line) {
  // The section's line ends with the name's ")", the reading's colon left out.
  if (!line.ends_with(')')) return std::nullopt;
  auto header = parse(std::string(line) + ":");
  // A line like "Link 2 (eth0): x (y)" ends in ")" too, but its first colon leaves a rest, so it
  // is not taken for a header.
  if (!header || !header->rest.empty()) return std::nullopt;
  return header;
}

// True when at least one domain is marked "~" and none takes every name: {"~corp", "home"} gives
// true, while {"home"}, {"~corp", "~."} and an empty list give false.
bool ResolvedSnapshot::routesOnly(const std::vector<std::string>& domains) {
  bool routing = false;
  for (const auto& domain : domains) {
    if (domain == "~." || domain == ".") return false;  // the link takes any name
    if (domain.rfind("~", 0) == 0) routing = true;
  }
  return routing;
}

// The flag a link has when nobody set one: with a DNS scope, no domains give true and {"~corp"}
// gives false; without a scope it is false.
bool ResolvedSnapshot::derivedDefaultRoute(bool dnsScope, const std::vector<std::string>& domains) {
  return dnsScope && !routesOnly(domains);
}

// An unknown link and a link without servers both give an empty list.
std::vector<std::string> ResolvedSnapshot::serverTexts(const std::string& link) const {
  std::vector<std::string> texts;
  if (const auto found = dns.find(link); found != dns.end()) {
    for (const auto& server : found->second) texts.push_back(server.text);
  }
  return texts;
}

ResolvedClient::ResolvedClient(std::shared_ptr<CommandRunning> commands, LinuxTools tools, Log log,
                               SteadyTimeSource clock, Pause pause)
    : commands_(std::move(commands)),
      tools_(std::move(tools)),
      log_(std::move(log)),
      clock_(std::move(clock)),
      pause_(std::move(pause)) {}

void ResolvedClient::sleepFor(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::vector<ResolvedLinkLine> ResolvedClient::parseLinkLines(std::string_view text) {
  std::vector<std::string> collected;
  for (std::string_view line : ToolText::split(text, '\n')) {
    if (line.front() == ' ' || line.front() == '\t') {
      if (!collected.empty() && collected.back().rfind("Link ", 0) == 0) {
        collected.back() += ' ';
        collected.back() += trimText(line, Trim::whitespace);
      } else if (!collected.empty()) {
        // A continuation of another section: dropped with its line.
      }
      continue;
    }
    collected.emplace_back(line);
  }
  std::vector<ResolvedLinkLine> lines;
  for (const auto& line : collected) {
    if (auto parsed = ResolvedLinkLine::parse(line)) lines.push_back(std::move(*parsed));
  }
  return lines;
}

// A link without values is present with an empty list. If a name comes twice, the later line wins.
std::map<std::string, std::vector<std::string>> ResolvedClient::parseLinkWords(
    std::string_view text) {
  std::map<std::string, std::vector<std::string>> words;
  for (const auto& line : parseLinkLines(text)) {
    std::vector<std::string> list;
    for (std::string_view word : ToolText::split(line.rest, ' ')) list.emplace_back(word);
    words[line.name] = std::move(list);
  }
  return words;
}

bool ResolvedClient::backingOff() {
  std::lock_guard hold(lock_);
  return unresponsiveUntil_ && clock_() < *unresponsiveUntil_;
}

void ResolvedClient::enterBackOff() {
  {
    std::lock_guard hold(lock_);
    unresponsiveUntil_ = clock_() + kBackOff;
  }
  // Logged after the lock is released, since lock_ is not recursive and a log callback that called
  // this client would otherwise deadlock.
  log_("resolvectl не ответил вовремя, " + std::to_string(kBackOff.count()) +
       " с вызовы не делаются");
}

// Logs a message only when it differs from the last one under the same key, so a failure repeated
// on every poll gives one line. noteSuccess erases the key, and the same failure after a success
// is logged again.
void ResolvedClient::noteFailure(const std::string& key, const std::string& message) {
  bool repeated = false;
  {
    std::lock_guard hold(lock_);
    const auto found = lastFailures_.find(key);
    repeated = found != lastFailures_.end() && found->second == message;
    lastFailures_[key] = message;
  }
  if (!repeated) log_(message);
}

void ResolvedClient::noteSuccess(const std::string& key) {
  std::lock_guard hold(lock_);
  lastFailures_.erase(key);
}

// None means either that a back-off is running, in which case nothing is run or logged, or that
// the run failed.
std::optional<std::string> ResolvedClient::read(const std::string& subcommand) {
  if (backingOff()) return std::nullopt;
  const CommandResult result =
      commands_->run(tools_.resolvectl, {"--no-pager", subcommand}, kReadTimeLimit);
  if (result.status == 0) {
    noteSuccess("read " + subcommand);
    return result.output;
  }
  if (result.status == -2) enterBackOff();
  noteFailure("read " + subcommand, "resolvectl " + subcommand + ": " + result.combinedOutput());
  return std::nullopt;
}

// Answers from the kept reading, else from one started by readAhead, else from a new run.
std::optional<ResolvedSnapshot> ResolvedClient::snapshot() {
  std::future<std::optional<std::string>> ahead;
  std::uint64_t aheadWrites = 0;
  {
    std::lock_guard hold(lock_);
    if (cached_) return cached_;
    if (ahead_.valid()) {
      // Moving the future out under the lock leaves ahead_ invalid, so just one caller waits for
      // it and readAhead may start another.
      ahead = std::move(ahead_);
      aheadWrites = aheadWrites_;
    }
  }
  std::optional<std::string> status;
  bool taken = false;
  if (ahead.valid()) {
    // Waited for without the lock, because the task takes lock_ itself in read.
    status = ahead.get();
    std::lock_guard hold(lock_);
    // A write since the start makes the early reading stale, and status is read again. With no
    // write even a failed early reading is accepted, so a failure is not followed at once by a
    // second run.
    taken = writes_ == aheadWrites;
  }
  if (!taken) status = read("status");
  if (!status) return std::nullopt;
  ResolvedSnapshot fresh = parseStatus(*status);
  std::lock_guard hold(lock_);
  cached_ = fresh;
  // The noted flags belong to the reading they were written over; with a new one, noteWritten
  // starts again from what resolved reports.
  flagsWritten_.clear();
  return fresh;
}

// Passes over the kept reading and asks resolvectl, for callers that must see what is really set.
// The result is returned even when a write came in between; it is just not kept then.
std::optional<ResolvedSnapshot> ResolvedClient::readBack() {
  std::uint64_t writes = 0;
  {
    std::lock_guard hold(lock_);
    writes = writes_;
  }
  const std::optional<std::string> status = read("status");
  if (!status) return std::nullopt;
  ResolvedSnapshot fresh = parseStatus(*status);
  std::lock_guard hold(lock_);
  if (writes_ == writes) {  // a write meanwhile makes it no reading to keep
    cached_ = fresh;
    flagsWritten_.clear();
  }
  return fresh;
}

ResolvedSnapshot ResolvedClient::parseStatus(std::string_view text) {
  ResolvedSnapshot snapshot;
  // A row's label: words of letters (and ".", "-") before ": "; a value
  // never has one (an IPv6 server holds digits before its colons).
  auto labelOf = [](std::string_view line, std::string_view& values) -> std::string_view {
    const std::string_view trimmed = trimText(line, Trim::whitespace);
    // A label's colon is followed by a space or ends the line, the latter when the row has no
    // values on it. "2001:db8::1" has neither and so counts as a value.
    std::size_t colon = trimmed.find(": ");
    if (colon == std::string_view::npos && !trimmed.empty() && trimmed.back() == ':')
      colon = trimmed.size() - 1;
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view label = trimmed.substr(0, colon);
    // An address ending in "::" gets this far, but its would-be label holds a digit or a colon and
    // is refused.
    for (char c : label) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && c != ' ' && c != '.' && c != '-') return {};
    }
    values = trimText(trimmed.substr(colon + 1), Trim::whitespace);
    return label;
  };
  std::optional<std::string> link;  // none in the "Global" section
  std::string label;
  auto addWords = [&](std::string_view values) {
    if (!link) return;
    for (std::string_view word : ToolText::split(values, ' ')) {
      if (word.empty()) continue;
      if (label == "DNS Servers") {
        snapshot.dns[*link].push_back(ResolvedServer::fromText(std::string(word)));
      } else if (label == "DNS Domain") {
        snapshot.domains[*link].emplace_back(word);
      } else if (label == "Protocols") {
        // A link whose row names neither form gets no entry, which noteWritten reads as "resolved
        // reports none".
        if (word == "+DefaultRoute") snapshot.defaultRoute[*link] = true;
        if (word == "-DefaultRoute") snapshot.defaultRoute[*link] = false;
      } else if (label == "Current Scopes") {
        // One "DNS" among the words is enough: for "DNS LLMNR/IPv4" the second word must not turn
        // the flag back to false.
        snapshot.dnsScope[*link] = snapshot.dnsScope[*link] || word == "DNS";
      }
    }
  };
  for (std::string_view line : ToolText::split(text, '\n')) {
    if (trimText(line, Trim::whitespace).empty()) continue;
    if (line.front() != ' ' && line.front() != '\t') {
      if (auto header = ResolvedLinkLine::parseHeader(line)) {
        link = header->name;
        // Indexing creates empty entries, so a link without servers or domains still appears in
        // the snapshot.
        snapshot.dns[*link];
        snapshot.domains[*link];
        label.clear();
        continue;
      }
      if (trimText(line, Trim::whitespace) == "Global") {
        link.reset();
        label.clear();
        continue;
      }
    }
    // Unindented lines that are no section start also come here, because a section's widest label,
    // such as "resolv.conf mode:", stands at the margin.
    std::string_view values;
    const std::string_view rowLabel = labelOf(line, values);
    if (!rowLabel.empty()) {
      // Set before addWords, which picks the target by the current label.
      label = std::string(rowLabel);
      addWords(values);
    } else {
      addWords(trimText(line, Trim::whitespace));  // the row's values go on
    }
  }
  return snapshot;
}

// Does nothing during a pass, so that the whole pass works from one reading.
void ResolvedClient::dropSnapshot() {
  std::lock_guard hold(lock_);
  if (held_) return;
  cached_.reset();
  flagsWritten_.clear();
}
// Passes nest by count: the first start drops the older reading, and the last end drops all that
// was read for the pass. An end without a start is ignored.
void ResolvedClient::holdForPass(bool held) {
  // Declared before the lock so that it is destroyed after the unlock. Destroying a std::async
  // future waits for its task, and that task needs lock_; the other order could deadlock.
  std::future<std::optional<std::string>> unused;
  std::lock_guard hold(lock_);
  if (held) {
    if (held_++ == 0) cached_.reset();
  } else if (held_ > 0 && --held_ == 0) {
    cached_.reset();
    flagsWritten_.clear();
    unused = std::move(ahead_);  // a reading the pass never took
    forPass_.reset();
  }
}

// Leaves the kept reading alone and stores the new one with the write count from before the run,
// so usePassReading can notice a write that started meanwhile. It may run before the pass starts,
// since holdForPass clears forPass_ only at the end.
void ResolvedClient::readForPass() {
  std::uint64_t writes = 0;
  {
    std::lock_guard hold(lock_);
    writes = writes_;
  }
  const std::optional<std::string> status = read("status");
  if (!status) return;
  ResolvedSnapshot fresh = parseStatus(*status);
  std::lock_guard hold(lock_);
  forPass_.emplace(std::move(fresh), writes);
}

void ResolvedClient::usePassReading() {
  std::lock_guard hold(lock_);
  // Taken out whether or not it fits, so a reading is offered at most once.
  std::optional<std::pair<ResolvedSnapshot, std::uint64_t>> reading = std::exchange(forPass_, {});
  if (held_ == 0 || cached_ || !reading || reading->second != writes_) return;
  cached_ = std::move(reading->first);
  flagsWritten_.clear();
}

void ResolvedClient::flushCaches() {
  {
    std::lock_guard hold(lock_);
    if (flushesHeld_ > 0) {
      flushOwed_ = true;
      return;
    }
  }
  // Called after the lock is released, as write takes lock_ itself.
  write({"flush-caches"});
}

// Gathers flushes: with two holds and three calls of flushCaches, the first release runs nothing
// and the second runs one flush.
void ResolvedClient::holdFlushes(bool held) {
  {
    std::lock_guard hold(lock_);
    if (held) {
      ++flushesHeld_;
      return;
    }
    // The order of the tests matters: the count drops only if it is above zero, and the owed flush
    // is cleared only by the last release.
    if (flushesHeld_ == 0 || --flushesHeld_ > 0 || !std::exchange(flushOwed_, false)) return;
  }
  write({"flush-caches"});
}

void ResolvedClient::readAhead() {
  std::lock_guard hold(lock_);
  // Because ahead_ must be invalid here, the assignment below never replaces a running task, which
  // would wait for it while holding the lock it needs.
  if (held_ == 0 || cached_ || ahead_.valid()) return;
  aheadWrites_ = writes_;
  ahead_ = std::async(std::launch::async, [this] { return read("status"); });
}

// Applies successful writes to the snapshot instead of reading again. False means the result
// cannot be known; the snapshot may then be half changed and must be thrown away.
bool ResolvedClient::noteWritten(ResolvedSnapshot& snapshot, std::set<std::string>& flagsWritten,
                                 const std::vector<std::vector<std::string>>& writes) {
  // Writes started side by side all land: a flag written among them holds
  // whatever the others set, so the flags come first.
  for (const auto& arguments : writes) {
    if (arguments.size() != 3 || arguments[0] != "default-route") continue;
    if (!snapshot.knows(arguments[1]) || (arguments[2] != "yes" && arguments[2] != "no"))
      return false;
    snapshot.defaultRoute[arguments[1]] = arguments[2] == "yes";
    flagsWritten.insert(arguments[1]);
  }
  for (const auto& arguments : writes) {
    if (arguments.size() == 1 && arguments[0] == "flush-caches") continue;
    if (arguments.size() < 2) return false;
    const std::string& verb = arguments[0];
    const std::string& link = arguments[1];
    if (verb == "default-route") continue;
    if (!snapshot.knows(link) || (verb != "dns" && verb != "domain")) return false;
    std::vector<std::string> values(arguments.begin() + 2, arguments.end());
    // A single empty argument is how setLinkValues spells an empty list.
    if (values == std::vector<std::string>{""}) values.clear();
    const auto scope = snapshot.dnsScope.find(link);
    // Three states: a scope, no scope, or none when it cannot be told.
    std::optional<bool> hasScope;
    if (scope != snapshot.dnsScope.end()) hasScope = scope->second;
    if (verb == "dns") {
      // Servers give a scope only on a link with a routable address: known
      // when it had servers before, or when the list is emptied.
      if (values.empty())
        hasScope = false;
      else if (snapshot.dns[link].empty())
        hasScope.reset();
      std::vector<ResolvedServer> servers;
      for (auto& value : values) servers.push_back(ResolvedServer::fromText(std::move(value)));
      snapshot.dns[link] = std::move(servers);
    } else {
      snapshot.domains[link] = std::move(values);
    }
    if (hasScope)
      snapshot.dnsScope[link] = *hasScope;
    else
      snapshot.dnsScope.erase(link);
    if (flagsWritten.count(link)) continue;
    // A flag nobody set follows the servers and domains; one set stays. The
    // reading cannot tell which the link has, so it holds only when both
    // give the same.
    const auto flag = snapshot.defaultRoute.find(link);
    if (flag == snapshot.defaultRoute.end()) continue;  // resolved reports none
    // With the scope unknown, just one case is certain: flag false and routing domains only, since
    // the derived flag is then false with or without a scope.
    if (!hasScope &&
        !(flag->second == false && ResolvedSnapshot::routesOnly(snapshot.domains[link])))
      return false;
    // With a scope and a flag of true, changing the domains from none to {"~corp"} derives false.
    // Either the flag changed or somebody had set it, so the snapshot is given up.
    if (hasScope &&
        ResolvedSnapshot::derivedDefaultRoute(*hasScope, snapshot.domains[link]) != flag->second)
      return false;
  }
  return true;
}

// Takes the result of a first run already made and returns none on success, else a text for the
// user.
std::optional<std::string> ResolvedClient::settleWrite(const std::vector<std::string>& arguments,
                                                       CommandResult result, bool& succeeded) {
  succeeded = false;
  const std::string joined = joinedArguments(arguments);
  for (int attempt = 0;; ++attempt) {
    if (result.status == 0) {
      noteSuccess("write " + joined);
      succeeded = true;
      return std::nullopt;
    }
    if (result.status == -2) {
      enterBackOff();
      return tr("systemd-resolved не отвечает");
    }
    const std::string output = result.combinedOutput();
    // Two retries at most, so a command runs up to three times. A time-out is not retried; it
    // starts the back-off.
    if (output.find("not known") != std::string::npos && attempt < 2) {
      pause_(kRetryPause);
      result = commands_->run(tools_.resolvectl, arguments, kWriteTimeLimit);
      continue;
    }
    noteFailure("write " + joined, "resolvectl " + joined + ": " + output);
    if (!output.empty()) return output;
    return tr("код %@", std::to_string(result.status));
  }
}

std::optional<std::string> ResolvedClient::write(const std::vector<std::string>& arguments) {
  return writeSideBySide({arguments}).front();
}

// Each error stands at the index of its write, none where it succeeded. During a back-off nothing
// runs, and the kept reading stays as it was.
std::vector<std::optional<std::string>> ResolvedClient::writeSideBySide(
    const std::vector<std::vector<std::string>>& writes) {
  std::vector<std::optional<std::string>> errors(writes.size());
  if (writes.empty()) return errors;
  if (backingOff()) {
    for (auto& error : errors) error = tr("systemd-resolved не отвечает");
    return errors;
  }
  // The snapshot taken before stays only when successful runs change
  // exactly what it can tell (a link's servers, domains or flag): then the
  // next reading needs no resolvectl.
  // Another write meanwhile leaves it dropped.
  std::optional<ResolvedSnapshot> kept;
  std::set<std::string> flagsWritten;
  std::uint64_t writeNumber = 0;
  {
    std::lock_guard hold(lock_);
    // Taken out before the commands start, so nobody is given the old values while they change.
    // The reset is needed because an optional that was moved from still holds a value.
    kept = std::move(cached_);
    cached_.reset();
    flagsWritten = std::move(flagsWritten_);
    flagsWritten_.clear();
    writeNumber = ++writes_;
  }
  std::vector<CommandRunning::Command> commands;
  for (const auto& arguments : writes)
    commands.push_back({tools_.resolvectl, arguments, kWriteTimeLimit});
  std::vector<CommandResult> results;
  if (commands.size() == 1)
    results.push_back(commands_->run(tools_.resolvectl, writes.front(), kWriteTimeLimit));
  else
    results = commands_->runSideBySide(commands);
  for (std::size_t index = 0; index < writes.size(); ++index) {
    bool succeeded = false;
    // The results are settled one after another, retries included; one failure gives up the
    // snapshot, but the remaining writes are still settled.
    errors[index] = settleWrite(writes[index], std::move(results[index]), succeeded);
    if (!succeeded) kept.reset();
  }
  if (kept && !noteWritten(*kept, flagsWritten, writes)) kept.reset();
  if (kept) {
    std::lock_guard hold(lock_);
    // Put back only if no newer reading was stored and no other batch began while these commands
    // ran.
    if (!cached_ && writes_ == writeNumber) {
      cached_ = std::move(kept);
      flagsWritten_ = std::move(flagsWritten);
    }
  }
  return errors;
}

std::optional<std::string> ResolvedClient::setLinkValues(const std::string& verb,
                                                         const std::string& link,
                                                         const std::vector<std::string>& values) {
  std::vector<std::string> arguments{verb, link};
  // An empty list is sent as one empty argument, so clearing eth0 runs: dns eth0 "". Without it
  // resolvectl would show the link's values instead of clearing them.
  if (values.empty()) arguments.emplace_back();
  arguments.insert(arguments.end(), values.begin(), values.end());
  return write(arguments);
}

std::optional<std::string> ResolvedClient::setDNS(const std::string& link,
                                                  const std::vector<std::string>& servers) {
  return setLinkValues("dns", link, servers);
}

std::optional<std::string> ResolvedClient::setDomains(const std::string& link,
                                                      const std::vector<std::string>& domains) {
  return setLinkValues("domain", link, domains);
}

}  // namespace pelorin
