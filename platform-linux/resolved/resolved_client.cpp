#include "platform-linux/resolved/resolved_client.h"

#include <thread>

#include "core/base/text_trimming.h"
#include "core/text/l10n.h"
#include "core/tooloutput/tool_text.h"
#include "platform-linux/network/ip_json.h"

namespace pelorin {

namespace {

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
  if (line.rfind("Link ", 0) != 0) return std::nullopt;
  const std::size_t open = line.find('(');
  const std::size_t close = line.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  const std::string_view indexText = trimText(line.substr(5, open - 5), Trim::whitespace);
  const auto index = IPJSON::parseInteger(indexText);
  if (!index) return std::nullopt;
  const std::string_view after = line.substr(close + 1);
  if (after.empty() || after.front() != ':') return std::nullopt;
  return ResolvedLinkLine{*index, std::string(line.substr(open + 1, close - open - 1)),
                          std::string(trimText(after.substr(1), Trim::whitespace))};
}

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
  log_("resolvectl не ответил вовремя, " + std::to_string(kBackOff.count()) +
       " с вызовы не делаются");
}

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

std::optional<ResolvedSnapshot> ResolvedClient::snapshot() {
  {
    std::lock_guard hold(lock_);
    if (cached_) return cached_;
  }
  const auto dns = read("dns");
  if (!dns) return std::nullopt;
  const auto domains = read("domain");
  if (!domains) return std::nullopt;
  const auto defaultRoute = read("default-route");
  if (!defaultRoute) return std::nullopt;
  ResolvedSnapshot fresh;
  for (auto& [link, words] : parseLinkWords(*dns)) {
    auto& servers = fresh.dns[link];
    for (auto& word : words) servers.push_back(ResolvedServer::fromText(std::move(word)));
  }
  fresh.domains = parseLinkWords(*domains);
  for (const auto& line : parseLinkLines(*defaultRoute)) {
    if (line.rest == "yes")
      fresh.defaultRoute[line.name] = true;
    else if (line.rest == "no")
      fresh.defaultRoute[line.name] = false;
  }
  std::lock_guard hold(lock_);
  cached_ = fresh;
  return fresh;
}

void ResolvedClient::dropSnapshot() {
  std::lock_guard hold(lock_);
  if (!held_) cached_.reset();
}

void ResolvedClient::holdForPass(bool held) {
  std::lock_guard hold(lock_);
  held_ = held;
  cached_.reset();
}

bool ResolvedClient::noteWritten(ResolvedSnapshot& snapshot,
                                 const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && arguments[0] == "flush-caches") return true;
  if (arguments.size() < 2) return false;
  const std::string& verb = arguments[0];
  const std::string& link = arguments[1];
  if (!snapshot.knows(link)) return false;
  std::vector<std::string> values(arguments.begin() + 2, arguments.end());
  if (values == std::vector<std::string>{""}) values.clear();
  if (verb == "dns") {
    std::vector<ResolvedServer> servers;
    for (auto& value : values) servers.push_back(ResolvedServer::fromText(std::move(value)));
    snapshot.dns[link] = std::move(servers);
    return true;
  }
  if (verb == "domain") {
    snapshot.domains[link] = std::move(values);
    return true;
  }
  if (verb == "default-route" && values.size() == 1 && (values[0] == "yes" || values[0] == "no")) {
    snapshot.defaultRoute[link] = values[0] == "yes";
    return true;
  }
  return false;
}

std::optional<std::string> ResolvedClient::write(const std::vector<std::string>& arguments) {
  if (backingOff()) return tr("systemd-resolved не отвечает");
  // The snapshot taken before stays only when a successful run changes
  // exactly what it can tell (a link's servers, domains or flag): then the
  // next reading needs no resolvectl.
  // Another write meanwhile leaves it dropped.
  std::optional<ResolvedSnapshot> kept;
  std::uint64_t writeNumber = 0;
  {
    std::lock_guard hold(lock_);
    kept = std::move(cached_);
    cached_.reset();
    writeNumber = ++writes_;
  }
  const std::string joined = joinedArguments(arguments);
  for (int attempt = 0;; ++attempt) {
    const CommandResult result = commands_->run(tools_.resolvectl, arguments, kWriteTimeLimit);
    if (result.status == 0) {
      noteSuccess("write " + joined);
      if (kept && noteWritten(*kept, arguments)) {
        std::lock_guard hold(lock_);
        if (!cached_ && writes_ == writeNumber) cached_ = std::move(kept);
      }
      return std::nullopt;
    }
    if (result.status == -2) {
      enterBackOff();
      return tr("systemd-resolved не отвечает");
    }
    const std::string output = result.combinedOutput();
    if (output.find("not known") != std::string::npos && attempt < 2) {
      pause_(kRetryPause);
      continue;
    }
    noteFailure("write " + joined, "resolvectl " + joined + ": " + output);
    if (!output.empty()) return output;
    return tr("код %@", std::to_string(result.status));
  }
}

std::optional<std::string> ResolvedClient::setLinkValues(const std::string& verb,
                                                         const std::string& link,
                                                         const std::vector<std::string>& values) {
  std::vector<std::string> arguments{verb, link};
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
