#include "core/process/posix_spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>

#include "core/socket/sockets.h"

namespace pelorin::PosixSpawn {

namespace {

std::mutex& spawnLock() {
  static auto* lock = new std::mutex();  // never destroyed: spawns may run during exit
  return *lock;
}

constexpr int kDefaultSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
constexpr bool kHasCloseFrom = true;
int addCloseFrom(posix_spawn_file_actions_t* actions, int from) {
  return posix_spawn_file_actions_addclosefrom_np(actions, from);
}
#else
constexpr bool kHasCloseFrom = false;
int addCloseFrom(posix_spawn_file_actions_t*, int) {
  return ENOSYS;
}
#endif

// Every descriptor a spawn opened, closed again on failure paths.
class OpenedDescriptors {
 public:
  ~OpenedDescriptors() {
    if (!released_) closeAll();
  }
  void add(int descriptor) { descriptors_.push_back(descriptor); }
  void closeAll() {
    for (int descriptor : descriptors_) ::close(descriptor);
    descriptors_.clear();
  }
  void release() { released_ = true; }

 private:
  std::vector<int> descriptors_;
  bool released_ = false;
};

// Moves a descriptor to 3 or above, so that putting the child's standard
// descriptors in place can never overwrite one of them (a parent whose own
// 0, 1 or 2 are closed gets low numbers from pipe).
int aboveStandard(int descriptor) {
  if (descriptor > 2) return descriptor;
  int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(descriptor);
  errno = saved;
  return moved;
}

void makePipe(int ends[2], OpenedDescriptors& opened) {
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    int code = errno;
    opened.closeAll();
    throw Failure("pipe: " + Sockets::errorText(code));
  }
  int code = 0;
  for (int i = 0; i < 2; ++i) {
    ends[i] = aboveStandard(ends[i]);
    if (ends[i] < 0 && code == 0) code = errno;
  }
  if (code != 0) {
    for (int i = 0; i < 2; ++i)
      if (ends[i] >= 0) ::close(ends[i]);
    opened.closeAll();
    throw Failure("pipe: " + Sockets::errorText(code));
  }
  opened.add(ends[0]);
  opened.add(ends[1]);
}

// Copies of texts with a null-terminated pointer list, as exec wants them.
class CStringVector {
 public:
  explicit CStringVector(std::vector<std::string> texts) : texts_(std::move(texts)) {
    pointers_.reserve(texts_.size() + 1);
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  char* const* data() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// A NUL byte would silently cut an argument short, and a "=" in a variable's
// name would set another variable: such a command line is refused whole.
bool isWellFormed(const std::string& executable, const std::vector<std::string>& arguments,
                  const EnvironmentVariables& environment) {
  auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (executable.empty() || hasNul(executable)) return false;
  for (const auto& argument : arguments)
    if (hasNul(argument)) return false;
  for (const auto& [name, value] : environment)
    if (name.empty() || hasNul(name) || name.find('=') != std::string::npos || hasNul(value))
      return false;
  return true;
}

void closeOnce(int descriptor, std::vector<int>& closed) {
  if (descriptor < 0) return;
  for (int already : closed)
    if (already == descriptor) return;
  ::close(descriptor);
  closed.push_back(descriptor);
}

}  // namespace

void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::int32_t> openDescriptors() {
  std::vector<std::int32_t> descriptors;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return descriptors;
  int own = ::dirfd(directory);
  while (dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    std::int32_t number = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size() || name.empty()) continue;
    if (number != own) descriptors.push_back(number);
  }
  ::closedir(directory);
  return descriptors;
}

Child spawn(const std::string& executable, const std::vector<std::string>& arguments,
            const EnvironmentVariables& environment, bool withInput, bool mergeErrors,
            bool newSession) {
  ignoreBrokenPipes();
  if (!isWellFormed(executable, arguments, environment)) throw Failure(Sockets::errorText(EINVAL));
  // The child closes every descriptor above 2 itself (closefrom), and the
  // spawn's own descriptors are close-on-exec: spawns on several threads
  // start side by side. Only a child that is handed a list of descriptors
  // to close needs the lock, so that no other spawn closes one of them
  // between the listing and the start.
  std::unique_lock guard(spawnLock(), std::defer_lock);
  if (!kHasCloseFrom) guard.lock();
  OpenedDescriptors opened;
  Child child;

  int output[2];
  makePipe(output, opened);
  child.outputReader = output[0];
  child.outputWriter = output[1];

  if (mergeErrors) {
    child.errorWriter = child.outputWriter;
  } else {
    int error[2];
    makePipe(error, opened);
    child.errorReader = error[0];
    child.errorWriter = error[1];
  }

  if (withInput) {
    int input[2];
    makePipe(input, opened);
    child.childInput = input[0];
    child.inputWriter = input[1];
  } else {
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) null = aboveStandard(null);
    if (null < 0) {
      int code = errno;
      opened.closeAll();
      throw Failure("/dev/null: " + Sockets::errorText(code));
    }
    opened.add(null);
    child.childInput = null;
  }

  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  ::posix_spawnattr_setsigmask(&attributes, &signals);
  for (int signal : kDefaultSignals) sigaddset(&signals, signal);
  ::posix_spawnattr_setsigdefault(&attributes, &signals);
  const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  ::posix_spawnattr_setflags(&attributes, newSession ? flags | POSIX_SPAWN_SETSID : flags);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, child.childInput, 0);
  ::posix_spawn_file_actions_adddup2(&actions, child.outputWriter, 1);
  ::posix_spawn_file_actions_adddup2(&actions, child.errorWriter, 2);
  if (!kHasCloseFrom || addCloseFrom(&actions, 3) != 0) {
    if (!guard.owns_lock()) guard.lock();
    for (std::int32_t descriptor : openDescriptors())
      if (descriptor >= 3) ::posix_spawn_file_actions_addclose(&actions, descriptor);
  }

  std::vector<std::string> argumentTexts;
  argumentTexts.reserve(arguments.size() + 1);
  argumentTexts.push_back(executable);
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentTexts;
  environmentTexts.reserve(environment.size());
  for (const auto& [name, value] : environment) environmentTexts.push_back(name + "=" + value);
  CStringVector argv(std::move(argumentTexts));
  CStringVector envp(std::move(environmentTexts));

  pid_t pid = 0;
  int result =
      ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (result == EINVAL && newSession) {
    // A C library or kernel that cannot start a session: run without one.
    ::posix_spawnattr_setflags(&attributes, flags);
    result =
        ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  }

  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);

  std::vector<int> closed;
  closeOnce(child.childInput, closed);
  closeOnce(child.outputWriter, closed);
  closeOnce(child.errorWriter, closed);
  opened.release();

  if (result != 0) {
    closeOnce(child.inputWriter, closed);
    closeOnce(child.outputReader, closed);
    closeOnce(child.errorReader, closed);
    throw Failure(Sockets::errorText(result));
  }
  child.processIdentifier = pid;
  return child;
}

void writeInput(std::string_view bytes, std::int32_t descriptor) {
  writeAll(bytes, descriptor);
  if (descriptor >= 0) ::close(descriptor);
}

void writeAll(std::string_view bytes, std::int32_t descriptor) {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);

  std::size_t written = 0;
  while (descriptor >= 0 && written < bytes.size()) {
    ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count >= 0) {
      written += static_cast<std::size_t>(count);
    } else if (errno != EINTR) {
      break;  // the child closed its input or ended: the rest is dropped
    }
  }

  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    timespec zero{0, 0};
    ::sigtimedwait(&brokenPipe, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace pelorin::PosixSpawn
