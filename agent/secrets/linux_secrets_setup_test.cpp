/*
 * Checks how the agent picks a place for its two records at start, and what becomes of a record
 * file left by an earlier run. The choice is driven through LinuxSecretsSetup::make with a fake
 * tool, with a real keyring in a session of its own, and as another user in a child process; a
 * single move is driven through migrate with scripted answers. The fixture gives each test its own
 * folder and a runner that starts real processes. Expected texts are Russian, except in a second
 * pass over the migration cases under an English language scope.
 */
#include "agent/secrets/linux_secrets_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/secrets/blob_secrets_vault.h"
#include "agent/secrets/vault_error.h"
#include "core/text/language_scope.h"
#include "platform-linux/process/posix_command_runner.h"
#include "testlab/fake_system_tool.h"
#include "testlab/requirements.h"
#include "testlab/secrets/secret_service_session.h"
#include "testlab/temp_directory.h"

namespace pelorin::linux_secrets_setup_test {
namespace {

using Lines = std::vector<std::string>;
using Backend = LinuxSecretsSetup::Backend;

const UUID kOffice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement, before the code under test opens the path.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

class LinuxSecretsSetupTest : public ::testing::Test {
 protected:
  // fileChosen stays false and isExecutable stays unset; a test changes the fields it cares about
  // in the returned copy.
  LinuxSecretsSetup::Inputs inputs(const std::string& tool) {
    LinuxSecretsSetup::Inputs in;
    in.runner = runner;
    in.secretsFile = folder.file("secrets.json");
    in.deviceFile = folder.file("device.json");
    in.toolPath = tool;
    return in;
  }

  testlab::TempDirectory folder;
  std::shared_ptr<InputCommandRunning> runner = std::make_shared<PosixCommandRunner>();
};

TEST_F(LinuxSecretsSetupTest, FileStoreWhenChosenMissingOrWithoutAService) {
  testlab::FakeSystemTool tool("secret-tool");
  // Exit code 1 alone would only mean that nothing was found; the bus message on the error output
  // is what makes this lookup a failure.
  tool.answer({"lookup"}, 1, "", "Cannot autolaunch D-Bus without X11 $DISPLAY");
  struct Case {
    std::string label;
    bool chosen;
    std::string toolPath;
    std::string reason;
    Lines runs;
  };
  // The last field lists the tool runs expected of each start: a chosen file or a missing tool
  // must be settled without starting anything, and only the third case gets as far as the probe.
  const std::vector<Case> cases = {
      {"chosen", true, tool.path(), "хранилище выбрано вручную.", {}},
      {"not installed",
       false,
       folder.file("no-such-tool"),
       "не установлен secret-tool. Поставьте пакет libsecret-tools и gnome-keyring (или другую "
       "службу секретов), и Пелорин перенесёт их туда.",
       {}},
      {"no service",
       false,
       tool.path(),
       "в этом сеансе нет службы секретов (нужен рабочий стол с GNOME Keyring или KWallet). "
       "Войдите в графический сеанс, и Пелорин перенесёт их туда.",
       {"lookup service pelorin kind probe"}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.label);
    // The cases share one fake tool, so runs recorded by an earlier case would otherwise show up
    // in the comparison below.
    tool.clearInvocations();
    LinuxSecretsSetup::Inputs in = inputs(entry.toolPath);
    in.fileChosen = entry.chosen;
    // With a file in place there is something to migrate, so the check at the end of the loop
    // proves that the file store leaves it alone.
    writeFile(in.secretsFile, "{}");
    const LinuxSecretsSetup setup = LinuxSecretsSetup::make(in);
    EXPECT_EQ(setup.backend, Backend::file);
    EXPECT_TRUE(setup.log.empty());
    EXPECT_EQ(setup.note,
              "Пароли и ключи лежат в файле " + in.secretsFile + " (права 0600): " + entry.reason);
    // Both records must fall back together, although only the secrets file exists.
    EXPECT_TRUE(dynamic_cast<FileBlob*>(setup.secrets.get()));
    EXPECT_TRUE(dynamic_cast<FileBlob*>(setup.device.get()));
    EXPECT_EQ(tool.commandLines(), entry.runs);
    EXPECT_TRUE(exists(in.secretsFile));
  }
}

// Each row scripts the tool's replies to the lookup, search, store and clear runs of one move,
// then states the outcome, the log line and whether the file survives.
TEST_F(LinuxSecretsSetupTest, MigrationOutcomesWithAScriptedTool) {
  const std::string path = folder.file("secrets.json");
  struct Case {
    std::string label;
    // None and an empty string are different cases: no file at all, and a file of zero bytes,
    // which has nothing to move but stays on disk.
    std::optional<std::string> file;  // none: no file
    std::function<void(testlab::FakeSystemTool&)> script;
    LinuxSecretsSetup::Migration::Outcome outcome;
    std::optional<std::string> log;
    bool fileStays;
    // None also keeps the row out of the English pass.
    std::optional<std::string> englishLog;  // the log line in English
  };
  using Outcome = LinuxSecretsSetup::Migration::Outcome;
  const std::string record = "{\"exits\":{},\"internals\":{}}";
  const std::vector<Case> cases = {
      {"no file", std::nullopt, [](auto&) {}, Outcome::nothingToMove, std::nullopt, false,
       std::nullopt},
      {"empty file", "", [](auto&) {}, Outcome::nothingToMove, std::nullopt, true, std::nullopt},
      {"moved, line feeds dropped", record + "\n\n",
       [&](testlab::FakeSystemTool& tool) {
         // A blank lookup with exit code 1 makes SecretToolBlob::read go on to a search; exit code
         // 1 there too means no item, so the move may store. The later lookup is the read-back.
         // The file ends in two line feeds and the reply in one, yet the outcome is a move, so
         // trailing line feeds do not count as a difference.
         tool.answer({"lookup"}, 1, "", "", 1);
         tool.answer({"search"}, 1, "", "", 1);
         tool.answer({"store"}, 0, "");
         tool.answer({"lookup"}, 0, record + "\n");
       },
       Outcome::moved, "пароли и ключи: перенесены из файла " + path + " в службу секретов", false,
       "passwords and keys: moved from the file " + path + " to the secret service"},
      {"both present", record,
       [](testlab::FakeSystemTool& tool) { tool.answer({"lookup"}, 0, "{}"); },
       Outcome::bothPresent,
       "пароли и ключи: в службе секретов уже есть запись, файл " + path + " оставлен как есть",
       true,
       "passwords and keys: the secret service already has an entry, the file " + path +
           " is left as it is"},
      {"locked keyring", record,
       [](testlab::FakeSystemTool& tool) {
         // The lookup finds nothing but the search does, which read reports as a locked keyring.
         // The service's state is then unknown to the move, so nothing is stored and the file
         // stays.
         tool.answer({"lookup"}, 1, "");
         tool.answer({"search"}, 0, "[/1]\n");
       },
       Outcome::leftInFile,
       "пароли и ключи: служба секретов не отдала запись (запись в службе секретов есть, но "
       "связка ключей заблокирована или отказала в доступе: разблокируйте её и повторите), "
       "файл " +
           path + " оставлен",
       true,
       "passwords and keys: the secret service did not return the entry (the entry exists in the "
       "secret service, but the keyring is locked or denied access: unlock it and try again), the "
       "file " +
           path + " is kept"},
      {"read back differs, cleared", record,
       [&](testlab::FakeSystemTool& tool) {
         // Starts like a successful move, but the read-back returns a cut record. The bad item has
         // to be cleared: left there, the next start would find an entry in the service and take
         // it for the record.
         tool.answer({"lookup"}, 1, "", "", 1);
         tool.answer({"search"}, 1, "", "", 1);
         tool.answer({"store"}, 0, "");
         tool.answer({"lookup"}, 0, "{\"cut");
         tool.answer({"clear"}, 0, "");
       },
       Outcome::leftInFile,
       "пароли и ключи: запись в службе секретов не совпала с файлом (удалена), файл " + path +
           " оставлен",
       true,
       "passwords and keys: the entry in the secret service did not match the file (deleted), the "
       "file " +
           path + " is kept"},
  };
  // Runs one case's move from a fresh file into its scripted tool.
  const auto migrateCase = [&](const Case& entry, const std::string& recordName) {
    // A new tool for every case, so replies left unused by one script cannot answer the next.
    testlab::FakeSystemTool tool("secret-tool");
    entry.script(tool);
    // Cases that keep their file leave it at the same path; without this the "no file" case of the
    // second pass would find the last one.
    std::filesystem::remove(path);
    if (entry.file) writeFile(path, *entry.file);
    auto file = LinuxSecretsSetup::fileBlob(path);
    auto service = SecretToolBlob::connectionSecrets(runner, tool.path());
    return LinuxSecretsSetup::migrate(*file, *service, recordName, path);
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.label);
    const auto migration = migrateCase(entry, "пароли и ключи");
    EXPECT_EQ(migration.outcome, entry.outcome);
    EXPECT_EQ(migration.log, entry.log);
    EXPECT_EQ(exists(path), entry.fileStays);
    if (entry.outcome == Outcome::leftInFile) {
      // The user's note is compared only where the record stays in use from its file.
      EXPECT_EQ(migration.note, "Пароли и ключи остались в файле " + path +
                                    " (права 0600): не удалось перенести их в службу секретов. "
                                    "Пелорин повторит перенос при следующем запуске.");
    }
  }
  // The log lines are worded in the user's language like the agent's others.
  const LanguageScope english(AppLanguage::en);
  // The scope above lasts to the end of the test, so every move from here on words its log in
  // English. The record's name is handed in already translated, because migrate takes it as a
  // parameter.
  for (const Case& entry : cases) {
    if (!entry.englishLog) continue;
    SCOPED_TRACE(entry.label + " in English");
    const auto migration = migrateCase(entry, "passwords and keys");
    EXPECT_EQ(migration.outcome, entry.outcome);
    EXPECT_EQ(migration.log, entry.englishLog);
    EXPECT_EQ(exists(path), entry.fileStays);
  }
}

TEST_F(LinuxSecretsSetupTest, RealKeyringTakesTheFilesAndKeepsWhatItCannotTake) {
  PELORIN_REQUIRE_TOOL("secret-tool");
  PELORIN_REQUIRE_TOOL("gnome-keyring-daemon");
  PELORIN_REQUIRE_TOOL("dbus-run-session");
  testlab::SecretServiceSession session;
  // The session's environment goes to the runner, so secret-tool talks to the keyring of this
  // session and not to one on the developer's desktop.
  auto inSession = std::make_shared<PosixCommandRunner>(session.environment());
  LinuxSecretsSetup::Inputs in = inputs("/usr/bin/secret-tool");
  in.runner = inSession;

  // First start with a secrets file and no device file: the secrets move.
  SecretsBundle bundle;
  // A value outside ASCII also shows that the bytes pass through the tool and the keyring
  // unchanged.
  bundle.internals[kOffice] = {"пароль"};
  const std::string record = BlobSecretsVault::encode(bundle);
  writeFile(in.secretsFile, record);
  const LinuxSecretsSetup first = LinuxSecretsSetup::make(in);
  EXPECT_EQ(first.backend, Backend::secretService);
  EXPECT_EQ(first.log, (Lines{"пароли и ключи: перенесены из файла " + in.secretsFile +
                              " в службу секретов"}));
  EXPECT_EQ(first.note, std::nullopt);
  EXPECT_FALSE(exists(in.secretsFile));
  // Asks the keyring directly, by the attributes connectionSecrets uses, so the check does not
  // rest on the class that wrote the item.
  const CommandResult lookup =
      session.secretTool({"lookup", "service", "pelorin", "kind", "secrets"});
  EXPECT_EQ(lookup.output, record);
  EXPECT_EQ(BlobSecretsVault(first.secrets).load(), bundle);

  // A file beside the record stays, with the both-present note.
  writeFile(in.secretsFile, "{}");
  // The file now holds "{}" and the service the full bundle; loading the bundle afterwards proves
  // that the service's entry wins and was not overwritten.
  const LinuxSecretsSetup second = LinuxSecretsSetup::make(in);
  EXPECT_TRUE(exists(in.secretsFile));
  EXPECT_EQ(second.note,
            "В службе секретов уже есть запись (пароли и ключи), а старый файл " + in.secretsFile +
                " остался. Пелорин использует запись в службе; если в файле остались нужные "
                "данные, перенесите их вручную, а ненужный файл удалите.");
  EXPECT_EQ(BlobSecretsVault(second.secrets).load(), bundle);

  // A device file that cannot be read is kept, named, and stays in use:
  // its reads keep telling why.
  std::filesystem::remove(in.secretsFile);
  ::mkdir(in.deviceFile.c_str(), 0700);
  // A directory stands where the device file should be: reading it fails even for root, which a
  // file without read permission would not guarantee. The secrets file is gone by now, so the one
  // log line expected can only come from the device record.
  const LinuxSecretsSetup third = LinuxSecretsSetup::make(in);
  ASSERT_EQ(third.log.size(), 1U);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // reason in the brackets is left open.
  EXPECT_EQ(third.log[0].rfind("ключ устройства: файл " + in.deviceFile + " не прочитан (", 0), 0U)
      << third.log[0];
  EXPECT_TRUE(third.note &&
              third.note->starts_with("Ключ устройства остались в файле " + in.deviceFile));
  // The choice is made per record: the device record stays on its file although the service is in
  // use for the secrets.
  EXPECT_TRUE(dynamic_cast<FileBlob*>(third.device.get()));
  EXPECT_THROW(third.device->read(), std::exception);
  EXPECT_TRUE(exists(in.deviceFile));
}

// Runs the start-up choice as the user nobody (uid 65534), as an agent
// whose user cannot read its own secrets file would: in a child process of
// the test, whose findings come back through a pipe.
std::vector<std::string> setupAsNobody(const LinuxSecretsSetup::Inputs& inputs) {
  // The child works on a copy of the parent's memory, so its findings have to travel through the
  // pipe as text.
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    std::string report;
    // The group goes first, since a process that has given up root may no longer change it. All
    // three ids are set, so root cannot be regained. If either call fails the report stays empty
    // and the caller sees no lines.
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      const LinuxSecretsSetup setup = LinuxSecretsSetup::make(inputs);
      // The note gets its line even when there is none, so the order is fixed: the note, the log
      // lines, then the result of the load.
      report += setup.note.value_or("") + '\n';
      for (const std::string& line : setup.log) report += line + '\n';
      try {
        BlobSecretsVault(setup.secrets).load();
        report += "loaded\n";
      } catch (const VaultError& error) {
        report += error.description() + '\n';
      }
    }
    // The child leaves through _exit, which skips the exit handlers and static destructors it
    // inherited from the test process.
    const ssize_t written = ::write(pipeEnds[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  std::string report;
  char buffer[4096];
  // The loop ends when read returns 0, which takes every write end to be closed; that is why the
  // parent closes its own copy first.
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  // The child is reaped only after the pipe is drained. Waiting first could hang both sides if the
  // report filled the pipe.
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Every line must end in a line feed: "a\nb\n" gives "a" and "b", and text after the last one is
  // dropped. An empty line is kept, so a missing note still takes up the first place.
  for (std::size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(report.substr(start, end - start));
  return lines;
}

TEST_F(LinuxSecretsSetupTest, AFileTheAgentsUserCannotReadIsKeptAndNamed) {
  PELORIN_REQUIRE_ROOT();
  // A service that answers (the probe's lookup succeeds) and holds nothing.
  LinuxSecretsSetup::Inputs in = inputs("/bin/true");
  // The other user must be able to pass through the folder, so that the failure comes from the
  // file's own mode and not from the path to it.
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  writeFile(in.secretsFile, "{\"internals\":{}}");
  std::filesystem::permissions(in.secretsFile, std::filesystem::perms(0600));  // root's alone

  const std::vector<std::string> report = setupAsNobody(in);
  // The note, one log line and the vault's error; a second log line or a missing report stops the
  // test before the indexing below.
  ASSERT_EQ(report.size(), 3U);
  EXPECT_EQ(report[0], "Пароли и ключи остались в файле " + in.secretsFile +
                           " (права 0600): не удалось перенести их в службу секретов. Пелорин "
                           "повторит перенос при следующем запуске.");
  EXPECT_TRUE(report[1].starts_with("пароли и ключи: файл " + in.secretsFile + " не прочитан ("))
      << report[1];
  // The vault keeps telling why, and never loads an empty bundle in its
  // place.
  EXPECT_NE(report[2].find(in.secretsFile), std::string::npos) << report[2];
  EXPECT_NE(report[2], "loaded");
  EXPECT_TRUE(exists(in.secretsFile));
}

}  // namespace
}  // namespace pelorin::linux_secrets_setup_test
