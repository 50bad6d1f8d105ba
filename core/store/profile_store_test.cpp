/*
 * Runs the store against real files in a temporary folder. A typical test puts bytes at the path,
 * loads or saves with a fixed clock in UTC, and compares the result, the exact message and what is
 * left on disk, backup included. Faults that a file system does not give on demand come from a
 * file store with switches, which a test can flip between calls. The helper that makes a store
 * returns a new one each time, so tests of what a store remembers from its load keep one object in
 * a variable.
 */
#include "core/store/profile_store.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>

#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "testlab/open_file_limit.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin::profile_store_test {
namespace {

// 2024-03-05 15:05:09 UTC.
const TimePoint kClock = fromSecondsSince1970(1709651109);
// Follows from kClock and the UTC zone passed by the fixture; a change to either changes this
// name.
constexpr const char* kBackupSuffix = ".broken-20240305-150509";

class ProfileStoreTest : public ::testing::Test {
 protected:
  // Each call gives a store with no memory of earlier loads. A test in which a load must influence
  // a save has to keep the returned object.
  ProfileStore store(std::shared_ptr<FileStoring> files = std::make_shared<LocalFileStore>()) {
    return ProfileStore(
        path_, std::move(files), [] { return kClock; }, TimeZone::utc());
  }

  // Replaces the whole content without going through the store, as an edit by hand would. The
  // folder is created each time because several tests remove it between cases.
  void put(std::string_view bytes) {
    std::filesystem::create_directories(root_ + "/pelorin");
    std::ofstream(path_, std::ios::binary) << bytes;
  }

  // `root_` is initialised from `folder_`, and `path_` from `root_`, so the order of these members
  // must stay.
  testlab::TempDirectory folder_;
  std::string root_ = folder_.path().string();
  std::string path_ = root_ + "/pelorin/profiles.json";
  // The expected messages are Russian unless a test opens a narrower scope for another language.
  LanguageScope russian_{AppLanguage::ru};
};

TEST_F(ProfileStoreTest, LegacyFileLoadsAndSavesToTheGoldenText) {
  put(testlab::readWholeFile("testdata/legacy_profiles.json"));
  ConfigurationLoad load = store().load();
  // On failure the message shows the recovery reason, which names the field that did not decode.
  ASSERT_TRUE(load.asLoaded()) << (load.asRecovered() ? load.asRecovered()->reason : "fresh");
  const PelorinConfiguration& configuration = load.asLoaded()->configuration;
  // These are the values after the clamp in `load`, which is what a caller gets.
  EXPECT_EQ(configuration.watchdog.periodSeconds, 5);
  EXPECT_EQ(configuration.watchdog.pingPeriodSeconds, 60);
  EXPECT_EQ(configuration.profiles[0].trustedCertificates.size(), 2u);

  // This store never loaded the file; it may replace it because the file reads and decodes.
  store().save(configuration);
  std::string saved = testlab::readWholeFile(path_);
  EXPECT_EQ(saved, testlab::readWholeFile("testdata/legacy_profiles.expected.json"));

  // A saved file reads back to the same configuration and saves to the same bytes.
  ConfigurationLoad again = store().load();
  ASSERT_TRUE(again.asLoaded());
  EXPECT_EQ(again.asLoaded()->configuration, configuration);
  store().save(again.asLoaded()->configuration);
  EXPECT_EQ(testlab::readWholeFile(path_), saved);
}

TEST_F(ProfileStoreTest, EmptyObjectLoadsEveryDefault) {
  put("{}");
  ConfigurationLoad load = store().load();
  ASSERT_TRUE(load.asLoaded());
  // `load` clamps the watchdog, so this equality also shows that the default values pass the clamp
  // unchanged.
  EXPECT_EQ(load.asLoaded()->configuration, PelorinConfiguration());
  store().save(PelorinConfiguration());
  EXPECT_EQ(testlab::readWholeFile(path_),
            testlab::readWholeFile("testdata/empty_profiles.expected.json"));
}

TEST_F(ProfileStoreTest, MissingFileIsFreshAndLoadingCreatesNothing) {
  EXPECT_TRUE(store().load().isFresh());
  // The folder did not exist either, and a load must not create it.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/pelorin"));
}

TEST_F(ProfileStoreTest, DamagedFilesAreSetAsideWithTheReason) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  // The reasons count array elements from one: the bad port sits in the second profile and is
  // reported as profiles[2]. The empty file, the byte 0xFF, which is not valid UTF-8, and 1e400,
  // which is beyond the range of a double, are refused as not being JSON, while the other cases
  // parse and fail in decoding.
  const Case cases[] = {
      {"[]", "корень файла: неверный тип значения"},
      {"", "это не JSON"},
      {"{\"profiles\": [{\"id\": \"\xFF\"}]}", "это не JSON"},
      {"{\"profiles\": [{\"id\": \"0F1E2D3C-4B5A-4978-8877-665544332211\"}, "
       "{\"id\": \"0F1E2D3C-4B5A-4978-8877-665544332211\", \"port\": \"443\"}]}",
       "profiles[2].port: неверный тип значения"},
      {"{\"exits\": [{}]}", "exits[1]: нет поля «id»"},
      {"{\"watchdog\": {\"recoveryAction\": \"medium\"}}",
       "watchdog.recoveryAction: неизвестное значение «medium»"},
      {"{\"version\": 1e400}", "это не JSON"},
      {"{\"iCloud\": {\"directStamp\": {\"modifiedAt\": 0, \"computer\": \"a\", \"fingerprint\": "
       "\"b\"}}}",
       "iCloud.directStamp: нет поля «revision»"},
  };
  for (const Case& c : cases) {
    put(c.bytes);
    ConfigurationLoad load = store().load();
    ASSERT_TRUE(load.asRecovered()) << c.bytes;
    EXPECT_EQ(load.asRecovered()->reason, c.reason);
    EXPECT_EQ(load.asRecovered()->backup, path_ + kBackupSuffix);
    EXPECT_FALSE(std::filesystem::exists(path_));
    // The backup must hold the same bytes that were found, not a text written anew.
    EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), c.bytes);
    // The clock stands still, so each case uses the same backup name. Left in place, this file
    // would keep the next case from getting its backup.
    std::filesystem::remove(path_ + kBackupSuffix);
    // The next save writes a new file in its place.
    store().save(PelorinConfiguration());
    EXPECT_TRUE(store().load().asLoaded());
  }
}

// A file store whose reads, moves and copies fail on demand.
class FaultyFiles : public LocalFileStore {
 public:
  // An errno value to fail reads with; 0 lets them through.
  int readError = 0;
  // Raises std::bad_alloc instead of a FileStoreError, so the load and the save must cope with a
  // second kind of exception.
  bool outOfMemory = false;
  // Alone, this forces the copy; together with `copyFails` it leaves no way to set a file aside.
  bool moveFails = false;
  bool copyFails = false;

  std::optional<Bytes> readBytes(const std::string& path, std::uint64_t maxBytes) override {
    if (readError != 0) throw FileStoreError(path, "read", readError);
    if (outOfMemory) throw std::bad_alloc();
    return LocalFileStore::readBytes(path, maxBytes);
  }
  void moveWithoutReplacing(const std::string& from, const std::string& to) override {
    // EXDEV is what a rename across file systems gives, a case in which a copy can still succeed.
    if (moveFails) throw FileStoreError(to, "rename", EXDEV);
    LocalFileStore::moveWithoutReplacing(from, to);
  }
  void copyWithoutReplacing(const std::string& from, const std::string& to,
                            std::uint32_t mode) override {
    if (copyFails) throw FileStoreError(to, "copy", ENOSPC);
    LocalFileStore::copyWithoutReplacing(from, to, mode);
  }
};

TEST_F(ProfileStoreTest, WhatIsNoRegularFileIsSetAside) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::filesystem::file_type type;
  };
  const Case cases[] = {
      {"folder", [](const std::string& p) { std::filesystem::create_directories(p + "/inside"); },
       std::filesystem::file_type::directory},
      {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
       std::filesystem::file_type::fifo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the backup of the previous case too, since its name would be the same.
    std::filesystem::remove_all(root_ + "/pelorin");
    std::filesystem::create_directories(root_ + "/pelorin");
    c.make(path_);
    // For the FIFO this also shows that the load returns: a plain blocking open for reading would
    // wait for a writer that never comes.
    ConfigurationLoad load = store().load();
    ASSERT_TRUE(load.asRecovered());
    EXPECT_EQ(load.asRecovered()->reason, "это не обычный файл");
    EXPECT_EQ(load.asRecovered()->backup, path_ + kBackupSuffix);
    // Looks at the entry itself, without opening it, so the FIFO cannot block here.
    EXPECT_EQ(std::filesystem::symlink_status(path_ + kBackupSuffix).type(), c.type);
    store().save(PelorinConfiguration());
    EXPECT_TRUE(store().load().asLoaded());
  }
}

// A file the system does not hand over now (too many open files, no
// permission, an I/O error, no memory) or that is longer than any settings
// file says nothing about its content: it is neither set aside nor written
// over, by a store that tried to load it or by one that never did.
TEST_F(ProfileStoreTest, UnreadableFilesStayInPlaceAndAreNeverWrittenOver) {
  struct Case {
    const char* name;
    std::function<void(FaultyFiles&)> fault;
    bool exhaustOpenFiles;
    bool hugeFile;
    const char* reason;
  };
  const Case cases[] = {
      {"no permission", [](FaultyFiles& f) { f.readError = EACCES; }, false, false,
       "нет прав доступа"},
      {"I/O error", [](FaultyFiles& f) { f.readError = EIO; }, false, false, "ошибка ввода-вывода"},
      {"try again", [](FaultyFiles& f) { f.readError = EAGAIN; }, false, false,
       "ресурс временно занят"},
      {"no memory", [](FaultyFiles& f) { f.outOfMemory = true; }, false, false,
       "не хватает памяти"},
      {"200 MB", [](FaultyFiles&) {}, false, true, "файл больше 16 МиБ"},
      // Last: the cases above have run every call it makes (see OpenFilesExhausted).
      {"too many open files", [](FaultyFiles&) {}, true, false, "открыто слишком много файлов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/pelorin");
    put("{\"tearDownOnQuit\": true}");
    // Grows the file to 200,000,000 bytes, past the 16 MiB (16,777,216 bytes) named in the
    // expected reason.
    if (c.hugeFile) std::filesystem::resize_file(path_, 200'000'000);
    // Taken because the content of the huge file is not compared below; its size has to show that
    // it was left alone.
    const std::int64_t sizeBefore = testlab::fileSize(path_);
    auto files = std::make_shared<FaultyFiles>();
    c.fault(*files);
    ProfileStore loaded = store(files);
    // Shares the file store but not the other's guard, so its refusal must come from the check
    // made by the save itself.
    ProfileStore neverLoaded = store(files);
    std::optional<ConfigurationLoad> load;
    std::vector<std::string> refusals;
    {
      // Lives only in this block. The checks below open files themselves, so the descriptors must
      // be free again by then, and the results are therefore collected first and compared later.
      std::optional<testlab::OpenFilesExhausted> exhausted;
      if (c.exhaustOpenFiles) exhausted.emplace();
      load = loaded.load();
      for (ProfileStore* kept : {&loaded, &neverLoaded}) {
        try {
          kept->save(PelorinConfiguration());
          // Stands in for a message when a save goes through, so that the comparison below fails
          // and shows which store wrote.
          refusals.emplace_back("saved");
        } catch (const ProfileStoreError& error) {
          refusals.emplace_back(error.what());
        }
      }
    }
    ASSERT_TRUE(load->asRecovered());
    EXPECT_EQ(load->asRecovered()->reason, c.reason);
    EXPECT_EQ(load->asRecovered()->backup, std::nullopt);
    const std::string refusal =
        "Настройки не сохранены: файл " + path_ + " не прочитан: " + c.reason;
    EXPECT_EQ(refusals, (std::vector<std::string>{refusal, refusal}));
    // A single entry means that neither a backup nor a temporary file was left behind.
    EXPECT_EQ(testlab::directoryEntries(root_ + "/pelorin"),
              std::vector<std::string>{"profiles.json"});
    EXPECT_EQ(testlab::fileSize(path_), sizeBefore);
    if (!c.hugeFile) {
      EXPECT_EQ(testlab::readWholeFile(path_), "{\"tearDownOnQuit\": true}");
    }
  }
}

// After a load that left the file in place, its caller runs without it: a
// save must not replace the file once it reads again, or the settings in it
// would be lost without the user ever seeing them.
TEST_F(ProfileStoreTest, SaveRefusesAReadableFileItsCallerNeverSaw) {
  struct Case {
    const char* name;
    std::function<void(FaultyFiles&)> fault;
    std::function<void(FaultyFiles&)> mend;
  };
  // The second case mends nothing in the file store: moves and copies still fail, but the new
  // bytes decode, so there is nothing to set aside any more.
  const Case cases[] = {
      {"unreadable", [](FaultyFiles& f) { f.readError = EMFILE; },
       [](FaultyFiles& f) { f.readError = 0; }},
      {"damaged and kept", [](FaultyFiles& f) { f.moveFails = f.copyFails = true; },
       [](FaultyFiles&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("[2]");
    auto files = std::make_shared<FaultyFiles>();
    c.fault(*files);
    ProfileStore kept = store(files);
    // No backup means that the load left the file in place, which is the state that bars the saves
    // below.
    ASSERT_FALSE(kept.load().asRecovered()->backup);
    // The user mends the file while the program runs.
    c.mend(*files);
    put("{\"tearDownOnQuit\": true}");
    // Saving twice also shows that one refusal does not lift the bar: the second attempt is
    // refused as well. The message follows the language in force when the save fails.
    for (AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
      LanguageScope scope(language);
      try {
        kept.save(PelorinConfiguration());
        FAIL() << "saved over a file its caller never saw";
      } catch (const ProfileStoreError& error) {
        EXPECT_EQ(std::string(error.what()),
                  language == AppLanguage::ru
                      ? "Настройки не сохранены: файл " + path_ +
                            " не был загружен, а теперь читается. Перезапустите Пелорин, чтобы "
                            "загрузить его."
                      : "Settings were not saved: the file " + path_ +
                            " was not loaded and can be read now. Restart Pelorin to load it.");
      }
    }
    EXPECT_EQ(testlab::readWholeFile(path_), "{\"tearDownOnQuit\": true}");
    // Loaded again, the store writes as usual.
    ConfigurationLoad again = kept.load();
    // A successful load on the same object is what lifts the refusal; no new store is needed.
    ASSERT_TRUE(again.asLoaded());
    EXPECT_TRUE(again.asLoaded()->configuration.tearDownOnQuit);
    kept.save(PelorinConfiguration());
    // The file said true and the saved default says false, so a fresh store reading false proves
    // that the file was replaced.
    EXPECT_FALSE(store().load().asLoaded()->configuration.tearDownOnQuit);
  }
}

// The keep-the-damaged-file rule holds for every save, loaded or not.
TEST_F(ProfileStoreTest, AStoreThatNeverLoadedKeepsWhatItFinds) {
  // Each case is one state of the disk and what the first save of a new store must make of it:
  // `refusal` is the message expected, `backup` the bytes expected under the backup name.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    bool setAsideFails;
    std::optional<std::string> refusal;  // none: saved
    std::optional<std::string> backup;
  };
  const std::string kept =
      "Настройки не сохранены: файл " + path_ + " повреждён, и его не удалось отложить в сторону.";
  const Case cases[] = {
      {"missing", std::nullopt, false, std::nullopt, std::nullopt},
      {"readable", "{}", false, std::nullopt, std::nullopt},
      {"damaged", "[2]", false, std::nullopt, "[2]"},
      {"damaged, cannot be set aside", "[2]", true, kept, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ + "/pelorin");
    if (c.bytes) put(*c.bytes);
    auto files = std::make_shared<FaultyFiles>();
    files->moveFails = files->copyFails = c.setAsideFails;
    PelorinConfiguration configuration;
    // Differs from the default, so the value read back must come from this save and not from the
    // "{}" of the readable case.
    configuration.tearDownOnQuit = true;
    try {
      store(files).save(configuration);
      // Reached only when the save returned, so a case that expects a refusal fails here.
      EXPECT_FALSE(c.refusal);
      EXPECT_TRUE(store().load().asLoaded()->configuration.tearDownOnQuit);
    } catch (const ProfileStoreError& error) {
      // An empty optional equals no string, so a refusal in a case that expects a save fails here
      // too.
      EXPECT_EQ(c.refusal, std::string(error.what()));
      EXPECT_EQ(testlab::readWholeFile(path_), *c.bytes);
    }
    if (c.backup) {
      EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), *c.backup);
    } else {
      // A missing or readable file gives no reason for a backup, and a failed attempt to set one
      // aside must not leave a partial file.
      EXPECT_FALSE(testlab::fileExists(path_ + kBackupSuffix));
    }
  }
}

TEST_F(ProfileStoreTest, FileIsCopiedWhenItCannotBeMoved) {
  put("[1]");
  auto files = std::make_shared<FaultyFiles>();
  files->moveFails = true;
  ConfigurationLoad load = store(files).load();
  ASSERT_TRUE(load.asRecovered());
  EXPECT_EQ(load.asRecovered()->backup, path_ + kBackupSuffix);
  // A copy, unlike a move, leaves the original where it was, so the same bytes are now in both
  // places.
  EXPECT_EQ(testlab::readWholeFile(path_), "[1]");
  EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), "[1]");
  // `put` creates the original with whatever the umask allows, so the backup's mode 0600 has to be
  // set by the copy.
  EXPECT_EQ(std::filesystem::status(path_ + kBackupSuffix).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ProfileStoreTest, WithoutABackupTheDamagedFileIsNeverOverwritten) {
  put("[2]");
  auto files = std::make_shared<FaultyFiles>();
  files->moveFails = files->copyFails = true;
  // Kept in a variable because the load, the refused save and the later save must all go through
  // one store.
  ProfileStore kept = store(files);
  ConfigurationLoad load = kept.load();
  ASSERT_TRUE(load.asRecovered());
  EXPECT_FALSE(load.asRecovered()->backup);
  try {
    kept.save(PelorinConfiguration());
    FAIL() << "saved over the damaged file";
  } catch (const ProfileStoreError& error) {
    EXPECT_EQ(std::string(error.what()), "Настройки не сохранены: файл " + path_ +
                                             " повреждён, и его не удалось отложить в сторону.");
  }
  EXPECT_EQ(testlab::readWholeFile(path_), "[2]");
  // Once the file can be set aside, the save goes through.
  files->moveFails = false;
  // `copyFails` is still set, so this rests on the move alone. The earlier refusal does not stick:
  // the save looks at the file again and can now set it aside.
  kept.save(PelorinConfiguration());
  EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), "[2]");
  EXPECT_TRUE(kept.load().asLoaded());
}

// Both loads see the same fixed time and so ask for the same backup name. The first backup must
// survive, which leaves the second file without one and still in its place.
TEST_F(ProfileStoreTest, ASecondDamagedLoadInTheSameSecondFindsTheBackupNameTaken) {
  put("[3]");
  ASSERT_TRUE(store().load().asRecovered());
  put("[4]");
  ConfigurationLoad second = store().load();
  ASSERT_TRUE(second.asRecovered());
  EXPECT_FALSE(second.asRecovered()->backup);
  EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), "[3]");
  EXPECT_EQ(testlab::readWholeFile(path_), "[4]");
}

// Runs `body` in a child process as the user nobody; returns its exit status.
int asNobody(const std::function<int()>& body) {
  // The change of user cannot be undone, so it is made in a child and the test process stays root.
  pid_t child = ::fork();
  // The child leaves through _exit, which runs no destructors or exit handlers, so it does not
  // clean up the temporary folder that the parent still uses.
  if (child == 0) {
    // Groups go first, then the group id, then the user id: once the user id is no longer root,
    // the process has lost the right to change the others.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(90);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 99 stands for a child that did not exit normally and 90 for a failed change of user; both lie
  // outside the 0 to 3 that the body below returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A file the user may not read is no damaged file: it stays where it is,
// even in a folder where the user could move it.
TEST_F(ProfileStoreTest, UnreadableFileOfAnotherUserAsSeenByThatUser) {
  PELORIN_REQUIRE_ROOT();
  put("{}");
  ::chmod(path_.c_str(), 0600);
  std::string folder = root_ + "/pelorin";
  ::chmod(root_.c_str(), 0755);
  // With 0755 the user can reach the file but not move it; with 0777 a move would succeed, so only
  // that round would expose a store that wrongly sets the file aside. The trace prints the mode in
  // decimal: 0755 appears as 493 and 0777 as 511.
  for (mode_t folderMode : {0755, 0777}) {
    SCOPED_TRACE(folderMode);
    ::chmod(folder.c_str(), folderMode);
    // A failed gtest assertion in the child would not reach the parent, so the body answers with a
    // status: 1 for no recovery or an unexpected backup, 2 for another reason, 3 for a save that
    // went through, 0 for the refusal.
    EXPECT_EQ(asNobody([&] {
                ProfileStore kept(
                    path_, std::make_shared<LocalFileStore>(), [] { return kClock; },
                    TimeZone::utc());
                ConfigurationLoad load = kept.load();
                if (!load.asRecovered() || load.asRecovered()->backup) return 1;
                if (load.asRecovered()->reason != "нет прав доступа") return 2;
                try {
                  kept.save(PelorinConfiguration());
                  return 3;
                } catch (const ProfileStoreError&) {
                  return 0;
                }
              }),
              0);
    // The parent is still root, so it can read the file and see that its content was kept.
    EXPECT_EQ(testlab::readWholeFile(path_), "{}");
    EXPECT_FALSE(testlab::fileExists(path_ + kBackupSuffix));
  }
}

TEST_F(ProfileStoreTest, SaveCreatesAPrivateFolderAndFileWhateverTheUmask) {
  // Each mask exposes a different slip. Under 0077 a file requested with 0666 would still come out
  // as 0600 and hide the mistake; under 0000 it would come out as 0666 and show it.
  for (mode_t mask : {0000, 0077, 0022}) {
    std::filesystem::remove_all(root_ + "/pelorin");
    // The umask belongs to the whole process, so it is put back right after the save, before any
    // check.
    mode_t previous = ::umask(mask);
    store().save(PelorinConfiguration());
    ::umask(previous);
    EXPECT_EQ(testlab::fileMode(root_ + "/pelorin"), 0700u) << mask;
    EXPECT_EQ(testlab::fileMode(path_), 0600u) << mask;
  }
}

// A failed write leaves the old file, and its text names the settings file
// (never the store's temporary one) in the user's language.
TEST_F(ProfileStoreTest, SaveFailureLeavesTheOldFileAndNamesIt) {
  store().save(PelorinConfiguration());
  std::string before = testlab::readWholeFile(path_);
  // A folder in the temporary file's place makes the write fail.
  std::filesystem::create_directories(LocalFileStore::temporaryPath(path_) + "/x");
  // Must differ from what is on disk, or an overwritten file would look the same as an untouched
  // one.
  PelorinConfiguration changed;
  changed.tearDownOnQuit = true;
  const std::pair<AppLanguage, std::string> cases[] = {
      {AppLanguage::ru,
       "Настройки не сохранены: файл " + path_ + " не записан: файл уже существует"},
      {AppLanguage::en,
       "Settings were not saved: the file " + path_ + " was not written: the file already exists"},
  };
  for (const auto& [language, text] : cases) {
    LanguageScope scope(language);
    try {
      // The file on disk is readable, so the check before the write passes and the error comes
      // from the write itself.
      store().save(changed);
      FAIL();
    } catch (const ProfileStoreError& error) {
      EXPECT_EQ(std::string(error.what()), text);
    }
  }
  EXPECT_EQ(testlab::readWholeFile(path_), before);
}

TEST(ProfileStorePath, FollowsXDGConfigHomeOnlyWhenAbsolute) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* path;
  };
  // The base is joined as it stands, so a trailing slash gives "//" in the path. A relative or
  // empty value counts as if the variable were not set.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/tmp/cfg"}}, "/tmp/cfg/pelorin/profiles.json"},
      {{{"XDG_CONFIG_HOME", "/tmp/cfg/"}}, "/tmp/cfg//pelorin/profiles.json"},
      {{{"XDG_CONFIG_HOME", "relative/cfg"}}, "/home/u/.config/pelorin/profiles.json"},
      {{{"XDG_CONFIG_HOME", ""}}, "/home/u/.config/pelorin/profiles.json"},
      {{}, "/home/u/.config/pelorin/profiles.json"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProfileStore::defaultPath(c.environment, "/home/u"), c.path);
}

TEST(ConfigurationLoad, ComparesCaseAndPayload) {
  EXPECT_EQ(ConfigurationLoad::fresh(), ConfigurationLoad::fresh());
  // The reasons are equal and only the backup differs, so the comparison has to include it.
  EXPECT_NE(ConfigurationLoad::recovered(std::nullopt, "x"),
            ConfigurationLoad::recovered(std::string("b"), "x"));
  EXPECT_NE(ConfigurationLoad::loaded(PelorinConfiguration()), ConfigurationLoad::fresh());
}

}  // namespace
}  // namespace pelorin::profile_store_test
