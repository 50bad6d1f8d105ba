/*
 * Starts small system programs through PosixSpawn and checks both sides: what the child receives
 * and what the parent still holds afterwards. Child state is read from the child's own output or
 * from /proc, so the tests need a Linux system with the usual tools. A typical test spawns, reads
 * the output pipe to its end, then waits for the process. Descriptors, signal actions and the
 * signal mask belong to the whole test program or its thread, so tests that change them put them
 * back for the tests that follow.
 */
#include "core/process/posix_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/process/child_environment.h"

namespace pelorin::posix_spawn_test {
namespace {

// Takes over the descriptor and closes it at the end. It returns only once every write end of the
// pipe is closed, so a copy leaked into another process would make it hang.
std::string readToEnd(int descriptor) {
  std::string bytes;
  char buffer[4096];
  while (true) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

// Returns the raw wait status, not the exit code: 0 means a normal exit with code 0, anything else
// needs the WIF macros.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Closes just the descriptors the caller owns. The child-side numbers in Child were closed by
// spawn and may already belong to something else.
void closeAll(const PosixSpawn::Child& child) {
  for (int descriptor : {child.inputWriter, child.outputReader, child.errorReader})
    if (descriptor >= 0) ::close(descriptor);
}

std::vector<std::string> descriptorNames(pid_t pid) {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted, as text: "10" would come before "2".
  std::sort(names.begin(), names.end());
  return names;
}

// The hexadecimal signal set of one line of /proc/<pid>/status ("SigBlk").
std::uint64_t signalSet(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The match must begin at position 0 and include the colon. What follows the colon starts with
  // white space, which stoull skips before reading base 16.
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  // Records the failure without ending the test, so the 0 returned next cannot pass for an empty
  // set unnoticed.
  ADD_FAILURE() << "no " << field << " line";
  return 0;
}

// Signal n is bit n - 1, as there is no signal 0: SIGTERM (15) is bit 14, so a set of 0x4000 holds
// it alone.
bool inSet(std::uint64_t set, int signal) {
  return (set >> (signal - 1)) & 1u;
}

TEST(PosixSpawn, MissingProgramFailsWithTheSystemText) {
  try {
    PosixSpawn::spawn("/nonexistent/program", {}, ChildEnvironment::standard(), true, false);
    FAIL() << "spawn did not throw";
  } catch (const PosixSpawn::Failure& failure) {
    EXPECT_EQ(failure.description(), "No such file or directory");
    EXPECT_STREQ(failure.what(), "No such file or directory");
  }
}

TEST(PosixSpawn, MalformedCommandLinesAreRefusedWhole) {
  using Arguments = std::vector<std::string>;
  // The explicit length keeps the NUL and the "b"; built from the literal alone, the string would
  // end after "a".
  const std::string withNul("a\0b", 3);
  struct Case {
    std::string executable;
    Arguments arguments;
    EnvironmentVariables environment;
  };
  // The cases put a NUL in an argument, the path and a value, and try an empty path, a name with
  // "=" and an empty name.
  for (const Case& c :
       {Case{"/bin/echo", {"ok", withNul}, {}}, Case{"/bin/echo" + withNul, {}, {}},
        Case{"", {}, {}}, Case{"/bin/echo", {}, {{"A=B", "C"}}}, Case{"/bin/echo", {}, {{"", "C"}}},
        Case{"/bin/echo", {}, {{"A", withNul}}}}) {
    try {
      PosixSpawn::spawn(c.executable, c.arguments, c.environment, false, false);
      ADD_FAILURE() << "spawned " << c.executable;
    } catch (const PosixSpawn::Failure& failure) {
      EXPECT_EQ(failure.description(), "Invalid argument");
    }
  }
}

TEST(PosixSpawn, NoDescriptorLeftOpenAfterAFailure) {
  auto before = PosixSpawn::openDescriptors();
  // Each round opens a different set before posix_spawn fails: 0 has two output pipes and
  // /dev/null, 1 has an input pipe as well, 2 has one merged pipe and /dev/null.
  for (int i = 0; i < 3; ++i)
    EXPECT_THROW(PosixSpawn::spawn("/nonexistent", {}, {}, i == 1, i == 2), PosixSpawn::Failure);
  EXPECT_EQ(PosixSpawn::openDescriptors(), before);
}

TEST(PosixSpawn, ChildGetsExactlyTheGivenEnvironmentAndArguments) {
  auto child = PosixSpawn::spawn("/usr/bin/env", {}, {{"ONLY", "this one"}}, false, false);
  // Reading one pipe to its end before the other works because env writes little; a child that
  // filled the error pipe meanwhile would block, and so would this read.
  EXPECT_EQ(readToEnd(child.outputReader), "ONLY=this one\n");
  EXPECT_EQ(readToEnd(child.errorReader), "");
  EXPECT_EQ(waitFor(child.processIdentifier), 0);

  // printf repeats its format for each argument, so the brackets show where each one begins and
  // ends. No shell is involved: the quotes, the empty text and $HOME must arrive unchanged.
  child =
      PosixSpawn::spawn("/usr/bin/printf", {"[%s]", "a b", "'c'", "", "$HOME"}, {}, false, false);
  EXPECT_EQ(readToEnd(child.outputReader), "[a b]['c'][][$HOME]");
  ::close(child.errorReader);
  waitFor(child.processIdentifier);
}

TEST(PosixSpawn, ErrorsSeparateOrMerged) {
  std::vector<std::string> script = {"-c", "echo out; echo err >&2; echo out2"};
  auto separate = PosixSpawn::spawn("/bin/sh", script, ChildEnvironment::standard(), false, false);
  EXPECT_EQ(readToEnd(separate.outputReader), "out\nout2\n");
  EXPECT_EQ(readToEnd(separate.errorReader), "err\n");
  waitFor(separate.processIdentifier);

  // Both streams share one pipe here, so the lines arrive in the order the script wrote them.
  auto merged = PosixSpawn::spawn("/bin/sh", script, ChildEnvironment::standard(), false, true);
  EXPECT_EQ(merged.errorReader, -1);
  EXPECT_EQ(merged.errorWriter, merged.outputWriter);
  EXPECT_EQ(readToEnd(merged.outputReader), "out\nerr\nout2\n");
  waitFor(merged.processIdentifier);
}

TEST(PosixSpawn, InputPipeReachesTheChild) {
  auto child = PosixSpawn::spawn("/bin/cat", {}, ChildEnvironment::standard(), true, false);
  ASSERT_GE(child.inputWriter, 0);
  // writeInput closes the write end after the last byte. That gives cat its end of input; without
  // it cat would keep running and the read below would not return.
  std::thread writer([&] { PosixSpawn::writeInput("through the pipe", child.inputWriter); });
  EXPECT_EQ(readToEnd(child.outputReader), "through the pipe");
  writer.join();
  ::close(child.errorReader);
  EXPECT_EQ(waitFor(child.processIdentifier), 0);
}

// The child sees only descriptors 0-2 (its input /dev/null), an empty signal
// mask, and default actions for the terminating signals even where this
// process blocks or ignores them.
TEST(PosixSpawn, ChildStartsClean) {
  int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec on purpose
  ASSERT_GE(leaked, 0);
  int leakedPipe[2];
  ASSERT_EQ(::pipe(leakedPipe), 0);
  struct sigaction ignore {
  }, previousHup{}, previousUsr1{};
  // An ignored signal stays ignored across exec, and a blocked one stays blocked, so the child
  // shows these settings unless the spawn resets them.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &previousHup);
  ::sigaction(SIGUSR1, &ignore, &previousUsr1);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

  auto child = PosixSpawn::spawn("/bin/sleep", {"10"}, ChildEnvironment::standard(), false, false);

  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGHUP, &previousHup, nullptr);
  ::sigaction(SIGUSR1, &previousUsr1, nullptr);
  ::close(leaked);
  ::close(leakedPipe[0]);
  ::close(leakedPipe[1]);

  pid_t pid = child.processIdentifier;
  // Wait until sleep sleeps: by then the dynamic loader has closed the
  // libraries it opened, and only what the spawn passed on is left.
  const std::vector<std::string> standardOnly{"0", "1", "2"};
  // Polls for at most 500 × 10 ms, about 5 s. If the name never shows up, the checks below run
  // anyway.
  for (int i = 0; i < 500; ++i) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string waitingIn;
    std::getline(wchan, waitingIn);
    if (waitingIn.find("nanosleep") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(descriptorNames(pid), standardOnly);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  EXPECT_EQ(signalSet(pid, "SigBlk"), 0u);
  // SIGPIPE is ignored by ignoreBrokenPipes and is not among the signals spawn resets, so the
  // child inherits that.
  std::uint64_t ignored = signalSet(pid, "SigIgn");
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM})
    EXPECT_FALSE(inSet(ignored, signal)) << "signal " << signal;
  // What the daemon ignores beyond those stays ignored.
  EXPECT_TRUE(inSet(ignored, SIGPIPE));

  ::kill(pid, SIGKILL);
  closeAll(child);
  // The /proc checks come before the kill, since an ended process no longer shows its descriptors.
  int status = waitFor(pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

// Spawns on several threads at once, while the parent holds a descriptor
// without close-on-exec: every child still has its own three descriptors
// and nothing else, its own output included.
TEST(PosixSpawn, ChildrenSpawnedSideBySideStartClean) {
  int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec on purpose
  ASSERT_GE(leaked, 0);
  constexpr int kChildren = 8;
  // Sized before the threads start: each thread writes its own element and the vector does not
  // reallocate, so no lock is needed.
  std::vector<PosixSpawn::Child> children(kChildren);
  std::vector<std::thread> threads;
  for (int index = 0; index < kChildren; ++index) {
    threads.emplace_back([&children, index] {
      children[static_cast<std::size_t>(index)] =
          PosixSpawn::spawn("/bin/sh", {"-c", "ls /proc/self/fd; echo " + std::to_string(index)},
                            ChildEnvironment::standard(), false, false);
    });
  }
  // The leaked descriptor has to stay open until every spawn has returned, or later children would
  // have nothing to inherit.
  for (auto& thread : threads) thread.join();
  ::close(leaked);
  for (int index = 0; index < kChildren; ++index) {
    const PosixSpawn::Child& child = children[static_cast<std::size_t>(index)];
    ::close(child.errorReader);
    // A pipe end inherited from a sibling would show up here as an extra number.
    const std::string output = readToEnd(child.outputReader);
    // ls lists the directory it reads as its own descriptor 3.
    EXPECT_EQ(output, "0\n1\n2\n3\n" + std::to_string(index) + "\n") << "child " << index;
    const int status = waitFor(child.processIdentifier);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(PosixSpawn, WritingToAClosedPipeNeverRaisesSigpipe) {
  // Even with the default action (which would end this test program), a
  // reader that went away only stops the writing.
  struct sigaction defaultAction {
  }, previous{};
  // An earlier spawn in this program may have left SIGPIPE ignored, which would hide a raised
  // signal, so the default is set explicitly.
  defaultAction.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &defaultAction, &previous);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  // With the read end already closed the first write fails with EPIPE, and writeAll gives up on
  // the rest of the 200000 bytes.
  PosixSpawn::writeInput(std::string(200000, 'x'), ends[1]);
  EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1) << "the descriptor is closed";

  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // The blocked SIGPIPE stays pending until writeAll consumes it; left there, it would end the
  // program as soon as the mask is restored.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// The action is set once per process, at the first spawn. A test that changes SIGPIPE without
// restoring it would make this one fail.
TEST(PosixSpawn, SpawningIgnoresSigpipeForTheProcess) {
  auto child = PosixSpawn::spawn("/bin/true", {}, {}, false, false);
  closeAll(child);
  waitFor(child.processIdentifier);
  struct sigaction current {};
  ::sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(PosixSpawn, OpenDescriptorsListsOurs) {
  int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto listed = PosixSpawn::openDescriptors();
  EXPECT_NE(std::find(listed.begin(), listed.end(), descriptor), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), 0), listed.end());
  ::close(descriptor);
  // The listing's own directory handle may now get the freed number; openDescriptors leaves that
  // handle out, so the number must still be absent.
  listed = PosixSpawn::openDescriptors();
  EXPECT_EQ(std::find(listed.begin(), listed.end(), descriptor), listed.end());
}

}  // namespace
}  // namespace pelorin::posix_spawn_test
