/*
 * Checks the state, secrets and language files against a real file system in temporary
 * directories. The static encoders and decoders are compared with fixtures and short texts, while
 * reads and writes are judged by what then lies on disk: contents, mode bits and file names. A
 * fixed clock and UTC make the name of a set-aside file known in advance. A store whose reads can
 * be made to fail supplies system errors that are hard to provoke, and each test builds its own
 * directory, so none depends on another.
 */
#include "core/engine/state/engine_state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "core/json/json_errors.h"
#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "testlab/engine/engine_lab.h"
#include "testlab/open_file_limit.h"
#include "testlab/temp_directory.h"

namespace pelorin::engine_state_files_test {
namespace {

// Both ids also occur in the fixtures, kOffice as an internal session and kExit as an exit. The
// texts below that spell the first one in lower case must parse to this same value.
const UUID kOffice = *UUID::parse("0F1E2D3C-4B5A-4978-8877-665544332211");
const UUID kExit = *UUID::parse("11111111-2222-4333-8444-555555555555");

std::string fixture(const std::string& name) {
  return testlab::readWholeFile("testdata/" + name);
}

using testlab::readWholeFile;
using testlab::writeWholeFile;

// 2025-01-02 03:04:05 UTC.
TimePoint fixedNow() {
  // 2025-01-01 00:00:00 UTC is 1735689600; one day (86400), three hours (10800) and 245 seconds
  // more give this number. Backup names made from it end in 20250102-030405, which the tests below
  // spell out.
  return fromSecondsSince1970(1735787045.0);
}

// The order of the members matters: the directory must exist before files takes its path, and it
// is destroyed last, after the objects that use it. Two instances in one test have separate
// directories and separate guards.
struct Files {
  testlab::TempDirectory directory;
  std::shared_ptr<LocalFileStore> store = std::make_shared<LocalFileStore>();
  EngineStateFiles files{store, directory.path().string(), fixedNow, TimeZone::utc()};
};

// Comparing the whole text pins the order of keys, the escapes and the form of numbers, which a
// comparison of decoded values would miss.
TEST(EngineStateFiles, StateRoundTripsByteExactly) {
  const std::string text = fixture("state.json");
  HelperState state = EngineStateFiles::decodeState(text);
  EXPECT_EQ(EngineStateFiles::encodeState(state), text);

  // Dates count from 1970 here, unlike profiles.json.
  EXPECT_EQ(state.configuration.iCloud.lastAgreedAt, fromSecondsSince1970(1709307200.5));
  // This is 2025-01-01 01:00:00.5 UTC. The half second shows that fractions are kept, and one half
  // is exact in a double, so equality can be tested.
  EXPECT_EQ(state.paused.at(kOffice).until, fromSecondsSince1970(1735693200.5));
  // Comparing vectors pins the order of the enabled ids as well as their values.
  EXPECT_EQ(state.enabled, (std::vector<UUID>{kOffice, kExit}));
  // "/" travels escaped and reads back plain.
  EXPECT_NE(text.find(R"("10.10.0.0\/16")"), std::string::npos);
  EXPECT_EQ(state.configuration.profiles.at(0).addresses.at(0), "10.10.0.0/16");
}

TEST(EngineStateFiles, SecretsRoundTripByteExactly) {
  const std::string text = fixture("secrets");
  SecretsBundle secrets = EngineStateFiles::decodeSecrets(text);
  EXPECT_EQ(EngineStateFiles::encodeSecrets(secrets), text);
  // The password holds a slash and two quotes, so the round trip above covers the escapes of both.
  EXPECT_EQ(secrets.internals.at(kOffice).password, "p@ss/w0rd \"q\"");
  // An empty key that is present reads as an empty string.
  EXPECT_EQ(secrets.exits.at(kExit).presharedKey, "");
}

// The table shows where decoding forgives and where it does not. A null "paused" means no pauses,
// and a pause under a key that is no id is skipped whatever it holds. A pause under a valid id
// must decode, though, and one malformed entry in "enabled" fails the whole document.
TEST(EngineStateFiles, StateReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // An empty object is enough for the configuration, which lets the rows vary what stands beside
  // it.
  const std::string configuration = R"("configuration":{})";
  const std::vector<Case> cases{
      {"minimal", "{" + configuration + R"(,"enabled":[]})", true},
      {"lower-case enabled id",
       "{" + configuration + R"(,"enabled":["0f1e2d3c-4b5a-4978-8877-665544332211"]})", true},
      {"null pauses", "{" + configuration + R"(,"enabled":[],"paused":null})", true},
      {"pause under a key that is no id",
       "{" + configuration + R"(,"enabled":[],"paused":{"x":{"bad":1}}})", true},
      {"no enabled", "{" + configuration + "}", false},
      {"no configuration", R"({"enabled":[]})", false},
      {"malformed enabled id", "{" + configuration + R"(,"enabled":["0F1E2D3C"]})", false},
      {"enabled not a list",
       "{" + configuration + R"(,"enabled":"0F1E2D3C-4B5A-4978-8877-665544332211"})", false},
      {"bad pause",
       "{" + configuration +
           R"(,"enabled":[],"paused":{"0F1E2D3C-4B5A-4978-8877-665544332211":{}}})",
       false},
      {"not JSON", "{\"configuration\":", false},
      {"not an object", "[]", false},
  };
  for (const Case& c : cases) {
    // Only the two exceptions that decodeState is declared to throw count as a refusal; another
    // type escapes the loop and fails the test.
    bool read = true;
    try {
      EngineStateFiles::decodeState(c.text);
    } catch (const JSONSyntaxError&) {
      read = false;
    } catch (const JSONDecodeError&) {
      read = false;
    }
    EXPECT_EQ(read, c.reads) << c.name;
  }
  // The table proves only that such texts decode. This one checks the result: the lower-case id
  // equals kOffice and the pause under "x" is gone.
  HelperState state = EngineStateFiles::decodeState(
      "{" + configuration +
      R"(,"enabled":["0f1e2d3c-4b5a-4978-8877-665544332211"],"paused":{"x":{"bad":1}}})");
  EXPECT_EQ(state.enabled, std::vector<UUID>{kOffice});
  EXPECT_TRUE(state.paused.empty());
}

TEST(EngineStateFiles, SecretsReadingRules) {
  // The older key stands in for "internals" only when that is missing.
  SecretsBundle old = EngineStateFiles::decodeSecrets(
      R"({"openVPN":{"0F1E2D3C-4B5A-4978-8877-665544332211":{"password":"old"}}})");
  EXPECT_EQ(old.internals.at(kOffice).password, "old");
  SecretsBundle both = EngineStateFiles::decodeSecrets(
      R"({"internals":{"0F1E2D3C-4B5A-4978-8877-665544332211":{"password":"new"}},)"
      R"("openVPN":{"0F1E2D3C-4B5A-4978-8877-665544332211":{"password":"old"}}})");
  EXPECT_EQ(both.internals.at(kOffice).password, "new");
  // An internal entry without a password is kept and its password reads as empty.
  EXPECT_EQ(EngineStateFiles::decodeSecrets(
                R"({"internals":{"0F1E2D3C-4B5A-4978-8877-665544332211":{}}})")
                .internals.at(kOffice)
                .password,
            "");
  // An entry whose key is no id is dropped without failing the document.
  EXPECT_TRUE(EngineStateFiles::decodeSecrets(R"({"internals":{"nope":{"password":"x"}}})")
                  .internals.empty());
  // Exits are stricter than internals: an entry with nothing but a private key fails the whole
  // document. A test below uses this same text as a damaged file.
  EXPECT_THROW(EngineStateFiles::decodeSecrets(
                   R"({"exits":{"11111111-2222-4333-8444-555555555555":{"privateKey":"k"}}})"),
               JSONDecodeError);
  EXPECT_THROW(EngineStateFiles::decodeSecrets("[]"), JSONDecodeError);
}

TEST(EngineStateFiles, WritesStateAndSecretsPrivately) {
  Files f;
  HelperState state = EngineStateFiles::decodeState(fixture("state.json"));
  ASSERT_TRUE(f.files.writeState(state));
  EXPECT_EQ(readWholeFile(f.files.statePath()), fixture("state.json"));
  EXPECT_EQ(testlab::fileMode(f.files.statePath()), 0600u);
  EXPECT_EQ(f.files.readState(), state);

  SecretsBundle secrets = EngineStateFiles::decodeSecrets(fixture("secrets"));
  // Nothing lies at the path yet, so this write needs no earlier read.
  EXPECT_EQ(f.files.writeSecrets(secrets), std::nullopt);
  EXPECT_EQ(readWholeFile(f.files.secretsPath()), fixture("secrets"));
  EXPECT_EQ(testlab::fileMode(f.files.secretsPath()), 0600u);
  EXPECT_EQ(f.files.readSecrets().secrets, secrets);
}

TEST(EngineStateFiles, DamagedStateIsIgnoredAndReplacedByTheNextWrite) {
  Files f;
  // This is valid JSON with a number where the configuration object belongs, so it parses and
  // fails only in decoding.
  writeWholeFile(f.files.statePath(), "{\"configuration\": 7}");
  EXPECT_EQ(f.files.readState(), std::nullopt);
  EXPECT_EQ(readWholeFile(f.files.statePath()), "{\"configuration\": 7}");  // left in place

  HelperState state;
  state.enabled = {kExit};
  ASSERT_TRUE(f.files.writeState(state));
  EXPECT_EQ(f.files.readState(), state);
  // Replaced in one rename: no temporary file is left beside it.
  EXPECT_EQ(f.store->list(f.directory.path().string()), std::vector<std::string>{"state.json"});
}

TEST(EngineStateFiles, MissingFilesReadAsNothing) {
  Files f;
  EXPECT_EQ(f.files.readState(), std::nullopt);
  EngineStateFiles::SecretsRead read = f.files.readSecrets();
  EXPECT_FALSE(read.secrets || read.damage || read.setAsidePath);
  EXPECT_EQ(f.files.readLanguage(), std::nullopt);
  // Reading must not create any of the files it looks for.
  EXPECT_TRUE(f.store->list(f.directory.path().string()).empty());
}

TEST(EngineStateFiles, DamagedSecretsAreSetAsideBeforeAnythingIsWritten) {
  Files f;
  // Well-formed JSON that breaks the rule for exits: damage covers more than syntax errors.
  writeWholeFile(f.files.secretsPath(),
                 R"({"exits":{"11111111-2222-4333-8444-555555555555":{"privateKey":"k"}}})");
  EngineStateFiles::SecretsRead read = f.files.readSecrets();
  EXPECT_FALSE(read.secrets);
  ASSERT_TRUE(read.damage);
  const std::string backup = f.files.secretsPath() + ".broken-20250102-030405";
  EXPECT_EQ(read.setAsidePath, backup);
  EXPECT_EQ(readWholeFile(backup),
            R"({"exits":{"11111111-2222-4333-8444-555555555555":{"privateKey":"k"}}})");
  // The read alone has already moved the file away; no write has happened yet.
  EXPECT_FALSE(f.store->exists(f.files.secretsPath()));

  // A file damaged while the engine ran is set aside by the write itself.
  SecretsBundle secrets;
  secrets.internals[kOffice].password = "x";
  // A second directory whose secrets were never read, so the write is the first call to look at
  // the file.
  Files g;
  writeWholeFile(g.files.secretsPath(), "not json");
  EXPECT_EQ(g.files.writeSecrets(secrets), std::nullopt);
  EXPECT_EQ(readWholeFile(g.files.secretsPath() + ".broken-20250102-030405"), "not json");
  EXPECT_EQ(g.files.readSecrets().secrets, secrets);
}

// The fixed clock makes the backup name predictable, which lets the test occupy it beforehand.
TEST(EngineStateFiles, DamagedSecretsThatCannotBeSetAsideAreNotOverwritten) {
  Files f;
  writeWholeFile(f.files.secretsPath(), "not json");
  // Something already lies under the backup name, so neither a move nor a
  // copy can set the file aside.
  writeWholeFile(f.files.secretsPath() + ".broken-20250102-030405", "other");
  EngineStateFiles::SecretsRead read = f.files.readSecrets();
  EXPECT_TRUE(read.damage);
  EXPECT_EQ(read.setAsidePath, std::nullopt);

  // The check below looks for a Russian word, so the message must be made while this scope is
  // alive.
  LanguageScope russian(AppLanguage::ru);
  SecretsBundle secrets;
  std::optional<std::string> refusal = f.files.writeSecrets(secrets);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("повреждён"), std::string::npos);
  EXPECT_EQ(readWholeFile(f.files.secretsPath()), "not json");
}

// A file store whose reads fail on demand.
class FailingReads : public LocalFileStore {
 public:
  // An errno value, where 0 lets reads through. It is tested before outOfMemory, so it wins when
  // both are set.
  int readError = 0;
  bool outOfMemory = false;

  // Only reads are overridden; listing and writing keep working, so the test can still inspect the
  // directory while the fault lasts.
  std::optional<Bytes> readBytes(const std::string& path, std::uint64_t maxBytes) override {
    if (readError != 0) throw FileStoreError(path, "read", readError);
    // This is no FileStoreError, so it checks that a failure of another type also ends as a reason
    // and not as an exception out of readSecrets.
    if (outOfMemory) throw std::bad_alloc();
    return LocalFileStore::readBytes(path, maxBytes);
  }
};

// A secrets file the system does not hand over now is no damaged file: it
// stays where it is, the engine runs without it, and no write replaces it,
// neither while it cannot be read nor once it can again, until it is read.
TEST(EngineStateFiles, SecretsThatCannotBeReadNowStayAndAreNotOverwritten) {
  struct Case {
    const char* name;
    // Each row uses one source of trouble: fault makes the store throw, exhaustOpenFiles uses up
    // the descriptors around the calls, and hugeFile grows the file past the size limit.
    std::function<void(FailingReads&)> fault;
    bool exhaustOpenFiles;
    bool hugeFile;
    const char* reason;
  };
  const Case cases[] = {
      {"I/O error", [](FailingReads& f) { f.readError = EIO; }, false, false,
       "ошибка ввода-вывода"},
      {"too many files open in the system", [](FailingReads& f) { f.readError = ENFILE; }, false,
       false, "открыто слишком много файлов"},
      {"try again", [](FailingReads& f) { f.readError = EAGAIN; }, false, false,
       "ресурс временно занят"},
      {"no memory", [](FailingReads& f) { f.outOfMemory = true; }, false, false,
       "не хватает памяти"},
      {"longer than any secrets file", [](FailingReads&) {}, false, true, "файл больше 16 МиБ"},
      // Last: the cases above have run every call it makes (see OpenFilesExhausted).
      {"too many open files", [](FailingReads&) {}, true, false, "открыто слишком много файлов"},
  };
  LanguageScope russian(AppLanguage::ru);
  // The directory, store and files are new for each row, so no guard carries a failed read over
  // from the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testlab::TempDirectory directory;
    auto store = std::make_shared<FailingReads>();
    EngineStateFiles files(store, directory.path().string(), fixedNow, TimeZone::utc());
    const std::string good = fixture("secrets");
    writeWholeFile(files.secretsPath(), good);
    // The limit of 16 MiB is 16,777,216 bytes, so this is almost twelve times too long.
    if (c.hugeFile) std::filesystem::resize_file(files.secretsPath(), 200'000'000);
    // Measured before the fault is set, to show later that the refused write did not touch the
    // file.
    const std::int64_t size = testlab::fileSize(files.secretsPath());
    c.fault(*store);

    EngineStateFiles::SecretsRead read;
    std::optional<std::string> refusal;
    {
      // The inner scope ends the shortage before the checks below, which need descriptors
      // themselves. Both calls must stay inside it, since the write has to be refused while the
      // file still cannot be read; the results are declared outside to outlive it.
      std::optional<testlab::OpenFilesExhausted> exhausted;
      if (c.exhaustOpenFiles) exhausted.emplace();
      read = files.readSecrets();
      refusal = files.writeSecrets(SecretsBundle{});
    }
    EXPECT_FALSE(read.secrets);
    EXPECT_FALSE(read.damage);
    EXPECT_FALSE(read.setAsidePath);
    EXPECT_EQ(read.unreadable, c.reason);
    EXPECT_EQ(refusal,
              "Секреты не сохранены: файл " + files.secretsPath() + " не прочитан: " + c.reason);
    // Just the original name: neither a backup nor a temporary file has appeared.
    EXPECT_EQ(store->list(directory.path().string()), std::vector<std::string>{"secrets"});
    EXPECT_EQ(testlab::fileSize(files.secretsPath()), size);
    // This file stays too long whatever the store does, so the recovery below does not apply to
    // it.
    if (c.hugeFile) continue;

    // The trouble passes: the file reads again, but the engine has not read it.
    *store = FailingReads();
    // The store was reset in place and not exchanged, so files still points to it and still
    // remembers the failed read. That memory alone causes this refusal.
    EXPECT_EQ(
        files.writeSecrets(SecretsBundle{}),
        "Секреты не сохранены: файл " + files.secretsPath() +
            " не был загружен, а теперь читается. Перезапустите службу, чтобы загрузить его.");
    EXPECT_EQ(readWholeFile(files.secretsPath()), good);
    // Read again, the secrets are the engine's and are written as usual.
    ASSERT_TRUE(files.readSecrets().secrets);
    EXPECT_EQ(files.writeSecrets(SecretsBundle{}), std::nullopt);
    // An empty bundle reads back as a bundle, not as none.
    EXPECT_EQ(files.readSecrets().secrets, SecretsBundle{});
  }
}

TEST(EngineStateFiles, SomethingOtherThanAFileAtTheSecretsPathIsSetAside) {
  Files f;
  // A blocking open of a FIFO for reading waits for a writer, so code that opened it like a plain
  // file would hang here and not merely fail.
  ASSERT_EQ(::mkfifo(f.files.secretsPath().c_str(), 0600), 0);
  EngineStateFiles::SecretsRead read = f.files.readSecrets();
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(read.damage, "это не обычный файл");
  EXPECT_EQ(read.setAsidePath, f.files.secretsPath() + ".broken-20250102-030405");
  // The FIFO has been moved away, so the path is free and a regular file can take its place.
  EXPECT_EQ(f.files.writeSecrets(SecretsBundle{}), std::nullopt);
  EXPECT_EQ(f.files.readSecrets().secrets, SecretsBundle{});
}

TEST(EngineStateFiles, LanguageFileAcceptsOnlyTheTwoCodes) {
  Files f;
  // Case matters and a matching prefix is not enough: "EN", "english" and "en-US" all give none,
  // as does an empty file.
  const std::vector<std::pair<std::string, std::optional<AppLanguage>>> cases{
      {"en", AppLanguage::en}, {"en\n", AppLanguage::en}, {" ru \r\n", AppLanguage::ru},
      {"EN", std::nullopt},    {"english", std::nullopt}, {"", std::nullopt},
      {"en-US", std::nullopt},
  };
  for (const auto& [text, language] : cases) {
    writeWholeFile(f.files.languagePath(), text);
    EXPECT_EQ(f.files.readLanguage(), language) << text;
  }
  ASSERT_TRUE(f.files.writeLanguage(AppLanguage::en));
  // The code is written without a line end, although reading accepts one.
  EXPECT_EQ(readWholeFile(f.files.languagePath()), "en");
  EXPECT_EQ(testlab::fileMode(f.files.languagePath()), 0644u);
  ASSERT_TRUE(f.files.writeLanguage(AppLanguage::ru));
  EXPECT_EQ(readWholeFile(f.files.languagePath()), "ru");
}

TEST(EngineStateFiles, FailedWritesAreReported) {
  testlab::TempDirectory directory;
  // The state directory is a regular file: nothing can be written below it.
  const std::string blocked = directory.file("blocked");
  // A regular file in place of the directory stops root as well, which permission bits would not.
  writeWholeFile(blocked, "");
  EngineStateFiles files(std::make_shared<LocalFileStore>(), blocked, fixedNow, TimeZone::utc());
  EXPECT_FALSE(files.writeState(HelperState{}));
  EXPECT_FALSE(files.writeLanguage(AppLanguage::en));
  // The refusal names the secrets file in the user's language.
  const std::pair<AppLanguage, std::string> refusals[] = {
      {AppLanguage::ru,
       "Секреты не сохранены: файл " + files.secretsPath() + " не прочитан: часть пути — не папка"},
      {AppLanguage::en, "Secrets were not saved: file " + files.secretsPath() +
                            " could not be read: a part of the path is not a folder"},
  };
  // The text speaks of reading because the check before the write already fails: a path that leads
  // through a regular file counts as unreadable, not as missing. The same object answers in both
  // languages, so the message follows the scope in force at the call.
  for (const auto& [language, text] : refusals) {
    LanguageScope scope(language);
    EXPECT_EQ(files.writeSecrets(SecretsBundle{}), text);
  }
}

}  // namespace
}  // namespace pelorin::engine_state_files_test
