/*
 * Runs a script on a remote server through the system's ssh and reports how it ended. `start`
 * checks the request and hands it to an `SSHJob`, whose worker thread creates a private folder
 * with a named pipe and an askpass script, spawns ssh, then waits for it to exit or for the time
 * limit. Detached helper threads reap the process, collect its output, answer the password prompt
 * and write the script to ssh's input. They share the child, the output buffer and the events
 * through `shared_ptr`, so a helper that outlasts the job still has valid state. The worker then
 * builds one result, removes the folder and delivers the result to waiters and to the callback.
 */
#include "agent/ssh/ssh_server_script_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/ssh/utf8_chunker.h"
#include "core/backends/exit-server/vps_script_runner.h"
#include "core/base/text_trimming.h"
#include "core/base/thread_name.h"
#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"
#include "core/crypto/base64.h"
#include "core/crypto/sha256.h"
#include "core/platform/system_error_text.h"
#include "core/process/posix_spawn.h"
#include "core/text/l10n.h"

namespace pelorin {
namespace {

using Seconds = std::chrono::duration<double>;
constexpr std::size_t kOutputLimit = 1048576;
constexpr std::size_t kReadBufferSize = 65536;

// A flag that, once raised, stays raised: every wait after it passes.
class OneShotEvent {
 public:
  // The flag changes under the same lock the waiter's check takes, so a raise cannot slip in
  // between that check and the sleep.
  void raise() {
    {
      std::lock_guard guard(lock_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  // Returns true once the flag is up, at once if it was raised earlier, and false when the time
  // runs out first.
  bool waitFor(double seconds) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, Seconds(seconds), [&] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// Affects the calling thread only. With SIGPIPE blocked, a write to a pipe whose reader has gone
// fails with EPIPE instead of ending the whole agent.
void blockBrokenPipeSignal() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// The password's bytes in an allocation of their own, wiped when released.
class SecretBytes {
 public:
  // Takes the caller's string by reference in order to empty it. The bytes are zeroed before
  // `clear`, because `clear` only resets the length and would leave them in memory.
  explicit SecretBytes(std::string& text) : bytes_(std::max<std::size_t>(text.size(), 1), '\0') {
    std::copy(text.begin(), text.end(), bytes_.begin());
    count_ = text.size();
    explicit_bzero(text.data(), text.size());
    text.clear();
  }
  ~SecretBytes() { explicit_bzero(bytes_.data(), bytes_.size()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  const char* data() const { return bytes_.data(); }
  // The password's real length; `bytes_` holds at least one byte, so its own size would be wrong
  // for an empty text.
  std::size_t size() const { return count_; }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
};

// The spawned ssh. A signal is sent only under the lock while `running`,
// and `running` is cleared before the process is reaped, so a signal never
// reaches another process that took over the pid.
struct SSHChild {
  int input = -1;
  int output = -1;
  pid_t pid = 0;
  std::mutex lock;
  bool running = true;
  // Both stay empty until the process is reaped; after that exactly one of `code` and `signal` is
  // set.
  std::optional<int> code;
  std::optional<int> signal;
  bool outputClosed = false;
  OneShotEvent finished;

  // The negative pid addresses the whole process group, so helpers ssh started, such as the
  // askpass program, get the signal too. If there is no such group, only ssh itself is signalled.
  void sendToGroup(int number) {
    std::lock_guard guard(lock);
    if (!running) return;
    if (::kill(-pid, number) != 0) ::kill(pid, number);
  }
  bool ended() {
    std::lock_guard guard(lock);
    return code || signal;
  }
  // Runs on its own thread and ends in three ordered steps: see the exit, forbid signals, reap.
  // WNOWAIT leaves the ended process as a zombie, which keeps its pid reserved until `running` is
  // false; reaping in the first step would free the pid while `sendToGroup` could still use it.
  void waitForExit() {
    ThreadName::set("pelorin.ssh.wait");
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard guard(lock);
      running = false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard guard(lock);
      if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
      } else {
        signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
    }
    // Raised last, so whoever passes a wait on `finished` finds `code` or `signal` already stored.
    finished.raise();
  }
};

// The collected output: the newest 1 MiB.
class OutputBuffer {
 public:
  // Drops the oldest bytes once the limit is passed: with 1048576 bytes held, a piece of 100
  // pushes out the first 100.
  void append(std::string_view bytes) {
    std::lock_guard guard(lock_);
    data_.append(bytes);
    if (data_.size() > kOutputLimit) {
      data_.erase(0, data_.size() - kOutputLimit);
      truncated_ = true;
    }
  }
  // The cut in `append` counts bytes and can split a character, so the repair is done here on a
  // copy while the stored bytes stay raw. A leading line with an ellipsis tells the reader that
  // the beginning is lost.
  std::string text() {
    std::lock_guard guard(lock_);
    std::string text = repairedUTF8(data_);
    if (truncated_) text = "\u2026\n" + text;
    return text;
  }

 private:
  std::mutex lock_;
  std::string data_;
  bool truncated_ = false;
};

// Writes the password into the named pipe whenever the askpass script
// opens it, until stopped.
class PasswordFeeder {
 public:
  PasswordFeeder(std::string path, std::shared_ptr<SecretBytes> secret)
      : path_(std::move(path)), secret_(std::move(secret)) {}

  // Polls instead of blocking: a non-blocking open of a pipe for writing fails while nobody reads
  // it, so the loop can notice `stop` between tries. Closing the descriptor after the password
  // gives the reader its end of file.
  void run() {
    ThreadName::set("pelorin.ssh.password");
    blockBrokenPipeSignal();
    // One answer per reader: while the askpass program that got the password
    // still holds the pipe open, writing again would hand it the password
    // twice (a slow reader has not yet seen its end of file). The next
    // prompt's reader is answered once this one has gone.
    bool answered = false;
    while (!isStopped()) {
      const int descriptor = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (descriptor < 0) {
        // No reader is left, so the next one belongs to a new prompt and must be answered again.
        answered = false;
      } else {
        if (!answered) writeSecret(descriptor);
        answered = true;
        ::close(descriptor);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done_.raise();
  }

  // Handles partial writes and a full pipe. The 500 retries of 2 ms are shared by the whole
  // password, so the waiting adds up to about one second; any other error, such as a reader that
  // left, ends the attempt.
  void writeSecret(int descriptor) {
    std::size_t written = 0;
    int retries = 0;
    while (written < secret_->size()) {
      const ssize_t n = ::write(descriptor, secret_->data() + written, secret_->size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && retries++ < 500) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      } else {
        break;
      }
    }
  }

  // Waits at most 2 seconds for `run` to leave its loop. The feeder's thread holds its own
  // reference, so returning earlier than that thread ends does not free the feeder under it.
  void stop() {
    {
      std::lock_guard guard(lock_);
      stopped_ = true;
    }
    // An askpass script still waiting on the pipe gets its end of file.
    const int descriptor = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) ::close(descriptor);
    done_.waitFor(2);
  }

 private:
  bool isStopped() {
    std::lock_guard guard(lock_);
    return stopped_;
  }

  const std::string path_;
  const std::shared_ptr<SecretBytes> secret_;
  std::mutex lock_;
  bool stopped_ = false;
  OneShotEvent done_;
};

// The text serves as both output and message, so a caller that shows only one of them still sees
// the reason. `ok` stays false and the exit code stays empty.
ServerScriptResult failure(const std::string& text) {
  ServerScriptResult result;
  result.output = text;
  result.message = text;
  return result;
}

// Looks at decoded characters rather than bytes, because a line break outside ASCII takes several
// bytes in UTF-8.
bool hasLineBreak(std::string_view text) {
  for (const char32_t c : decodeUTF8(text, BadBytes::eachSubpart)) {
    if (unicode::isLineBreak(c)) return true;
  }
  return false;
}

// The parameter is `unsigned char` because `tolower` is undefined for negative values, which bytes
// of non-ASCII text would give where `char` is signed.
std::string lowercasedASCII(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The regular-file test is needed because `access` with X_OK also succeeds for a directory that
// may be searched.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The known-hosts file as one ssh option value: "%" is ssh's token mark,
// and the value is quoted for ssh's own word splitting.
std::optional<std::string> knownHostsOption(const std::string& path) {
  // A relative path, or one with a quote, a backslash or a line break, has no value here; callers
  // must handle the empty result.
  if (path.empty() || path.front() != '/' || path.find_first_of("\"\\\n\r") != std::string::npos) {
    return std::nullopt;
  }
  // Doubles each percent sign: "/home/a%b/hosts" becomes UserKnownHostsFile="/home/a%%b/hosts".
  std::string escaped;
  for (char c : path) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return "UserKnownHostsFile=\"" + escaped + "\"";
}

// One run of ssh. The worker thread calls `execute` once and then `deliver`, while `cancel`,
// `result` and `finished` may come from other threads. `lock_` guards the link to the child and
// `resultLock_` guards the result; they are never held together.
class SSHJob : public ServerScriptTask, public std::enable_shared_from_this<SSHJob> {
 public:
  SSHJob(std::string executable, SSHServerScriptRunner::Settings settings,
         ServerScriptRequest request, ServerScriptOutputHandler onOutput,
         std::function<void(const ServerScriptResult&)> onFinished)
      : executable_(std::move(executable)),
        settings_(std::move(settings)),
        host_(trimText(request.host, Trim::whitespace)),
        user_(trimText(request.user, Trim::whitespace)),
        secret_(std::make_shared<SecretBytes>(request.password)),
        script_(std::move(request.script)),
        knownHostsFile_(std::move(request.knownHostsFile)),
        onOutput_(std::move(onOutput)),
        onFinished_(std::move(onFinished)) {}

  // Before the spawn there is no child yet, so only the flag is set and `executeIn` acts on it.
  // The child is copied out so that the signal is sent without holding `lock_`.
  void cancel() override {
    std::shared_ptr<SSHChild> child;
    {
      std::lock_guard guard(lock_);
      cancelled_ = true;
      child = child_;
    }
    if (child) child->sendToGroup(SIGTERM);
  }

  // The stored result is copied and never removed, so several callers may wait and each gets it.
  ServerScriptResult result() override {
    std::unique_lock guard(resultLock_);
    resultChanged_.wait(guard, [&] { return result_.has_value(); });
    return *result_;
  }

  std::optional<ServerScriptResult> finished() override {
    std::lock_guard guard(resultLock_);
    return result_;
  }

  // Stores the result before calling the callback, and calls it outside the lock, so the callback
  // may itself use `finished` or `result` without a deadlock.
  void deliver(ServerScriptResult result) {
    {
      std::lock_guard guard(resultLock_);
      result_ = result;
    }
    resultChanged_.notify_all();
    if (onFinished_) onFinished_(result);
  }

  // The folder is removed here, after `executeIn` returns, so its early failure returns need no
  // cleanup of their own. A failed removal does not change the result.
  ServerScriptResult execute() {
    const auto scratch =
        SSHServerScriptRunner::makeScratchDirectory(settings_.scratchBase, settings_.environment);
    if (!scratch) {
      return failure(tr("Не удалось подготовить запуск SSH: нет каталога для временного канала"));
    }
    ServerScriptResult result = executeIn(*scratch);
    std::error_code ignored;
    std::filesystem::remove_all(*scratch, ignored);
    return result;
  }

 private:
  // The order matters: the pipe and the askpass script must exist before ssh starts, because ssh
  // may prompt at any moment afterwards. The outcome is judged only after the process, the feeder
  // and the output have ended or used up their waits.
  ServerScriptResult executeIn(const std::string& scratch) {
    const std::string pipePath = scratch + "/pw";
    if (::mkfifo(pipePath.c_str(), 0600) != 0) {
      return failure(tr("Не удалось подготовить запуск SSH: канал для пароля не создан (%@)",
                        systemErrorText(errno)));
    }
    const std::string askpass = scratch + "/askpass";
    if (const auto problem = writeAskpass(askpass, pipePath)) {
      return failure(tr("Не удалось подготовить запуск SSH: %@", *problem));
    }
    std::optional<std::string> knownHosts;
    if (knownHostsFile_) {
      // An unusable path fails the run here. `sshArguments` would merely leave the option out, and
      // ssh would then use the user's own known-hosts file.
      if (!knownHostsOption(*knownHostsFile_)) {
        return failure(tr("Не удалось подготовить запуск SSH: %@", *knownHostsFile_));
      }
      knownHosts = knownHostsFile_;
      // ssh records the key but does not make the folder.
      std::error_code ignored;
      const auto folder = std::filesystem::path(*knownHosts).parent_path();
      // `create_directories` returns true only when it made the folder, so the permissions of an
      // existing folder are left as they are.
      if (std::filesystem::create_directories(folder, ignored)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
      }
    }
    const auto arguments = SSHServerScriptRunner::sshArguments(user_, host_, knownHosts);
    // Works on a copy, as the settings are const. "force" makes ssh ask through askpass even when
    // a terminal is present; an ssh that does not know this variable needs DISPLAY to be set and
    // no terminal, hence the ":0" default and the new session below.
    EnvironmentVariables environment = settings_.environment;
    const auto display = settings_.environment.find("DISPLAY");
    environment["SSH_ASKPASS"] = askpass;
    environment["SSH_ASKPASS_REQUIRE"] = "force";
    environment["DISPLAY"] = display != settings_.environment.end() ? display->second : ":0";

    auto child = std::make_shared<SSHChild>();
    try {
      const auto spawned = PosixSpawn::spawn(executable_, arguments, environment,
                                             /*withInput=*/true, /*mergeErrors=*/true,
                                             /*newSession=*/true);
      child->pid = spawned.processIdentifier;
      child->input = spawned.inputWriter;
      child->output = spawned.outputReader;
    } catch (const PosixSpawn::Failure& error) {
      return failure(tr("Не удалось запустить ssh: %@", error.description()));
    }
    // The waiting starts right after the spawn, since nothing else reaps the process or raises
    // `finished`.
    std::thread([child] { child->waitForExit(); }).detach();

    {
      // Publishing the child and reading the flag under one lock leaves no gap: a cancel either
      // finds `child_` or has already set `cancelled_`.
      std::lock_guard guard(lock_);
      child_ = child;
      if (cancelled_) child->sendToGroup(SIGTERM);
    }

    auto buffer = std::make_shared<OutputBuffer>();
    auto outputDone = std::make_shared<OneShotEvent>();
    // Starts as a line break so that a run without output counts as being at the start of a line.
    auto lastByte = std::make_shared<char>('\n');
    // Captures copies and not the job, because this thread can outlive it when something keeps the
    // output pipe open.
    std::thread([child, buffer, outputDone, lastByte, onOutput = onOutput_] {
      readOutput(*child, *buffer, onOutput, *lastByte);
      outputDone->raise();
    }).detach();
    auto feeder = std::make_shared<PasswordFeeder>(pipePath, secret_);
    std::thread([feeder] { feeder->run(); }).detach();
    // Needs its own thread: a script larger than the pipe's buffer blocks the writer until ssh
    // reads it, and that must not hold up the time limit.
    std::thread([input = child->input, script = script_] {
      ThreadName::set("pelorin.ssh.input");
      PosixSpawn::writeInput(script, input);
    }).detach();

    bool timedOut = false;
    bool stuck = false;
    // Escalates in steps. With the default settings SIGTERM goes out after 600 seconds, SIGKILL at
    // 605, and at 610 the run counts as stuck and is no longer waited for.
    if (!child->finished.waitFor(settings_.timeoutSeconds)) {
      timedOut = true;
      child->sendToGroup(SIGTERM);
      if (!child->finished.waitFor(settings_.killGraceSeconds)) {
        child->sendToGroup(SIGKILL);
        if (!child->finished.waitFor(settings_.killGraceSeconds)) stuck = true;
      }
    }
    // Comes before the caller removes the folder, since the feeder works on a path inside it.
    feeder->stop();
    // The exit of ssh does not guarantee the end of its output: a process that inherited the pipe
    // can hold it open, so this wait is limited too.
    const bool outputEnded = outputDone->waitFor(2);
    if (outputEnded) {
      std::lock_guard guard(child->lock);
      // Closed only once the reader thread is done. Closing earlier would let the descriptor
      // number be reused while that thread still reads from it.
      if (!child->outputClosed) ::close(child->output);
      child->outputClosed = true;
    }
    bool cancelled = false;
    {
      std::lock_guard guard(lock_);
      // From here a cancel finds no child, and the flag read in this block decides whether the run
      // counts as canceled.
      child_.reset();
      cancelled = cancelled_;
    }

    std::string output = buffer->text();
    std::optional<int> code;
    std::optional<int> signal;
    {
      std::lock_guard guard(child->lock);
      code = child->code;
      signal = child->signal;
    }
    // The key of the server, as recorded on first contact, once ssh got in.
    if (knownHosts && !stuck && !(code && *code == 255)) {
      // Exit code 255 is ssh's own failure status, so no fingerprint is shown for it. A script
      // that failed with code 3 still gets the line, because ssh did log in.
      if (const auto fingerprint = SSHServerScriptRunner::knownHostFingerprint(*knownHosts)) {
        // `lastByte` is read only when the reader has finished, as it is still that thread's
        // variable before then. Otherwise a line break is put in front to be sure the text starts
        // on its own line.
        const std::string line = std::string(outputEnded && *lastByte == '\n' ? "" : "\n") +
                                 tr("Отпечаток ключа сервера: %@", *fingerprint) + "\n";
        output += line;
        if (onOutput_) onOutput_(line);
      }
    }
    if (timedOut) output += tr("\nПревышено время ожидания SSH");
    output = std::string(trimText(output, Trim::whitespace));

    ServerScriptResult result;
    // A cancel outranks the other outcomes: even if ssh also timed out or got stuck, the result
    // says canceled and carries no exit code.
    if (cancelled) {
      result.output = output;
      result.message = tr("Выполнение остановлено");
      result.canceled = true;
      return result;
    }
    // The process was never reaped, so there is neither a code nor a signal to report.
    if (stuck) {
      result.output = output.empty() ? tr("ssh не завершился") : output;
      result.message = tr("ssh не остановился");
      result.timedOut = true;
      return result;
    }
    // An empty `code` is not equal to 0, so success needs a real exit with 0 within the limit. An
    // ssh that exits with 0 after the SIGTERM of a timeout is still not ok.
    result.ok = !signal && !timedOut && code == 0;
    result.exitCode = code;
    result.timedOut = timedOut;
    if (!result.ok) {
      if (timedOut) {
        result.message = tr("Превышено время ожидания SSH");
      } else if (!signal) {
        // The timeout case is handled above, hence the fixed false.
        result.message = SSHServerScriptRunner::failureMessage(code.value_or(0), output, false);
      } else {
        result.message = tr("ssh остановлен сигналом %@", *signal);
      }
    }
    // Ensures the output is never empty. For a silent ssh ended by signal 15 the number shown is
    // 15.
    result.output = !output.empty()
                        ? output
                        : tr("ssh завершился с кодом %@", code.value_or(signal.value_or(0)));
    return result;
  }

  // Returns the error text, or nothing on success. The script is written under a temporary name
  // and renamed, so the final path never holds half a script; the execute permission is required
  // because ssh runs the file as a program.
  static std::optional<std::string> writeAskpass(const std::string& path,
                                                 const std::string& pipePath) {
    const std::string temporary = path + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << SSHServerScriptRunner::askpassScript(pipePath);
      out.close();
      // Checked after `close`, so that an error while flushing counts. Streams need not set
      // `errno`, hence EIO as the substitute.
      if (!out) return systemErrorText(errno != 0 ? errno : EIO);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0 || ::chmod(path.c_str(), 0700) != 0) {
      return systemErrorText(errno);
    }
    return std::nullopt;
  }

  // Reads until end of file or an error. The buffer gets the raw bytes, while the handler gets the
  // chunker's text, so a character split between two reads is not passed on in halves.
  static void readOutput(SSHChild& child, OutputBuffer& buffer,
                         const ServerScriptOutputHandler& onOutput, char& lastByte) {
    ThreadName::set("pelorin.ssh.output");
    UTF8Chunker chunker;
    std::string bytes(kReadBufferSize, '\0');
    for (;;) {
      const ssize_t n = ::read(child.output, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::string_view piece(bytes.data(), static_cast<std::size_t>(n));
      buffer.append(piece);
      lastByte = piece.back();
      const std::string text = chunker.take(piece);
      if (!text.empty() && onOutput) onOutput(text);
    }
    // Whatever the chunker still holds back is handed over at the end of the stream.
    const std::string rest = chunker.flush();
    if (!rest.empty() && onOutput) onOutput(rest);
  }

  const std::string executable_;
  const SSHServerScriptRunner::Settings settings_;
  const std::string host_;
  const std::string user_;
  const std::shared_ptr<SecretBytes> secret_;
  const std::string script_;
  const std::optional<std::string> knownHostsFile_;
  const ServerScriptOutputHandler onOutput_;
  const std::function<void(const ServerScriptResult&)> onFinished_;

  std::mutex lock_;  // child_, cancelled_
  std::shared_ptr<SSHChild> child_;
  bool cancelled_ = false;

  std::mutex resultLock_;
  std::condition_variable resultChanged_;
  std::optional<ServerScriptResult> result_;
};

// A run that failed before anything started.
class FinishedTask : public ServerScriptTask {
 public:
  // Lets `start` return a task for a refused request too, so callers need no null check; the
  // result is there from the beginning and `cancel` has nothing to stop.
  explicit FinishedTask(ServerScriptResult result) : result_(std::move(result)) {}
  void cancel() override {}
  ServerScriptResult result() override { return result_; }
  std::optional<ServerScriptResult> finished() override { return result_; }

 private:
  const ServerScriptResult result_;
};

}  // namespace

SSHServerScriptRunner::SSHServerScriptRunner(Settings settings) : settings_(std::move(settings)) {
  // The search happens once, at construction, and the first match wins, so the order of the
  // candidates is their priority. With no match `executable_` stays empty and `start` refuses
  // every run.
  const auto isExecutable =
      settings_.isExecutable ? settings_.isExecutable : std::function(isExecutableFile);
  for (const auto& candidate : settings_.candidates) {
    if (isExecutable(candidate)) {
      executable_ = candidate;
      break;
    }
  }
}

// The worker's lambda holds the job, so the run goes on even if the caller drops the returned
// task. The job gets its own copy of the settings and does not depend on this runner staying
// alive.
std::shared_ptr<ServerScriptTask> SSHServerScriptRunner::start(
    ServerScriptRequest request, ServerScriptOutputHandler onOutput,
    std::function<void(const ServerScriptResult&)> onFinished) {
  // Wipes the password and calls `onFinished` before `start` returns, on the caller's thread. It
  // refers to `request` and `onFinished`, so it must not be used once they have been moved into
  // the job.
  const auto refuse = [&](const std::string& text) {
    explicit_bzero(request.password.data(), request.password.size());
    auto task = std::make_shared<FinishedTask>(failure(text));
    if (onFinished) onFinished(task->result());
    return task;
  };
  // These are views into `request` and are valid only until it is moved below.
  const std::string_view host = trimText(request.host, Trim::whitespace);
  const std::string_view user = trimText(request.user, Trim::whitespace);
  if (const auto problem = VPSScriptRunner::validate(host, user)) {
    return refuse(L10n::resolve(*problem));
  }
  if (request.password.empty()) return refuse(tr("Введите пароль сервера"));
  // ssh takes askpass output only up to the first line break, so such a password would be cut
  // short.
  if (hasLineBreak(request.password)) {
    return refuse(tr("Пароль не может содержать перевод строки"));
  }
  if (!executable_) return refuse(tr("Не найден ssh: установите пакет openssh-client"));

  auto job = std::make_shared<SSHJob>(*executable_, settings_, std::move(request),
                                      std::move(onOutput), std::move(onFinished));
  std::thread([job] {
    ThreadName::set("pelorin.ssh.run");
    job->deliver(job->execute());
  }).detach();
  return job;
}

// Blocks the calling thread until the run is over; the temporary task lives until `result` has
// returned.
ServerScriptResult SSHServerScriptRunner::run(ServerScriptRequest request,
                                              ServerScriptOutputHandler onOutput) {
  return start(std::move(request), std::move(onOutput))->result();
}

std::vector<std::string> SSHServerScriptRunner::sshArguments(
    const std::string& user, const std::string& host,
    const std::optional<std::string>& knownHostsFile) {
  // "accept-new" records the key of an unknown server but refuses a changed one. A single password
  // prompt means a wrong password fails at once instead of being offered again.
  std::vector<std::string> arguments = {
      "-o", "StrictHostKeyChecking=accept-new",
      "-o", "PreferredAuthentications=password,keyboard-interactive",
      "-o", "PubkeyAuthentication=no",
      "-o", "NumberOfPasswordPrompts=1",
      "-o", "ConnectTimeout=20",
      "-o", "ServerAliveInterval=30"};
  if (knownHostsFile) {
    if (const auto option = knownHostsOption(*knownHostsFile)) {
      arguments.insert(arguments.end(), {"-o", *option});
    }
  }
  arguments.insert(arguments.end(), {user + "@" + host, "bash", "-s"});
  return arguments;
}

// Codes other than 0 and 255 come from the remote script, so 3 is reported as the script's own
// code. Only for 255 is the output searched for a known ssh error.
std::optional<std::string> SSHServerScriptRunner::failureMessage(std::int32_t exitCode,
                                                                 std::string_view output,
                                                                 bool timedOut) {
  if (timedOut) return tr("Превышено время ожидания SSH");
  if (exitCode == 0) return std::nullopt;
  if (exitCode != 255) return tr("Скрипт на сервере завершился с кодом %@", exitCode);
  const std::string lower = lowercasedASCII(output);
  struct Row {
    std::vector<std::string_view> phrases;
    std::string_view key;
  };
  // The phrases must be lowercase, as they are compared with lowercased output. Rows are tried
  // from top to bottom, so output with both "permission denied" and "connection closed" is
  // reported as a rejected login.
  static const std::vector<Row> rows = {
      {{"permission denied"}, "Сервер не принял пароль или пользователя"},
      {{"host key verification failed", "remote host identification has changed"},
       "Ключ сервера изменился: удалите его старую запись командой ssh-keygen -R <адрес> и "
       "повторите"},
      {{"could not resolve hostname", "name or service not known", "no such host is known"},
       "Адрес VPS не найден: проверьте имя сервера"},
      {{"connection refused"},
       "Сервер отказал в соединении: проверьте адрес и что на порту 22 работает SSH"},
      {{"timed out", "no route to host", "network is unreachable"},
       "Сервер не ответил: проверьте адрес VPS и сеть"},
      {{"connection closed", "connection reset"}, "Сервер закрыл соединение"},
  };
  for (const auto& row : rows) {
    for (const auto phrase : row.phrases) {
      if (lower.find(phrase) != std::string::npos) return tr(row.key);
    }
  }
  return tr("SSH не смог подключиться к серверу (код 255)");
}

// Tries each base in turn and moves on when the folder cannot be created there; empty only when
// all of them fail.
std::optional<std::string> SSHServerScriptRunner::makeScratchDirectory(
    const std::optional<std::string>& scratchBase, const EnvironmentVariables& environment) {
  std::vector<std::string> candidates;
  if (scratchBase) candidates.push_back(*scratchBase);
  if (const auto runtime = environment.find("XDG_RUNTIME_DIR");
      runtime != environment.end() && runtime->second.starts_with("/")) {
    candidates.push_back(runtime->second);
  }
  std::error_code error;
  const auto temporary = std::filesystem::temp_directory_path(error);
  candidates.push_back(error ? std::string("/tmp") : temporary.string());
  for (std::string base : candidates) {
    if (!base.ends_with("/")) base += "/";
    std::string pattern = base + "pelorin-ssh-XXXXXX";
    // `mkdtemp` replaces the X's in place, so `pattern` then holds the path of the new folder,
    // which only its owner can enter.
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return std::nullopt;
}

// Inside single quotes the shell treats everything literally except the quote itself, which has to
// close, escape and reopen them: /tmp/a'b/pw becomes '/tmp/a'\''b/pw'. `exec` puts cat in the
// shell's place, so the process ssh started reads the pipe itself.
std::string SSHServerScriptRunner::askpassScript(const std::string& pipePath) {
  std::string quoted = "'";
  for (char c : pipePath) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return "#!/bin/sh\nexec /bin/cat -- " + quoted + "\n";
}

// Skips blank lines, comments and lines with missing fields or undecodable keys, and hashes the
// first key that remains. An unreadable file simply yields no lines and so no fingerprint.
std::optional<std::string> SSHServerScriptRunner::knownHostFingerprint(
    const std::string& knownHostsFile) {
  std::ifstream in(knownHostsFile);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string hosts;
    std::string type;
    std::string key;
    if (!(fields >> hosts >> type >> key)) continue;
    if (hosts.starts_with("@")) {  // a marker such as @revoked comes first
      // The three fields read so far are one place off: for "@revoked host ssh-ed25519 KEY",
      // `type` holds the host and `key` the type, so both shift and the real key is read next.
      hosts = type;
      type = key;
      if (!(fields >> key)) continue;
    }
    const auto blob = base64Decode(key);
    if (!blob) continue;
    const auto digest = sha256(std::span<const std::uint8_t>(blob->data(), blob->size()));
    // ssh prints fingerprints without padding: the 32 bytes of the digest encode to 44 characters
    // ending in one "=", and 43 remain.
    std::string text = base64Encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return "SHA256:" + text;
  }
  return std::nullopt;
}

}  // namespace pelorin
