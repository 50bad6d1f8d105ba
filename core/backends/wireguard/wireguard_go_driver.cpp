/*
 * Runs one WireGuard tunnel on the wireguard-go program, from launching the process to setting its
 * peer, address and MTU and reading the peer's state. start checks the tools, clears what an
 * earlier run left, launches the process and hands out a tunnel object that shares ownership of
 * the driver. That object reports an interface name only after the control socket has answered,
 * and its other calls take such a name. Peer settings and state go over the control socket, with
 * the wg program as the fallback when no connection is made. Address and link go to the kernel
 * setter first and then to ip.
 */
#include "core/backends/wireguard/wireguard_go_driver.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/backends/wireguard/wireguard_key_file.h"
#include "core/crypto/secure_random.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// Bounds each ip run and the whole settings exchange over the control socket.
// WireGuardKeyFile::setconf is given no limit from here, so a change to this value does not reach
// that step.
constexpr double kCommandLimitSeconds = 10;
constexpr double kPeerStateLimitSeconds = 5;
// At one look every 100 ms this gives an old control socket about 20 looks to fall silent before
// start gives up.
constexpr auto kLeftoverWait = std::chrono::seconds(2);
constexpr auto kLeftoverPoll = std::chrono::milliseconds(100);

// Empty text passes too, so the caller has to check the length first.
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2026/12/17 05:55:34 " at the start of `text`.
bool startsWithTimestamp(std::string_view text) {
  // The checks below read up to index 19 (19 characters of stamp and one space), so shorter text
  // must be refused first. Only digits and separators are compared: a month of 99 would pass.
  if (text.size() < 20) return false;
  return allDigits(text.substr(0, 4)) && text[4] == '/' && allDigits(text.substr(5, 2)) &&
         text[7] == '/' && allDigits(text.substr(8, 2)) && text[10] == ' ' &&
         allDigits(text.substr(11, 2)) && text[13] == ':' && allDigits(text.substr(14, 2)) &&
         text[16] == ':' && allDigits(text.substr(17, 2)) && text[19] == ' ';
}

class WireGuardGoTunnel final : public WireGuardTunnel {
 public:
  WireGuardGoTunnel(std::shared_ptr<const WireGuardGoDriver> driver,
                    std::shared_ptr<ManagedProcess> process, UUID session)
      : driver_(std::move(driver)), process_(std::move(process)), session_(std::move(session)) {}

  std::shared_ptr<ManagedProcess> process() const override { return process_; }

  // Readiness is remembered after the first answer, but a process that has ended gives none even
  // then. The lock is held during the probe, so callers on other threads wait for its result
  // instead of probing as well.
  std::optional<std::string> interfaceName() override {
    if (!process_->isRunning()) return std::nullopt;
    std::lock_guard guard(lock_);
    if (!readySeen_) {
      // wireguard-go makes the interface before its control socket, so an
      // answering socket means both are there.
      if (!driver_->socketAnswers()) return std::nullopt;
      readySeen_ = true;
    }
    return driver_->parts().interface;
  }

  std::optional<TunnelFailure> configure(const WireGuardPeerConfig& peer,
                                         const std::string& interface) override {
    const WireGuardGoDriver::Parts& parts = driver_->parts();
    // The control socket takes the settings itself: no key file, no
    // program. wg is run only when the socket takes no connection (it then
    // tells why in its own way).
    if (interface == parts.interface) {
      std::optional<std::string> request = WireGuardPeerConfig::uapiSetText(peer);
      if (!request) return same(tr("ключи выхода неверные"));
      // The outer none means no connection, and wg gets its turn below. The inner none means
      // connected but without a readable result, which is a failure at once. Zero is success, and
      // a refusal of -22 is shown as errno 22.
      const std::optional<std::optional<std::int32_t>> told =
          driver_->tellControlSocket(*request, kCommandLimitSeconds);
      // Wiped before the result is looked at, so that every return below leaves the keys cleared.
      secureWipe(*request);
      if (told) {
        if (!*told) return same(tr("UAPI wireguard-go не ответил"));
        if (**told == 0) return std::nullopt;
        return same(tr("wireguard-go отклонил настройки (errno %@)", std::abs(**told)));
      }
    }
    auto outcome =
        WireGuardKeyFile::setconf(*parts.files, *parts.commands, parts.paths.runDirectory,
                                  parts.tools.wg, session_, peer, interface);
    if (auto* failure = std::get_if<TunnelFailure>(&outcome)) return *failure;
    const CommandResult& result = std::get<CommandResult>(outcome);
    if (result.status == 0) return std::nullopt;
    // Negative statuses stand for a wg that gave no result of its own: -2 ran out of time, -1 did
    // not start. Neither has output worth searching, so they are told apart first.
    if (result.status == -2) return same(tr("wg setconf не ответил за 10 с"));
    if (result.status == -1) return same(tr("wg не найден: установите пакет wireguard-tools"));
    // Both the full output and the short detail can end up in a failure text, so the keys are
    // hidden in each of them.
    const std::vector<std::string> keys = WireGuardPeerConfig::keyTexts(peer);
    const std::string text = WireGuardPeerConfig::hideKeys(result.combinedOutput(), keys);
    const std::string detail =
        WireGuardPeerConfig::hideKeys(WireGuardKeyFile::detail(result), keys);
    // These three errors are all reported as a control socket that does not answer; wg's own words
    // are kept in the second text only.
    if (text.find("Protocol not supported") != std::string::npos ||
        text.find("No such device") != std::string::npos ||
        text.find("Connection refused") != std::string::npos) {
      const std::string noAnswer = tr("UAPI wireguard-go не ответил");
      return TunnelFailure{noAnswer, noAnswer + " (wg setconf " + interface + ": " + text + ")"};
    }
    return same("wg setconf " + interface + ": " + detail);
  }

  // Tries up to three ways in turn: the kernel setter if there is one, one batch run of ip, then
  // the two steps singly. Wherever ip is used, the address stands before the step that brings the
  // link up.
  std::optional<TunnelFailure> setAddress(IPv4Address address, std::int64_t prefix,
                                          std::int64_t mtu, const std::string& interface) override {
    const std::vector<std::string> addressStep{
        "-4", "addr", "replace", address.text() + "/" + std::to_string(prefix), "dev", interface};
    // MTU and up in one step: the handshake starts when the link is up.
    const std::vector<std::string> linkStep{
        "link", "set", "dev", interface, "mtu", std::to_string(mtu), "up"};
    // The kernel is asked first: the handshake waits for the link to come
    // up, and no program need start for it.
    if (const std::shared_ptr<KernelLinkSetting>& links = driver_->parts().links;
        links && links->setAddressAndLink(interface, address, prefix, mtu))
      return std::nullopt;
    // Else both steps in one run of ip; when that fails they run again one
    // by one (each sets what it sets, however often it runs), so that the
    // failure names its step.
    const std::optional<CommandResult> batch = driver_->runIpBatch({addressStep, linkStep});
    if (batch && batch->status == 0) return std::nullopt;
    // An ip that did not run or did not end in time would not alone either.
    if (batch && batch->status < 0) return driver_->ipFailure(addressStep, *batch);
    // Reached when the batch failed or its file could not be written, since single steps need no
    // file. A failed address step ends the call, so this path never brings the link up without its
    // address.
    if (auto failure = driver_->runIp(addressStep)) return failure;
    return driver_->runIp(linkStep);
  }

  // Without "up" in the arguments, only the MTU changes and the link stays up or down as it was.
  std::optional<TunnelFailure> setLink(std::int64_t mtu, const std::string& interface) override {
    return driver_->runIp({"link", "set", "dev", interface, "mtu", std::to_string(mtu)});
  }

  std::optional<WireGuardUAPI::Response> peerState(const std::string& interface) override {
    // The control socket answers what `wg show dump` would read from it,
    // without a program started for each look; wg is asked only when the
    // socket takes no connection (it then tells why in its own way).
    if (interface == driver_->parts().interface) {
      // Once a connection was made its outcome is final: an unreadable answer is returned as none,
      // and wg is not started for it.
      if (std::optional<std::optional<WireGuardUAPI::Response>> asked =
              driver_->askPeerState(kPeerStateLimitSeconds))
        return *asked;
    }
    // The dump holds the private key: it is parsed and dropped, never logged.
    CommandResult result = driver_->run(driver_->parts().tools.wg, {"show", interface, "dump"},
                                        kPeerStateLimitSeconds);
    std::optional<WireGuardUAPI::Response> response;
    if (result.status == 0) response = WireGuardUAPI::parseDump(result.output);
    // Wiped whatever the status was, and only after parsing, which still needs the text.
    secureWipe(result.output);
    return response;
  }

 private:
  static TunnelFailure same(const std::string& text) { return TunnelFailure{text, text}; }

  const std::shared_ptr<const WireGuardGoDriver> driver_;
  const std::shared_ptr<ManagedProcess> process_;
  const UUID session_;
  std::mutex lock_;
  // Goes from false to true once and never back; each start makes a new tunnel object with its own
  // flag.
  bool readySeen_ = false;
};

}  // namespace

// Takes the time stamp out of a log line, or answers none for a line to drop: "DEBUG: (wg0)
// 2026/12/17 05:55:34 Device started" becomes "DEBUG: (wg0) Device started". Lines of another form
// pass unchanged, so that unexpected output is not lost.
std::optional<std::string> WireGuardGoOutput::filter(const std::string& line) {
  std::string_view rest = line;
  std::string_view level;
  if (rest.starts_with("DEBUG: (")) {
    level = "DEBUG";
  } else if (rest.starts_with("ERROR: (")) {
    level = "ERROR";
  } else {
    return line;
  }
  // The name may hold ") " itself; the time stamp decides where it ends.
  std::size_t close = rest.find(") ", 8);
  // For "ERROR: (a) b) " and a stamp, the first ") " is followed by "b) ", so the search goes on
  // and the name becomes "a) b". A match always holds both characters, so close + 2 is at most the
  // line's length and substr cannot throw.
  while (close != std::string_view::npos && !startsWithTimestamp(rest.substr(close + 2))) {
    close = rest.find(") ", close + 1);
  }
  if (close == std::string_view::npos) return line;
  const std::string_view name = rest.substr(8, close - 8);
  // Skips ") " and the 20 characters of the stamp, which the loop has already found there; the
  // message may be empty.
  const std::string_view message = rest.substr(close + 2 + 20);
  // Notices of internal workers starting and stopping, with or without a prefix before " - ". They
  // are dropped at either level.
  if (message.starts_with("Routine: ") || message.find(" - Routine: ") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(level) + ": (" + std::string(name) + ") " + std::string(message);
}

// The driver has to be owned by a shared_ptr, because start calls shared_from_this. A check
// supplied in the parts is kept; otherwise access decides, which asks for the real user, not the
// effective one.
std::shared_ptr<WireGuardGoDriver> WireGuardGoDriver::make(Parts parts) {
  if (!parts.isExecutable) {
    parts.isExecutable = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };
  }
  return std::shared_ptr<WireGuardGoDriver>(new WireGuardGoDriver(std::move(parts)));
}

// Must be the path where wireguard-go itself listens; otherwise the tunnel never counts as ready.
std::string WireGuardGoDriver::socketPath() const {
  return parts_.paths.wireGuardSocketDirectory + "/" + parts_.interface + ".sock";
}

// A connection alone counts as an answer: nothing is sent.
bool WireGuardGoDriver::socketAnswers() const {
  std::shared_ptr<LineChannel> channel = parts_.sockets->connect(socketPath());
  if (!channel) return false;
  channel->close();
  return true;
}

std::optional<std::optional<WireGuardUAPI::Response>> WireGuardGoDriver::askPeerState(
    double limit) const {
  // The answer holds the private key: it is parsed and wiped, never logged.
  std::optional<std::string> answer = exchange("get=1\n\n", limit);
  // No connection and an unreadable answer stay apart here, because peerState turns to wg only for
  // the first.
  if (!answer) return std::nullopt;
  std::optional<WireGuardUAPI::Response> response = WireGuardUAPI::parseGet(*answer);
  secureWipe(*answer);
  return response;
}

// The request is only a view of the caller's text, so wiping it is left to the caller.
std::optional<std::optional<std::int32_t>> WireGuardGoDriver::tellControlSocket(
    std::string_view request, double limit) const {
  std::optional<std::string> answer = exchange(request, limit);
  if (!answer) return std::nullopt;
  return WireGuardUAPI::parseSetAnswer(*answer);
}

// None means only that no connection was made. After that, whatever arrived is returned, even
// empty or partial text when sending failed, time ran out or the channel ended, so the parsers
// have to judge whether it is complete.
std::optional<std::string> WireGuardGoDriver::exchange(std::string_view request,
                                                       double limit) const {
  std::shared_ptr<LineChannel> channel = parts_.sockets->connect(socketPath());
  if (!channel) return std::nullopt;
  std::string answer;
  if (channel->sendLine(request)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (true) {
      // Worked out anew for each line, so the limit covers the whole answer: after 3 of 5 seconds
      // the next read gets 2.
      const double left =
          std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      std::optional<std::string> line = channel->readLine(left);
      if (!line) break;
      answer += *line;
      answer += '\n';
      // The errno line ends an answer, so reading stops here instead of waiting for the deadline.
      // It is tested before the wipe clears the line.
      const bool last = line->starts_with("errno=");
      secureWipe(*line);
      if (last) break;
    }
  }
  channel->close();
  return answer;
}

CommandResult WireGuardGoDriver::run(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     double limit) const {
  return parts_.commands->run(program, arguments, limit);
}

std::optional<TunnelFailure> WireGuardGoDriver::runIp(
    const std::vector<std::string>& arguments) const {
  const CommandResult result = run(parts_.tools.ip, arguments, kCommandLimitSeconds);
  if (result.status == 0) return std::nullopt;
  return ipFailure(arguments, result);
}

// Repeats the whole command, as in "ip link set dev wg0 mtu 1420: " and the detail, so that the
// message names the step that failed.
TunnelFailure WireGuardGoDriver::ipFailure(const std::vector<std::string>& arguments,
                                           const CommandResult& result) const {
  std::string text = "ip";
  for (const std::string& argument : arguments) text += " " + argument;
  text += ": " + WireGuardKeyFile::detail(result);
  return TunnelFailure{text, text};
}

// Writes each step as one line of a short-lived file and has ip run them all. Words are joined by
// spaces without quoting, so none may hold a space or line break, and a step must not be empty
// because its first word is read. None means the file could not be written; a failure of ip itself
// is in the result.
std::optional<CommandResult> WireGuardGoDriver::runIpBatch(
    const std::vector<std::vector<std::string>>& steps) const {
  std::string text;
  for (const std::vector<std::string>& step : steps) {
    // "-4" is given to the whole run.
    for (std::size_t word = step.front() == "-4" ? 1 : 0; word < step.size(); ++word) {
      text += step[word];
      text += word + 1 < step.size() ? ' ' : '\n';
    }
  }
  const std::string folder = WireGuardKeyFile::folder(parts_.paths.runDirectory);
  // The random part keeps runs from sharing a file, and the ending is what start looks for when it
  // clears leftovers.
  const std::string file = folder + "/link-" + UUID::random().text().substr(0, 8) + ".batch";
  try {
    parts_.files->createDirectory(folder, 0700);
    parts_.files->writeShortLived(bytesOf(text), file, 0600);
  } catch (const std::exception&) {
    // A write that failed midway may have left part of the file.
    parts_.files->remove(file);
    return std::nullopt;
  }
  CommandResult result = run(parts_.tools.ip, {"-4", "-batch", file}, kCommandLimitSeconds);
  parts_.files->remove(file);
  return result;
}

void WireGuardGoDriver::removeLeftoverInterface(const LineHandler& onLine) const {
  onLine(tr("Пелорин: интерфейс %@ остался от прошлого запуска, удаляется", parts_.interface));
  const CommandResult result =
      run(parts_.tools.ip, {"link", "del", "dev", parts_.interface}, kCommandLimitSeconds);
  // An interface that is already gone is what was wanted, so "Cannot find device" is no error, for
  // instance when it vanished after the caller's check.
  if (result.status != 0 &&
      result.combinedOutput().find("Cannot find device") == std::string::npos) {
    throw WireGuardStartError(
        tr("интерфейс %@ занят и не удаляется: %@", parts_.interface, result.combinedOutput()));
  }
}

// The same removal outside of a start: a refusal becomes the last line of the result instead of an
// exception. An empty list means there was no interface to remove.
std::vector<std::string> WireGuardGoDriver::removeLeftovers() {
  if (!parts_.files->exists(parts_.sysfsRoot + "/" + parts_.interface)) return {};
  std::vector<std::string> lines;
  try {
    removeLeftoverInterface([&lines](const std::string& line) { lines.push_back(line); });
  } catch (const WireGuardStartError& error) {
    lines.push_back(error.description());
  }
  return lines;
}

// The checks for the tools and the tun device come first, so a failed one throws before anything
// is changed. A return means only that the process was launched; the interface may not be there
// yet.
std::shared_ptr<WireGuardTunnel> WireGuardGoDriver::start(const UUID& session, LineHandler onLine,
                                                          ExitHandler onExit) {
  if (!parts_.isExecutable(parts_.tools.wireguardGo)) {
    throw WireGuardStartError(
        tr("не найден %@: установите пакет wireguard-go", parts_.tools.wireguardGo));
  }
  if (!parts_.isExecutable(parts_.tools.wg)) {
    throw WireGuardStartError(
        tr("не найден %@: установите пакет wireguard-tools", parts_.tools.wg));
  }
  if (!parts_.isExecutable(parts_.tools.ip)) {
    throw WireGuardStartError(tr("не найден %@: установите пакет iproute2", parts_.tools.ip));
  }
  if (!parts_.files->exists(parts_.tunDevice)) {
    throw WireGuardStartError(tr("нет %@: в ядре нет устройства tun", parts_.tunDevice));
  }

  // A control socket that answers belongs to a wireguard-go nobody
  // recorded (or one still ending): deleting its interface ends it.
  if (socketAnswers()) {
    onLine(tr("Пелорин: интерфейс %@ остался от прошлого запуска, удаляется", parts_.interface));
    // The result is not looked at, because the loop below goes by the socket: only its silence
    // shows that the old process has let go.
    run(parts_.tools.ip, {"link", "del", "dev", parts_.interface}, kCommandLimitSeconds);
    const auto deadline = std::chrono::steady_clock::now() + kLeftoverWait;
    while (socketAnswers()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw WireGuardStartError(
            tr("интерфейс %@ уже занят другим процессом wireguard-go", parts_.interface));
      }
      std::this_thread::sleep_for(kLeftoverPoll);
    }
  }
  // An interface can also remain without an answering socket. It has to go before the launch,
  // since the new process creates one of the same name.
  if (parts_.files->exists(parts_.sysfsRoot + "/" + parts_.interface))
    removeLeftoverInterface(onLine);

  // A crash during `wg setconf` can leave a key file behind (or one
  // during ip's batch its file).
  const std::string keyFolder = WireGuardKeyFile::folder(parts_.paths.runDirectory);
  try {
    for (const std::string& name : parts_.files->list(keyFolder)) {
      // Only these two endings are removed; other files in the folder stay.
      if (name.ends_with(".conf") || name.ends_with(".batch"))
        parts_.files->remove(keyFolder + "/" + name);
    }
  } catch (const std::exception&) {
    // No folder yet: nothing was left.
  }

  LaunchRequest request;
  request.executable = parts_.tools.wireguardGo;
  request.arguments = {"-f", parts_.interface};
  // Both -f and the variable keep wireguard-go in the foreground. In the background it would go on
  // as another process, and the one watched here would end. The verbose level brings the many
  // lines that the filter below thins out.
  request.environment = {{"WG_PROCESS_FOREGROUND", "1"}, {"LOG_LEVEL", "verbose"}};
  // Keeps its own copy of onLine, because lines go on arriving after start has returned.
  OutputLineHandler filtered = [onLine](const std::string& line) {
    if (std::optional<std::string> shown = WireGuardGoOutput::filter(line)) onLine(*shown);
  };
  std::shared_ptr<ManagedProcess> process;
  // A failed launch reaches the caller as the same exception type as the failed checks above.
  try {
    process = parts_.processes->launch(request, std::move(filtered), std::move(onExit));
  } catch (const LaunchError& error) {
    throw WireGuardStartError(error.description());
  }
  return std::make_shared<WireGuardGoTunnel>(shared_from_this(), std::move(process), session);
}

}  // namespace pelorin
