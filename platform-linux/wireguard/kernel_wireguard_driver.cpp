/*
 * Runs a WireGuard tunnel as a kernel network interface, using `ip`, `wg` and `modprobe` and
 * reading link state from files under the sysfs root. `start` removes a leftover interface,
 * creates a new one and remembers its index, then returns a tunnel whose handle plays the part of
 * a process. A repeating timer compares that index with the current one; a vanished interface or a
 * requested stop leads to the exit handler, which runs once. The tunnel's methods configure and
 * query the interface through the same tools. `removePreviousRun` clears interfaces and key files
 * left by an earlier run.
 */
#include "platform-linux/wireguard/kernel_wireguard_driver.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "core/backends/wireguard/wireguard_key_file.h"
#include "core/base/text_trimming.h"
#include "core/crypto/secure_random.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

constexpr double kKernelCommandLimit = 10;
constexpr double kModprobeLimit = 20;
constexpr double kKernelPeerStateLimit = 5;

// Linux interface names hold at most 15 bytes. The name also becomes a path component under the
// sysfs root, so a slash, "." or ".." would lead to a file of something else.
bool usableName(const std::string& name) {
  return !name.empty() && name.size() <= 15 && name.find('/') == std::string::npos && name != "." &&
         name != "..";
}

bool holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TunnelFailure kernelPair(const std::string& text) {
  return TunnelFailure{text, text};
}

// The interface, standing for the tunnel's process.
class KernelWireGuardHandle final : public ManagedProcess,
                                    public std::enable_shared_from_this<KernelWireGuardHandle> {
 public:
  // `index` is the interface's identity, since a name can be reused. The driver is held weakly, so
  // the handle alone does not keep it alive.
  KernelWireGuardHandle(std::string name, std::int64_t index,
                        std::weak_ptr<const KernelWireGuardDriver> driver,
                        WireGuardDriving::LineHandler onLine, WireGuardDriving::ExitHandler onDown,
                        std::shared_ptr<WorkQueue> queue)
      : name_(std::move(name)),
        index_(index),
        driver_(std::move(driver)),
        onLine_(std::move(onLine)),
        onDown_(std::move(onDown)),
        queue_(std::move(queue)) {}

  // Kept out of the constructor because `shared_from_this` works only once a shared_ptr owns the
  // handle. The callback holds a weak pointer, so the timer does not keep the handle alive.
  void startTimer(double pollInterval) {
    std::weak_ptr<KernelWireGuardHandle> weak = shared_from_this();
    RepeatingTimer timer = queue_->repeating(Seconds(pollInterval), Seconds(pollInterval), [weak] {
      if (std::shared_ptr<KernelWireGuardHandle> handle = weak.lock()) handle->checkAlive();
    });
    std::lock_guard guard(lock_);
    // The handle may have gone down since the timer was made. `goDown` has then already taken
    // `timer_`, and a timer stored now would never be cancelled by it.
    if (alive_) timer_ = std::move(timer);
  }

  std::int32_t processIdentifier() const override { return 0; }
  // Asking can change state: when the interface turns out to be gone, this call itself takes the
  // handle down and queues the exit handler. That is why the const is cast away.
  bool isRunning() const override { return const_cast<KernelWireGuardHandle*>(this)->checkAlive(); }
  void terminate() override { stop(0, false); }
  void kill() override { stop(9, true); }

  // The lock is released before the index is read, because `goDown` takes the same non-recursive
  // mutex.
  bool checkAlive() {
    {
      std::lock_guard guard(lock_);
      if (!alive_) return false;
    }
    // An interface deleted and created again under the same name has a new index, so 7 remembered
    // and 9 found means down. An unreadable index or a driver that no longer exists gives nullopt,
    // which equals no index and also means down.
    if (currentIndex() == index_) return true;
    goDown(1);
    return false;
  }

 private:
  std::optional<std::int64_t> currentIndex() const {
    std::shared_ptr<const KernelWireGuardDriver> driver = driver_.lock();
    if (!driver) return std::nullopt;
    return driver->linkIndex(name_);
  }

  CommandResult deleteLink() const {
    std::shared_ptr<const KernelWireGuardDriver> driver = driver_.lock();
    if (!driver) return CommandResult{};
    return driver->deleteLink(name_);
  }

  // Deletes the link only while it still has the remembered index, so another interface that took
  // over the name is left alone. The handle goes down whether or not the deletion worked; `kill`
  // gives the deletion one more try.
  void stop(std::int32_t status, bool secondAttempt) {
    {
      std::lock_guard guard(lock_);
      if (!alive_) return;
    }
    if (currentIndex() == index_) {
      const CommandResult result = deleteLink();
      // "Cannot find device" means the interface vanished between the check and the command, which
      // is the state wanted here.
      if (result.status != 0 && !holds(result.combinedOutput(), "Cannot find device")) {
        onLine_(tr("Пелорин: ip link del %@: %@", name_, WireGuardKeyFile::detail(result)));
        if (secondAttempt) deleteLink();
      }
    }
    goDown(status);
  }

  // The timer, `terminate`, `kill` and a status query can all arrive here at once. `alive_` is
  // cleared under the lock, so one caller gets through and the exit handler is queued once, with
  // that caller's status.
  void goDown(std::int32_t status) {
    RepeatingTimer timer;
    {
      std::lock_guard guard(lock_);
      if (!alive_) return;
      alive_ = false;
      timer = std::move(timer_);
    }
    timer.cancel();
    // The handler is copied into the task, so it doesn't depend on the handle still existing when
    // the worker runs it.
    queue_->runOnWorker([onDown = onDown_, status] { onDown(status); });
  }

  const std::string name_;
  const std::int64_t index_;
  const std::weak_ptr<const KernelWireGuardDriver> driver_;
  const WireGuardDriving::LineHandler onLine_;
  const WireGuardDriving::ExitHandler onDown_;
  const std::shared_ptr<WorkQueue> queue_;
  // Guards `alive_` and `timer_`; the other fields are const and need no lock.
  std::mutex lock_;
  bool alive_ = true;
  RepeatingTimer timer_;
};

// Holds the driver strongly, so the handle's weak pointer to it stays usable for as long as the
// tunnel exists.
class KernelWireGuardTunnel final : public WireGuardTunnel {
 public:
  KernelWireGuardTunnel(std::shared_ptr<const KernelWireGuardDriver> driver,
                        std::shared_ptr<KernelWireGuardHandle> handle, UUID session)
      : driver_(std::move(driver)), handle_(std::move(handle)), session_(std::move(session)) {}

  std::shared_ptr<ManagedProcess> process() const override { return handle_; }

  std::optional<std::string> interfaceName() override {
    if (!handle_->checkAlive()) return std::nullopt;
    return driver_->parts().interface;
  }

  // `setconf` yields either a failure of its own or the result of the `wg` command, and nullopt
  // here means success. Key texts are hidden in whatever the tool printed before it goes into a
  // failure message.
  std::optional<TunnelFailure> configure(const WireGuardPeerConfig& peer,
                                         const std::string& interface) override {
    const KernelWireGuardDriver::Parts& parts = driver_->parts();
    auto outcome =
        WireGuardKeyFile::setconf(*parts.files, *parts.commands, parts.paths.runDirectory,
                                  parts.tools.wg, session_, peer, interface);
    if (auto* failure = std::get_if<TunnelFailure>(&outcome)) return *failure;
    const CommandResult& result = std::get<CommandResult>(outcome);
    if (result.status == 0) return std::nullopt;
    if (result.status == -2) return kernelPair(tr("wg setconf не ответил за 10 с"));
    if (result.status == -1)
      return kernelPair(tr("wg не найден: установите пакет wireguard-tools"));
    const std::vector<std::string> keys = WireGuardPeerConfig::keyTexts(peer);
    const std::string text = WireGuardPeerConfig::hideKeys(result.combinedOutput(), keys);
    if (holds(text, "No such device"))
      return kernelPair(tr("интерфейс %@ пропал: wg setconf: %@", interface, text));
    // `detail` is built from the raw result, not from the `text` already masked above, so the keys
    // have to be hidden again.
    return kernelPair("wg setconf " + interface + ": " +
                      WireGuardPeerConfig::hideKeys(WireGuardKeyFile::detail(result), keys));
  }

  // The steps stop at the first failure. The interface comes up last, so it doesn't carry traffic
  // before it has its address and MTU. "replace" also succeeds when the address is already set,
  // where "add" would fail.
  std::optional<TunnelFailure> setAddress(IPv4Address address, std::int64_t prefix,
                                          std::int64_t mtu, const std::string& interface) override {
    if (auto failure = runIp({"-4", "addr", "replace",
                              address.text() + "/" + std::to_string(prefix), "dev", interface})) {
      return failure;
    }
    if (auto failure = setLink(mtu, interface)) return failure;
    return runIp({"link", "set", "dev", interface, "up"});
  }

  std::optional<TunnelFailure> setLink(std::int64_t mtu, const std::string& interface) override {
    return runIp({"link", "set", "dev", interface, "mtu", std::to_string(mtu)});
  }

  std::optional<WireGuardUAPI::Response> peerState(const std::string& interface) override {
    CommandResult result = driver_->parts().commands->run(
        driver_->parts().tools.wg, {"show", interface, "dump"}, kKernelPeerStateLimit);
    std::optional<WireGuardUAPI::Response> response;
    if (result.status == 0) response = WireGuardUAPI::parseDump(result.output);
    // The dump contains the private key, so the output is wiped after a failed command too.
    // Parsing has to come first, as wiping destroys the text.
    secureWipe(result.output);
    return response;
  }

 private:
  // A failure message starts with the whole command, such as "ip link set dev NAME mtu 1420",
  // followed by the tool's own words.
  std::optional<TunnelFailure> runIp(const std::vector<std::string>& arguments) const {
    const CommandResult result =
        driver_->parts().commands->run(driver_->parts().tools.ip, arguments, kKernelCommandLimit);
    if (result.status == 0) return std::nullopt;
    std::string text = "ip";
    for (const std::string& argument : arguments) text += " " + argument;
    return kernelPair(text + ": " + WireGuardKeyFile::detail(result));
  }

  const std::shared_ptr<const KernelWireGuardDriver> driver_;
  const std::shared_ptr<KernelWireGuardHandle> handle_;
  const UUID session_;
};

}  // namespace

// Fills in the executable check and a one-thread queue when the caller gives none. The driver must
// be owned by a shared_ptr, because `start` calls `shared_from_this`.
std::shared_ptr<KernelWireGuardDriver> KernelWireGuardDriver::make(Parts parts) {
  if (!parts.isExecutable) {
    parts.isExecutable = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };
  }
  if (!parts.queue) {
    parts.queue = std::make_shared<AsioWorkQueue>(
        AsioWorkQueue::Options{.label = "com.pelorin.kernel-wireguard", .workerThreads = 1});
  }
  return std::shared_ptr<KernelWireGuardDriver>(new KernelWireGuardDriver(std::move(parts)));
}

// A supplied reader replaces the sysfs lookup altogether, including the name check.
std::optional<std::int64_t> KernelWireGuardDriver::linkIndex(const std::string& name) const {
  if (parts_.linkIndexReader) return parts_.linkIndexReader(name);
  if (!usableName(name)) return std::nullopt;
  const std::optional<std::string> text =
      parts_.files->readText(parts_.sysfsRoot + "/" + name + "/ifindex", 4096);
  if (!text) return std::nullopt;
  const std::string trimmed(trimText(*text, Trim::whitespace));
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // The whole trimmed text must be one number: "7\n" gives 7, while "7x", an empty file or a value
  // too large for 64 bits gives nullopt.
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty())
    return std::nullopt;
  return value;
}

std::optional<std::string> KernelWireGuardDriver::deviceType(const std::string& name) const {
  if (!usableName(name)) return std::nullopt;
  const std::optional<std::string> text =
      parts_.files->readText(parts_.sysfsRoot + "/" + name + "/uevent", 4096);
  if (!text) return std::nullopt;
  std::size_t start = 0;
  // A last line without a newline is read too. For "A=1" the end is 3 and the next start 4, past
  // the size, which ends the loop; a start equal to the size is still valid for `substr` and gives
  // an empty line.
  while (start <= text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    const std::string_view line = std::string_view(*text).substr(start, end - start);
    if (line.starts_with("DEVTYPE=")) return std::string(line.substr(8));
    start = end + 1;
  }
  return std::nullopt;
}

CommandResult KernelWireGuardDriver::deleteLink(const std::string& name) const {
  return parts_.commands->run(parts_.tools.ip, {"link", "del", "dev", name}, kKernelCommandLimit);
}

CommandResult KernelWireGuardDriver::createCommand() const {
  return parts_.commands->run(parts_.tools.ip,
                              {"link", "add", parts_.interface, "type", parts_.linkType},
                              kKernelCommandLimit);
}

// Tries again after removing the cause: an existing interface is deleted, a missing device type is
// answered with `modprobe`. Returning means the link was created; otherwise it throws.
void KernelWireGuardDriver::createLink(const LineHandler& onLine) const {
  CommandResult result = createCommand();
  if (result.status == 0) return;
  if (holds(result.combinedOutput(), "File exists")) {
    deleteLink(parts_.interface);
    result = createCommand();
    if (result.status == 0) return;
  }
  // Taken from the latest attempt, so if the retry after "File exists" failed for another reason,
  // that reason picks the branch below.
  std::string text = result.combinedOutput();
  if (holds(text, "Unknown device type") || holds(text, "Operation not supported")) {
    const CommandResult module =
        parts_.commands->run(parts_.tools.modprobe, {parts_.linkType}, kModprobeLimit);
    onLine(tr("Пелорин: modprobe %@: %@", parts_.linkType,
              module.status == 0 ? tr("загружен") : WireGuardKeyFile::detail(module)));
    if (createCommand().status == 0) return;
    const std::string reason = module.status == -1 ? tr("modprobe не найден")
                                                   : "modprobe " + parts_.linkType + ": " +
                                                         WireGuardKeyFile::detail(module);
    throw WireGuardStartError(
        tr("в ядре нет модуля %@ (%@). Нужно ядро Linux 5.6 и новее с WireGuard", parts_.linkType,
           reason));
  }
  if (holds(text, "Operation not permitted")) {
    throw WireGuardStartError(
        tr("нет прав на создание интерфейса: у службы нет CAP_NET_ADMIN (%@)", text));
  }
  throw WireGuardStartError("ip link add " + parts_.interface + " type " + parts_.linkType + ": " +
                            WireGuardKeyFile::detail(result));
}

// Both tools are checked before anything is changed, so a missing package leaves the system as it
// was.
std::shared_ptr<WireGuardTunnel> KernelWireGuardDriver::start(const UUID& session,
                                                              LineHandler onLine,
                                                              ExitHandler onExit) {
  if (!parts_.isExecutable(parts_.tools.ip)) {
    throw WireGuardStartError(tr("не найден %@: установите пакет iproute2", parts_.tools.ip));
  }
  if (!parts_.isExecutable(parts_.tools.wg)) {
    throw WireGuardStartError(
        tr("не найден %@: установите пакет wireguard-tools", parts_.tools.wg));
  }
  if (linkIndex(parts_.interface)) {
    onLine(tr("Пелорин: интерфейс %@ остался от прошлого запуска, удаляется", parts_.interface));
    const CommandResult result = deleteLink(parts_.interface);
    if (result.status != 0 && !holds(result.combinedOutput(), "Cannot find device")) {
      throw WireGuardStartError(
          tr("интерфейс %@ занят и не удаляется: %@", parts_.interface, result.shownOutput()));
    }
  }
  createLink(onLine);
  // The index must be read after creation, as it is what the handle later compares with. Without
  // one the new link could not be watched, so it is deleted and the start fails.
  const std::optional<std::int64_t> index = linkIndex(parts_.interface);
  if (!index) {
    deleteLink(parts_.interface);
    throw WireGuardStartError(tr("интерфейс %@ не появился", parts_.interface));
  }
  auto handle = std::make_shared<KernelWireGuardHandle>(parts_.interface, *index, weak_from_this(),
                                                        onLine, std::move(onExit), parts_.queue);
  handle->startTimer(parts_.pollInterval);
  return std::make_shared<KernelWireGuardTunnel>(shared_from_this(), std::move(handle), session);
}

std::vector<std::string> KernelWireGuardDriver::removePreviousRun() {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  try {
    for (const std::string& name : parts_.files->list(parts_.sysfsRoot)) {
      if (name.starts_with("pelorin-")) names.push_back(name);
    }
  } catch (const std::exception&) {
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The name prefix alone is not proof: an interface of another type, or one whose type can't be
    // read, is left alone.
    if (deviceType(name) != parts_.linkType) continue;
    const CommandResult result = deleteLink(name);
    if (result.status == 0 || holds(result.combinedOutput(), "Cannot find device")) {
      lines.push_back(tr("убран интерфейс %@ прошлого запуска", name));
    } else {
      lines.push_back(tr("не удалось убрать интерфейс %@: %@", name, result.shownOutput()));
    }
  }
  const std::string folder = WireGuardKeyFile::folder(parts_.paths.runDirectory);
  std::int64_t removed = 0;
  // An exception from listing or removing ends the sweep quietly; `removed` then counts the files
  // deleted before it.
  try {
    for (const std::string& name : parts_.files->list(folder)) {
      if (!name.ends_with(".conf")) continue;
      parts_.files->remove(folder + "/" + name);
      ++removed;
    }
  } catch (const std::exception&) {
  }
  if (removed > 0) lines.push_back(tr("убраны файлы ключей прошлого запуска: %@", removed));
  return lines;
}

}  // namespace pelorin
