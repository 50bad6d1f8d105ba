/*
 * Runs the Linux platform against real files, processes and threads: a temporary folder for the
 * entries, small shell scripts as openers and a real work queue for the answers. The fixture
 * builds a platform from just the settings a test cares about and turns the later answer of open
 * into a plain result by waiting for it. The autostart functions are also tested alone, on
 * strings. One test needs root and one the real xdg-open; the last switches the interface language
 * and expects the storage note to follow.
 */
#include "agent/platform/linux_agent_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "agent/app/agent_environment.h"
#include "agent/platform/autostart_entry.h"
#include "core/dispatch/asio_work_queue.h"
#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"

namespace pelorin::linux_agent_platform_test {
namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0755)) {
  // The stream is a temporary, closed at the end of this statement. A script still open for
  // writing could not be executed on Linux.
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LinuxAgentPlatformTest : public ::testing::Test {
 protected:
  // The platform keeps a reference to the fixture's queue, so it must not outlive the fixture.
  std::unique_ptr<LinuxAgentPlatform> make(LinuxAgentPlatform::Settings settings) {
    return std::make_unique<LinuxAgentPlatform>(std::move(settings), queue,
                                                std::make_shared<PosixCommandRunner>(), files);
  }
  // Call it from the test's thread only: waiting on the queue itself would hold up the answer it
  // waits for. The lambdas may refer to locals because get returns only after the answer has been
  // set.
  bool open(LinuxAgentPlatform& platform, const std::string& url) {
    std::promise<bool> result;
    queue.post([&] { platform.open(url, [&](bool opened) { result.set_value(opened); }); });
    return result.get_future().get();
  }

  testlab::TempDirectory temp;
  std::shared_ptr<FileStoring> files = std::make_shared<LocalFileStore>();
  // Declared last, so it is destroyed first, while the file store and the temporary folder still
  // exist.
  AsioWorkQueue queue{AsioWorkQueue::Options{.label = "pelorin.agent.test"}};
};

// A runner that ends every run at once on a thread of its own, as ssh's
// runner does.
class ThreadRunner final : public ServerScriptRunning {
 public:
  ~ThreadRunner() override {
    // Destroying a thread that has not been joined ends the program.
    if (worker.joinable()) worker.join();
  }
  bool isAvailable() const override { return true; }
  std::shared_ptr<ServerScriptTask> start(
      ServerScriptRequest, ServerScriptOutputHandler,
      std::function<void(const ServerScriptResult&)> onFinished) override {
    // Good for one run per runner: assigning over a thread that has not been joined would also end
    // the program.
    worker = std::thread([onFinished] {
      onFinished(ServerScriptResult{true, "x", 0, {}, false, false});
    });
    return nullptr;
  }
  std::thread worker;
};

TEST_F(LinuxAgentPlatformTest, ScriptResultsComeBackOnTheMainQueueAndEachExitHasItsKnownHosts) {
  // With default settings there is neither a runner nor a known-hosts folder, and both answers are
  // none.
  EXPECT_EQ(make({})->serverScriptRunner(), nullptr);
  EXPECT_EQ(make({})->serverKnownHostsFile(UUID::random()), std::nullopt);

  LinuxAgentPlatform::Settings settings;
  settings.scriptRunner = std::make_shared<ThreadRunner>();
  settings.knownHostsDirectory = temp.path().string() + "/known_hosts";
  auto platform = make(settings);
  const UUID exit = UUID::random();
  EXPECT_EQ(platform->serverKnownHostsFile(exit),
            temp.path().string() + "/known_hosts/" + exit.text());
  EXPECT_NE(platform->serverKnownHostsFile(exit), platform->serverKnownHostsFile(UUID::random()));

  std::promise<bool> onQueue;
  auto runner = platform->serverScriptRunner();
  ASSERT_NE(runner, nullptr);
  queue.post([&] {
    ServerScriptRequest request;
    request.knownHostsFile = platform->serverKnownHostsFile(exit);
    runner->start(std::move(request), {}, [&](const ServerScriptResult& result) {
      // The runner calls back from its own thread, so isCurrent is true only when the platform's
      // wrapper has posted the result to the queue.
      onQueue.set_value(result.ok && queue.isCurrent());
    });
  });
  EXPECT_TRUE(onQueue.get_future().get());
}

TEST(AutostartEntry, JudgesWhetherTheEntryStartsTheProgram) {
  struct Case {
    const char* text;
    bool starts;
  };
  // Keys are matched by exact case, so "hidden=true" leaves the entry on, while the value "TrUe"
  // still switches it off. "[Other]" shows that the section does not matter. In the last row the
  // bytes e2 80 a8 are U+2028, a line break, so "Hidden=true" stands on a line of its own.
  const Case cases[] = {
      {"", true},
      {"[Desktop Entry]\nExec=pelorin-ui\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"Hidden = TrUe", false},
      {"hidden=true", true},
      {"Hidden=false", true},
      {"X-GNOME-Autostart-enabled=FALSE\r\n", false},
      {"X-GNOME-Autostart-enabled=true", true},
      {"==Hidden=true", false},
      {"[Other]\r\nHidden=true", false},
      {"Hidden=true=x", true},
      {"Hidden=", true},
      {"Exec=a\xe2\x80\xa8Hidden=true", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AutostartEntry::starts(c.text), c.starts) << c.text;
  // The entry written for "on" must itself be judged as starting, or the setting would read back
  // as off.
  EXPECT_TRUE(AutostartEntry::starts(AutostartEntry::text("pelorin-ui --background")));
}

// A desktop in a language other than Russian shows the English name, as the
// window does; a Russian one shows the Russian.
TEST(AutostartEntry, NameAndCommentAreEnglishWithRussianBeside) {
  // The names and descriptions come from the embedded menu entry, so a change of wording there has
  // to be repeated here.
  EXPECT_EQ(AutostartEntry::text("pelorin-ui --background"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Pelorin\n"
            "Name[ru]=Пелорин\n"
            "Comment=VPN connection manager\n"
            "Comment[ru]=Менеджер VPN-подключений\n"
            "Exec=pelorin-ui --background\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntry, FolderFollowsAnAbsoluteConfigHomeOnly) {
  EXPECT_EQ(AutostartEntry::directory({{"XDG_CONFIG_HOME", "/x/cfg"}}, "/home/u"),
            "/x/cfg/autostart");
  EXPECT_EQ(AutostartEntry::directory({{"XDG_CONFIG_HOME", "relative/dir"}}, "/home/u"),
            "/home/u/.config/autostart");
  EXPECT_EQ(AutostartEntry::directory({}, "/home/u"), "/home/u/.config/autostart");
}

TEST_F(LinuxAgentPlatformTest, LaunchAtLoginWritesReadsAndRemovesTheEntry) {
  const std::string folder = temp.file("config/autostart");
  // The command has blanks in it to show that it lands on the Exec line without quotes.
  auto platform = make({.autostartDirectory = folder, .uiCommand = "pelorin-ui --start here"});
  EXPECT_TRUE(platform->launchAtLoginSupported());
  // Nothing has been written yet: a missing entry reads as off and is not an error.
  EXPECT_FALSE(platform->launchAtLogin());
  platform->setLaunchAtLogin(true);
  EXPECT_TRUE(platform->launchAtLogin());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(platform->autostartPath()).permissions(), fs::perms(0644));
  EXPECT_NE(readFile(platform->autostartPath()).find("\nExec=pelorin-ui --start here\n"),
            std::string::npos);
  platform->setLaunchAtLogin(false);
  EXPECT_FALSE(platform->launchAtLogin());
  // The second removal finds no file and must still succeed. Only the entry goes; the folder
  // stays.
  EXPECT_NO_THROW(platform->setLaunchAtLogin(false));
  EXPECT_TRUE(fs::is_directory(folder));
}

// Folder permissions do not stop root, so the removal is tried in a child process that has given
// up root and sends the error's text back through a pipe.
TEST_F(LinuxAgentPlatformTest, AnEntryTheUserCannotRemoveIsReported) {
  PELORIN_REQUIRE_ROOT();
  // Lets the child pass through the temporary folder, so that the refusal comes from the autostart
  // folder itself.
  fs::permissions(temp.path(), fs::perms(0755));
  const std::string folder = temp.file("autostart");
  auto platform = make({.autostartDirectory = folder});
  platform->setLaunchAtLogin(true);
  // Removing a file needs write permission on its folder, not on the file, so this is what makes
  // unlink fail with EACCES.
  fs::permissions(folder, fs::perms(0555));

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Sent back unchanged if the removal succeeds, which then fails the comparison below.
    std::string text = "no error";
    // The group is changed first: once the user is no longer root, the process may not change its
    // group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        AutostartEntry::set(*files, platform->autostartPath(), false, "x");
      } catch (const FileStoreError& error) {
        text = error.userText();
      }
    } else {
      text = "could not become nobody";
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  // The parent has closed its own copy of the write end, so read returns 0 once the child is gone;
  // with that copy open the loop would never end.
  std::string text;
  char buffer[512];
  ssize_t count;
  while ((count = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, count);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(text, FileStoreError(platform->autostartPath(), "remove", EACCES).userText());
  EXPECT_TRUE(fs::exists(platform->autostartPath()));
  fs::permissions(folder, fs::perms(0755));
}

TEST_F(LinuxAgentPlatformTest, OpensOnlyWebAddressesWithOneArgument) {
  const std::string log = temp.file("opened.log");
  const std::string opener = temp.file("opener");
  // The log gets the argument count and then each argument, all followed by "|", because printf
  // repeats its format. An address split at a blank would show a count above 1.
  writeFile(opener, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> " + log + "\n");
  const std::string failing = temp.file("failing");
  writeFile(failing, "#!/bin/sh\nexit 3\n");
  auto platform = make({.opener = opener});

  // The capital scheme, the blank and the shell characters must all reach the opener as they were
  // given.
  EXPECT_TRUE(open(*platform, "HTTPS://example.org/a b;$(x)"));
  EXPECT_TRUE(open(*platform, "http://203.0.113.5/"));
  for (const char* refused : {"mailto:a@example.org", "file:///etc/passwd", "example.org", ":http",
                              "ftp://example.org", "javascript:alert(1)"}) {
    EXPECT_FALSE(open(*platform, refused)) << refused;
  }
  // Just the two accepted addresses are in the log, so the opener was not started for the refused
  // ones.
  EXPECT_EQ(readFile(log), "1|HTTPS://example.org/a b;$(x)|1|http://203.0.113.5/|");

  // An opener that exits with 3 and one that does not exist both give a plain false, not an
  // exception.
  EXPECT_FALSE(open(*make({.opener = failing}), "https://example.org"));
  EXPECT_FALSE(open(*make({.opener = temp.file("missing")}), "https://example.org"));
}

// The real xdg-open on a machine with no desktop session hands the address
// to the browser BROWSER names: the address must arrive as it was sent, one
// argument, with nothing in it run by a shell on the way.
TEST_F(LinuxAgentPlatformTest, XdgOpenHandsTheAddressUnchangedToTheBrowserOfBrowser) {
  const std::string xdgOpen = "/usr/bin/xdg-open";
  PELORIN_REQUIRE_TOOL(xdgOpen);
  const std::string log = temp.file("browser.log");
  const std::string browser = temp.file("browser");
  // The braces send both printf calls to the same file, and ">" starts it afresh on each run.
  writeFile(browser, "#!/bin/sh\n{ printf '%s|' \"$#\"; printf '%s|' \"$@\"; } > " + log + "\n");
  const std::string ran = temp.file("ran");
  // The agent's own environment as a session without a desktop gives it:
  // nothing names a desktop, no display, no session bus.
  const AgentEnvironment::Variables agent{{"HOME", temp.path().string()},
                                          {"PATH", "/usr/bin:/bin"},
                                          {"XDG_RUNTIME_DIR", temp.path().string()},
                                          {"XDG_CURRENT_DESKTOP", ""},
                                          {"DISPLAY", ""},
                                          {"BROWSER", browser},
                                          {"LANG", "C.UTF-8"}};
  // Built without the fixture's make, because here the runner must carry the environment set up
  // above.
  auto platform = std::make_unique<LinuxAgentPlatform>(
      LinuxAgentPlatform::Settings{.opener = xdgOpen}, queue,
      std::make_shared<PosixCommandRunner>(AgentEnvironment::forChildren(agent)), files);

  // Each address holds characters that a shell would act on. ${IFS} would expand to blanks, so the
  // third one makes a working touch command without a blank of its own. If any of these commands
  // were run, the file named by ran would appear.
  const std::string addresses[] = {
      "https://example.com/a?b=c&d=e",
      "https://example.com/it's?q=\"quoted\"&r='x'",
      "https://example.com/$(touch${IFS}" + ran + ")",
      "https://example.com/`touch " + ran + "`;touch " + ran + "|x",
      "http://example.com/a b\\c%20d*",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    // Without this, the log of the address before could be read when the browser was not started
    // at all.
    fs::remove(log);
    EXPECT_TRUE(open(*platform, address));
    EXPECT_EQ(readFile(log), "1|" + address + "|");
    EXPECT_FALSE(fs::exists(ran));
  }
}

TEST_F(LinuxAgentPlatformTest, ProtectionNoteGivesItsFirstLineAndWholeText) {
  auto platform = make({.runDirectory = temp.path().string()});
  // The run folder has no note yet, which gives none.
  EXPECT_FALSE(platform->protectionNotice());
  struct Case {
    const char* note;
    std::optional<ProtectionNoticeInfo> notice;
  };
  // Empty lines at the start are passed over for the headline but kept in the text. An empty note
  // counts the same as a missing one.
  const Case cases[] = {
      {"Защита снята", ProtectionNoticeInfo{"Защита снята", "Защита снята"}},
      {"\n\nЗащита снята\nподробности\n",
       ProtectionNoticeInfo{"Защита снята", "\n\nЗащита снята\nподробности\n"}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The name has to be the one ProtectionNotice::read looks for in the run folder.
    writeFile(temp.file("protection-removed.txt"), c.note, fs::perms(0644));
    EXPECT_EQ(platform->protectionNotice(), c.notice) << c.note;
  }
}

// The secrets store is chosen at the agent's start, often before the
// interface's hello gives the user's language: its note still reads in the
// language that is current when it is shown.
TEST_F(LinuxAgentPlatformTest, TheSecretsStorageNoteReadsInTheCurrentLanguage) {
  LinuxAgentPlatform::Settings settings;
  std::unique_ptr<LinuxAgentPlatform> platform;
  {
    LanguageScope russian(AppLanguage::ru);
    settings.secretsStorageNote = tr("Хранилище паролей выбирается: проверяется служба секретов…");
    // Set explicitly because the member's default was taken when settings was constructed, before
    // the Russian scope began. A wrong source language would leave the note without a proper
    // rewording.
    settings.secretsStorageNoteLanguage = L10n::language();
    platform = make(settings);
  }
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(platform->secretsStorageNote(),
            tr("Хранилище паролей выбирается: проверяется служба секретов…"));

  std::string note;
  {
    LanguageScope russian(AppLanguage::ru);
    // The second argument is itself a translated text, so rewording has to change the sentence and
    // the reason inside it, while the path stays as it is.
    note = tr("Пароли и ключи лежат в файле %@ (права 0600): %@", "/home/u/.config/x.json",
              tr("хранилище выбрано вручную."));
  }
  platform->setSecretsStorageNote(note, AppLanguage::ru);
  const std::string englishNote = tr("Пароли и ключи лежат в файле %@ (права 0600): %@",
                                     "/home/u/.config/x.json", tr("хранилище выбрано вручную."));
  // Makes sure the two wordings differ; if they were equal, the next check would pass even without
  // any rewording.
  EXPECT_NE(englishNote, note);
  EXPECT_EQ(platform->secretsStorageNote(), englishNote);
  {
    LanguageScope russian(AppLanguage::ru);
    // Back in the language it was worded in, the note must come out exactly as it was stored.
    EXPECT_EQ(platform->secretsStorageNote(), note);
  }
  // Clearing the note gives none, whatever language is passed with it.
  platform->setSecretsStorageNote(std::nullopt, AppLanguage::en);
  EXPECT_EQ(platform->secretsStorageNote(), std::nullopt);
}

}  // namespace
}  // namespace pelorin::linux_agent_platform_test
