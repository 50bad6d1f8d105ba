/*
 * Checks the runner that feeds a shell script to a server through ssh, mostly with a fake ssh
 * program in place of the real client, so no network is needed. One group of tests calls the
 * static helpers directly: argument list, failure texts, askpass script, scratch folder and key
 * fingerprint. The other group builds a runner from shared settings, sends it a request and
 * compares the whole result, while a collector gathers the streamed output. The run tests share
 * one pattern: a temporary directory is the scratch base, and it must be empty again once the
 * result is there. The fake program is found relative to the working directory, so the tests have
 * to start where testdata lies.
 */
#include "agent/ssh/ssh_server_script_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "agent/ssh/script_run.h"
#include "agent/ssh/utf8_chunker.h"
#include "core/base/utf8.h"
#include "core/crypto/sha256.h"
#include "core/process/child_environment.h"
#include "core/text/l10n.h"
#include "testlab/lab_process.h"
#include "testlab/process/child_checks.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"
#include "testlab/wait_until.h"

namespace pelorin::ssh_server_script_runner_test {
namespace {

const std::string kPassword = " pa$$ word 'x' ";  // spaces at both ends are part of it

std::string fakeSSH() {
  return (std::filesystem::current_path() / "testdata" / "fake-ssh").string();
}

// Only the path text of `scratch` is copied, so the caller keeps the directory object alive for as
// long as the runner is in use.
SSHServerScriptRunner::Settings fakeSettings(const testlab::TempDirectory& scratch) {
  SSHServerScriptRunner::Settings settings;
  settings.candidates = {fakeSSH()};
  // The fake gets a hash of the password, not the password itself. With the plain text here, the
  // check that no process shows the password during a run would fail because of the test's own
  // settings.
  settings.environment =
      ChildEnvironment::merging({{"FAKE_SSH_PASSWORD_SHA256", sha256Hex(kPassword)}});
  settings.timeoutSeconds = 30;
  settings.scratchBase = scratch.path().string();
  return settings;
}

// Host and user carry stray spaces and a line break on purpose: each run made through this helper
// also needs the runner to cope with them. The password must arrive unchanged, outer spaces
// included. The last field, the known-hosts file, stays unset.
ServerScriptRequest requestFor(std::string script, std::string password = kPassword) {
  return {" 203.0.113.7\n", " root ", std::move(password), std::move(script), std::nullopt};
}

// Collects the streamed pieces.
struct Collected {
  // Guards `pieces`, because the cancel test reads them from its own thread while the run is still
  // delivering output.
  std::mutex lock;
  std::vector<std::string> pieces;
  ServerScriptOutputHandler handler() {
    // The handler keeps a pointer to this object, so a Collected has to outlive the run it was
    // passed to.
    return [this](const std::string& piece) {
      std::lock_guard guard(lock);
      pieces.push_back(piece);
    };
  }
  std::string joined() {
    std::lock_guard guard(lock);
    std::string text;
    for (const auto& piece : pieces) text += piece;
    return text;
  }
};

TEST(SSHServerScriptRunnerTest, ArgumentsAreFixedAndTheKnownHostsFileIsQuoted) {
  const std::vector<std::string> fixed = {
      "-o", "StrictHostKeyChecking=accept-new",
      "-o", "PreferredAuthentications=password,keyboard-interactive",
      "-o", "PubkeyAuthentication=no",
      "-o", "NumberOfPasswordPrompts=1",
      "-o", "ConnectTimeout=20",
      "-o", "ServerAliveInterval=30"};
  auto expected = fixed;
  // The options come before the destination, since ssh takes what follows it as the remote
  // command. With `bash -s` the script is read from standard input and so never appears among the
  // arguments.
  expected.insert(expected.end(), {"root@203.0.113.7", "bash", "-s"});
  EXPECT_EQ(SSHServerScriptRunner::sshArguments("root", "203.0.113.7"), expected);

  expected = fixed;
  // ssh expands % sequences in this option and splits its value at spaces. The path is therefore
  // quoted and its % doubled: `100%` has to be passed as `100%%` to name the same folder.
  expected.insert(expected.end(), {"-o", "UserKnownHostsFile=\"/home/a b/100%%/known_hosts\"",
                                   "admin@vps.example", "bash", "-s"});
  EXPECT_EQ(
      SSHServerScriptRunner::sshArguments("admin", "vps.example", "/home/a b/100%/known_hosts"),
      expected);
}

TEST(SSHServerScriptRunnerTest, FailureMessages) {
  struct Case {
    int code;
    std::string output;
    bool timedOut;
    std::optional<std::string> key;  // none: success
    std::string value;               // for the exit code text
  };
  // Exit code 255 is ssh's own failure, and only then is the output searched for a cause: code 3
  // with "Permission denied" is still the script's code. A timeout wins even over code 0. Matching
  // ignores case, and a refused password is reported ahead of the closed connection that follows
  // it in the same output.
  const std::vector<Case> cases = {
      {0, "anything", false, std::nullopt, ""},
      {0, "", true, "Превышено время ожидания SSH", ""},
      {3, "Permission denied", false, "Скрипт на сервере завершился с кодом %@", "3"},
      {255, "root@x: PERMISSION DENIED (password)", false,
       "Сервер не принял пароль или пользователя", ""},
      {255, "Permission denied\nConnection closed by 203.0.113.7", false,
       "Сервер не принял пароль или пользователя", ""},
      {255, "@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@", false,
       "Ключ сервера изменился: удалите его старую запись командой ssh-keygen -R <адрес> и "
       "повторите",
       ""},
      {255, "Host key verification failed.", false,
       "Ключ сервера изменился: удалите его старую запись командой ssh-keygen -R <адрес> и "
       "повторите",
       ""},
      {255, "ssh: Could not resolve hostname vps: Name or service not known", false,
       "Адрес VPS не найден: проверьте имя сервера", ""},
      {255, "ssh: connect to host 203.0.113.7 port 22: Connection refused", false,
       "Сервер отказал в соединении: проверьте адрес и что на порту 22 работает SSH", ""},
      {255, "ssh: connect to host 203.0.113.7 port 22: Connection timed out", false,
       "Сервер не ответил: проверьте адрес VPS и сеть", ""},
      {255, "No route to host", false, "Сервер не ответил: проверьте адрес VPS и сеть", ""},
      {255, "Connection reset by peer", false, "Сервер закрыл соединение", ""},
      {255, "something else", false, "SSH не смог подключиться к серверу (код 255)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto message = SSHServerScriptRunner::failureMessage(c.code, c.output, c.timedOut);
    if (!c.key) {
      EXPECT_FALSE(message.has_value());
    } else if (c.value.empty()) {
      EXPECT_EQ(message, tr(*c.key));
    } else {
      EXPECT_EQ(message, tr(*c.key, c.value));
    }
  }
}

TEST(SSHServerScriptRunnerTest, ChunkerHoldsBackOnlyAnUnfinishedCharacter) {
  struct Case {
    std::string bytes;
    std::size_t complete;
  };
  // `complete` is the number of leading bytes that may be passed on now. For "a\xE2\x82" the lead
  // byte E2 announces three bytes and two are there, so only the "a" goes out, giving 1. Bytes
  // that no later input could turn into a character are not held back, or the stream would stall
  // on them.
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"a\xD0", 1},              // two-byte lead alone
      {"a\xD0\xB6", 3},          // "ж" whole
      {"a\xE2\x82", 1},          // three-byte character missing one
      {"a\xF0\x9F\x98", 1},      // four-byte character missing one
      {"a\xF0\x9F\x98\x80", 5},  // whole
      {"\x80\x80", 2},           // only continuation bytes: passed on
      {"a\x80\x80\x80\x80", 5},  // four continuation bytes: passed on
      {"a\xC0", 1},              // a two-byte lead, even an overlong one, waits
      {"a\xFF", 2},              // never a lead: passed on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8Chunker::completeLength(c.bytes), c.complete) << testing::PrintToString(c.bytes);
  }
  // D0 is kept from the first call and joined with B6 in the second, which yields "ж" and then
  // "y". The lone E2 produces nothing until flush(), which puts the replacement character U+FFFD
  // in its place because no more bytes will come.
  UTF8Chunker chunker;
  EXPECT_EQ(chunker.take("x\xD0"), "x");
  EXPECT_EQ(chunker.take("\xB6y"), "\xD0\xB6y");
  EXPECT_EQ(chunker.take("\xE2"), "");
  EXPECT_EQ(chunker.flush(), "\xEF\xBF\xBD");
}

TEST(SSHServerScriptRunnerTest, RefusalsComeBeforeAnythingIsMade) {
  testlab::TempDirectory scratch;
  struct Case {
    std::string host;
    std::string user;
    std::string password;
    bool sshPresent;
    std::string text;
  };
  // The password "a\xE2\x80\xA8z" contains U+2028, the Unicode line separator, which is refused
  // just like a plain line feed.
  const std::vector<Case> cases = {
      {"", "root", "p", true, tr("Укажите адрес VPS")},
      {"-oProxyCommand=x", "root", "p", true, tr("Адрес и пользователь не могут начинаться с «-»")},
      {"h", "root@x", "p", true, tr("Имя пользователя SSH содержит недопустимый символ")},
      {"h", "root", "", true, tr("Введите пароль сервера")},
      {"h", "root", "\n", true, tr("Пароль не может содержать перевод строки")},
      {"h", "root", "a\xE2\x80\xA8z", true, tr("Пароль не может содержать перевод строки")},
      {"h", "root", "p", false, tr("Не найден ssh: установите пакет openssh-client")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = fakeSettings(scratch);
    // Declared before the runner because the lookup callback holds a reference to it.
    std::atomic<int> checked = 0;
    settings.candidates = {"/usr/bin/ssh", "/bin/ssh", "/usr/local/bin/ssh"};
    settings.isExecutable = [&](const std::string&) {
      ++checked;
      return c.sshPresent;
    };
    SSHServerScriptRunner runner(settings);
    EXPECT_EQ(runner.isAvailable(), c.sshPresent);
    // The search stops at the first candidate that is executable, hence 1 call when ssh is
    // present; when it is absent, all 3 paths are tried.
    EXPECT_EQ(checked.load(), c.sshPresent ? 1 : 3);
    const auto result = runner.run({c.host, c.user, c.password, "true", std::nullopt});
    // A refusal puts its text in both the output and the message and has no exit code, since no
    // process was started.
    EXPECT_EQ(result, (ServerScriptResult{false, c.text, std::nullopt, c.text, false, false}));
    EXPECT_EQ(checked.load(), c.sshPresent ? 1 : 3) << "nothing is looked up at run time";
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  }
}

TEST(SSHServerScriptRunnerTest, RunsEndWithTheirOutputCodeAndMessage) {
  testlab::TempDirectory scratch;
  struct Case {
    std::string script;
    std::string password;
    ServerScriptResult expected;
  };
  // Standard error is merged into the output and the last line break is trimmed: `$1` is empty, so
  // the first script gives "bash ", a line break and "done". When a run prints nothing, a line
  // about how ssh ended replaces the output, even on success. A death by signal leaves the exit
  // code unset and puts the signal number in both texts.
  const std::vector<Case> cases = {
      {"echo \"$0 $1\"; echo done >&2",
       kPassword,
       {true, "bash \ndone", 0, std::nullopt, false, false}},
      {"echo failing; exit 3",
       kPassword,
       {false, "failing", 3, tr("Скрипт на сервере завершился с кодом %@", 3), false, false}},
      {"", kPassword, {true, tr("ssh завершился с кодом %@", 0), 0, std::nullopt, false, false}},
      {"true",
       "wrong",
       {false, "root@host: Permission denied (publickey,password).", 255,
        tr("Сервер не принял пароль или пользователя"), false, false}},
      {"kill -USR1 $$",
       kPassword,
       {false, tr("ssh завершился с кодом %@", SIGUSR1), std::nullopt,
        tr("ssh остановлен сигналом %@", SIGUSR1), false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    SSHServerScriptRunner runner(fakeSettings(scratch));
    ASSERT_TRUE(runner.isAvailable());
    Collected collected;
    const auto result = runner.run(requestFor(c.script, c.password), collected.handler());
    EXPECT_EQ(result, c.expected);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the scratch folder goes";
  }
}

TEST(SSHServerScriptRunnerTest, OutputStreamsWholeCharactersAndKeepsTheNewestMegabyte) {
  testlab::TempDirectory scratch;
  SSHServerScriptRunner runner(fakeSettings(scratch));
  Collected split;
  // Octal 320 and 266 are the bytes D0 and B6, the two halves of "ж". The pause makes them arrive
  // separately, so a runner that forwarded raw reads would hand over a broken piece.
  auto result =
      runner.run(requestFor("printf '\\320'; sleep 0.3; printf '\\266\\n'"), split.handler());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.output, "ж");
  EXPECT_EQ(split.joined(), "ж\n");
  // Read without the lock: this relies on no piece being delivered after run() has returned.
  for (const auto& piece : split.pieces) EXPECT_TRUE(isValidUTF8(piece));

  Collected big;
  // 3145728 bytes are 3 MiB, three times what the result keeps. The two echo commands add 1 + 4 =
  // 5 bytes.
  result = runner.run(requestFor("head -c 3145728 /dev/zero | tr '\\0' a; echo; echo end"),
                      big.handler());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(big.joined().size(), 3145728u + 5u) << "the handler sees every byte";
  EXPECT_TRUE(result.output.starts_with("\u2026\n"));
  EXPECT_TRUE(result.output.ends_with("aaa\nend"));
  // The mark for dropped text is 4 bytes, three for the ellipsis and one for the line break, so
  // the size is 4 + 1048576 - 1 = 1048579.
  EXPECT_EQ(result.output.size(), std::string("\u2026\n").size() + 1048576u - 1u)
      << "the newest 1 MiB, trimmed of its final line break";
}

TEST(SSHServerScriptRunnerTest, TimeLimitStopsTheRun) {
  testlab::TempDirectory scratch;
  auto settings = fakeSettings(scratch);
  settings.timeoutSeconds = 1;
  SSHServerScriptRunner runner(settings);
  const auto result = runner.run(requestFor("echo begun; sleep 30"));
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.canceled);
  EXPECT_EQ(result.message, tr("Превышено время ожидания SSH"));
  // The translated notice begins with a line break of its own, so a blank line separates it from
  // what the script had printed. The cancel test below expects no such notice in the output.
  EXPECT_EQ(result.output, "begun\n" + tr("\nПревышено время ожидания SSH"));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

// Signal 0 delivers nothing and only tests the pid. A failure other than ESRCH, such as EPERM,
// still means that the process exists. An ended child that nobody has waited for counts as
// existing too, so a false result also shows that it was reaped.
bool processExists(int pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(SSHServerScriptRunnerTest, CancelStopsSSHAndLeavesNothingBehind) {
  testlab::TempDirectory scratch;
  SSHServerScriptRunner runner(fakeSettings(scratch));
  Collected collected;
  const auto task = runner.start(requestFor("echo pid=$$; sleep 30"), collected.handler());
  // Waits for the line break and not just for some output, as a piece could end in the middle of
  // the number.
  ASSERT_TRUE(
      testlab::waitUntil([&] { return collected.joined().find('\n') != std::string::npos; }));
  // Skips the four characters of "pid="; stoi then stops at the line break.
  const int pid = std::stoi(collected.joined().substr(4));
  EXPECT_TRUE(processExists(pid));
  // Has to come before the cancel: once the process is gone the check could not find anything.
  EXPECT_FALSE(testlab::anyProcessShows(kPassword))
      << "no command line or environment holds the password";
  task->cancel();
  const auto result = task->result();
  EXPECT_EQ(result, (ServerScriptResult{false, "pid=" + std::to_string(pid), std::nullopt,
                                        tr("Выполнение остановлено"), false, true}));
  EXPECT_FALSE(processExists(pid));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  task->cancel();  // again, after the end: nothing happens
}

TEST(SSHServerScriptRunnerTest, ScriptRunShowsTheStagesAndACancelBeforeTheStartWins) {
  testlab::TempDirectory scratch;
  SSHServerScriptRunner runner(fakeSettings(scratch));
  ScriptRun run(1);
  EXPECT_EQ(run.tail()->snapshot().stage, std::nullopt);
  // The last stage line is printed without a line break. It therefore shows up in the text while
  // the stage stays at `packages`.
  ASSERT_TRUE(run.start(runner, requestFor("echo hello; echo PELORIN_STAGE=packages; "
                                           "printf 'PELORIN_STAGE=peer'")));
  const auto result = run.task()->result();
  EXPECT_TRUE(result.ok);
  const auto snapshot = run.tail()->snapshot();
  EXPECT_EQ(snapshot.stage, WireGuardServerScript::Stage::packages)
      << "a stage line counts once its line ends";
  EXPECT_EQ(snapshot.text, "hello\nPELORIN_STAGE=packages\nPELORIN_STAGE=peer");

  // A cancel that comes before the start is remembered: start() then returns false and no task is
  // created.
  ScriptRun canceled(2);
  canceled.cancel();
  EXPECT_FALSE(canceled.start(runner, requestFor("true")));
  EXPECT_EQ(canceled.task(), nullptr);
}

TEST(SSHServerScriptRunnerTest, AskpassReadsThePipeWhateverItsPath) {
  testlab::TempDirectory scratch;
  // The path is written into a shell script, so its quotes, spaces and `$(x)` must be taken
  // literally. An ordinary file is enough here, since the script only reads from the path.
  const std::string pipe = scratch.file("it's a \"pipe\" $(x)");
  testlab::writeWholeFile(pipe, "secret");
  const std::string askpass = scratch.file("askpass");
  testlab::writeWholeFile(askpass, SSHServerScriptRunner::askpassScript(pipe));
  const auto result = testlab::runProgram({"/bin/sh", askpass});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "secret");
}

TEST(SSHServerScriptRunnerTest, ScratchFolderCandidates) {
  testlab::TempDirectory base;
  const auto temporary = std::filesystem::temp_directory_path().string();
  struct Case {
    std::optional<std::string> scratchBase;
    EnvironmentVariables environment;
    std::string parent;
  };
  // The order of preference is the given base, then XDG_RUNTIME_DIR, then the system's temporary
  // directory. A base that does not exist falls through to the next, and a relative
  // XDG_RUNTIME_DIR is passed over.
  const std::vector<Case> cases = {
      {base.path().string(), {{"XDG_RUNTIME_DIR", "/nonexistent"}}, base.path().string()},
      {"/nonexistent", {{"XDG_RUNTIME_DIR", base.path().string() + "/"}}, base.path().string()},
      {std::nullopt, {{"XDG_RUNTIME_DIR", "relative"}}, temporary},
  };
  for (const auto& c : cases) {
    const auto made = SSHServerScriptRunner::makeScratchDirectory(c.scratchBase, c.environment);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(std::filesystem::path(*made).parent_path(), std::filesystem::path(c.parent));
    EXPECT_TRUE(std::filesystem::path(*made).filename().string().starts_with("pelorin-ssh-"));
    // Exactly 0700: no other account may enter the folder or list it.
    EXPECT_EQ(std::filesystem::status(*made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Needed for the last case above all, whose folder lies outside `base` and would otherwise
    // stay behind.
    std::filesystem::remove(*made);
  }
}

TEST(SSHServerScriptRunnerTest, FingerprintMatchesSSHKeygen) {
  PELORIN_REQUIRE_TOOL("ssh-keygen");
  testlab::TempDirectory scratch;
  // The empty passphrase after -N keeps ssh-keygen from asking for one.
  testlab::runOrThrow({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", scratch.file("key")});
  std::ifstream in(scratch.file("key.pub"));
  std::string type;
  std::string key;
  in >> type >> key;
  // The comment line has no key, and the @cert-authority marker shifts the host, type and key one
  // word to the right, so the lookup has to get past both forms.
  testlab::writeWholeFile(scratch.file("known_hosts"), "# comment\n@cert-authority *.example " +
                                                           type + " " + key + "\n10.200.0.2 " +
                                                           type + " " + key + "\n");
  const std::string listed = testlab::runOrThrow({"ssh-keygen", "-l", "-f", scratch.file("key")});
  const auto fingerprint = SSHServerScriptRunner::knownHostFingerprint(scratch.file("known_hosts"));
  ASSERT_TRUE(fingerprint.has_value());
  // The spaces on both sides make the fingerprint match as a whole word of the listing, so a
  // shortened one would fail.
  EXPECT_NE(listed.find(" " + *fingerprint + " "), std::string::npos) << listed;
  EXPECT_EQ(SSHServerScriptRunner::knownHostFingerprint(scratch.file("missing")), std::nullopt);
}

}  // namespace
}  // namespace pelorin::ssh_server_script_runner_test
