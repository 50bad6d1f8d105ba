#include "core/store/profile_store.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "testlab/requirements.h"
#include "testlab/temp_directory.h"
#include "testlab/test_files.h"

namespace pelorin {
namespace {

// 2024-03-05 15:05:09 UTC.
const TimePoint kClock = fromSecondsSince1970(1709651109);
constexpr const char* kBackupSuffix = ".broken-20240305-150509";

class ProfileStoreTest : public ::testing::Test {
 protected:
  ProfileStore store(std::shared_ptr<FileStoring> files = std::make_shared<LocalFileStore>()) {
    return ProfileStore(path_, std::move(files), [] { return kClock; }, TimeZone::utc());
  }

  void put(std::string_view bytes) {
    std::filesystem::create_directories(root_ + "/pelorin");
    std::ofstream(path_, std::ios::binary) << bytes;
  }

  testlab::TempDirectory folder_;
  std::string root_ = folder_.path().string();
  std::string path_ = root_ + "/pelorin/profiles.json";
  LanguageScope russian_{AppLanguage::ru};
};

TEST_F(ProfileStoreTest, LegacyFileLoadsAndSavesToTheGoldenText) {
  put(testlab::readWholeFile("testdata/legacy_profiles.json"));
  ConfigurationLoad load = store().load();
  ASSERT_TRUE(load.asLoaded()) << (load.asRecovered() ? load.asRecovered()->reason : "fresh");
  const PelorinConfiguration& configuration = load.asLoaded()->configuration;
  EXPECT_EQ(configuration.watchdog.periodSeconds, 5);
  EXPECT_EQ(configuration.watchdog.pingPeriodSeconds, 60);
  EXPECT_EQ(configuration.profiles[0].trustedCertificates.size(), 2u);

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
  EXPECT_EQ(load.asLoaded()->configuration, PelorinConfiguration());
  store().save(PelorinConfiguration());
  EXPECT_EQ(testlab::readWholeFile(path_), testlab::readWholeFile("testdata/empty_profiles.expected.json"));
}

TEST_F(ProfileStoreTest, MissingFileIsFreshAndLoadingCreatesNothing) {
  EXPECT_TRUE(store().load().isFresh());
  EXPECT_FALSE(std::filesystem::exists(root_ + "/pelorin"));
}

TEST_F(ProfileStoreTest, DamagedFilesAreSetAsideWithTheReason) {
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"[]", "корень файла: неверный тип значения"},
      {"", "это не JSON"},
      {"{\"profiles\": [{\"id\": \"\xFF\"}]}", "это не JSON"},
      {"{\"profiles\": [{\"id\": \"0F1E2D3C-4B5A-4978-8877-665544332211\"}, "
       "{\"id\": \"0F1E2D3C-4B5A-4978-8877-665544332211\", \"port\": \"443\"}]}",
       "profiles[2].port: неверный тип значения"},
      {"{\"exits\": [{}]}", "exits[1]: нет поля «id»"},
      {"{\"watchdog\": {\"recoveryAction\": \"medium\"}}", "watchdog.recoveryAction: unknown value \"medium\""},
      {"{\"iCloud\": {\"directStamp\": {\"modifiedAt\": 0, \"computer\": \"a\", \"fingerprint\": \"b\"}}}",
       "iCloud.directStamp: нет поля «revision»"},
  };
  for (const Case& c : cases) {
    put(c.bytes);
    ConfigurationLoad load = store().load();
    ASSERT_TRUE(load.asRecovered()) << c.bytes;
    EXPECT_EQ(load.asRecovered()->reason, c.reason);
    EXPECT_EQ(load.asRecovered()->backup, path_ + kBackupSuffix);
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), c.bytes);
    std::filesystem::remove(path_ + kBackupSuffix);
    // The next save writes a new file in its place.
    store().save(PelorinConfiguration());
    EXPECT_TRUE(store().load().asLoaded());
  }
}

// A file store whose reads, moves and copies fail on demand.
class FaultyFiles : public LocalFileStore {
 public:
  int readError = 0;
  bool moveFails = false;
  bool copyFails = false;

  std::optional<Bytes> readBytes(const std::string& path) override {
    if (readError != 0) throw FileStoreError(path, "read", readError);
    return LocalFileStore::readBytes(path);
  }
  void moveWithoutReplacing(const std::string& from, const std::string& to) override {
    if (moveFails) throw FileStoreError(to, "rename", EXDEV);
    LocalFileStore::moveWithoutReplacing(from, to);
  }
  void copyWithoutReplacing(const std::string& from, const std::string& to, std::uint32_t mode) override {
    if (copyFails) throw FileStoreError(to, "open", ENOSPC);
    LocalFileStore::copyWithoutReplacing(from, to, mode);
  }
};

TEST_F(ProfileStoreTest, UnreadableFileIsSetAsideNotTakenForMissing) {
  put("{}");
  auto files = std::make_shared<FaultyFiles>();
  files->readError = EACCES;
  ConfigurationLoad load = store(files).load();
  ASSERT_TRUE(load.asRecovered());
  EXPECT_EQ(load.asRecovered()->reason, "файл не читается: Permission denied");
  EXPECT_EQ(load.asRecovered()->backup, path_ + kBackupSuffix);
}

TEST_F(ProfileStoreTest, FileIsCopiedWhenItCannotBeMoved) {
  put("[1]");
  auto files = std::make_shared<FaultyFiles>();
  files->moveFails = true;
  ConfigurationLoad load = store(files).load();
  ASSERT_TRUE(load.asRecovered());
  EXPECT_EQ(load.asRecovered()->backup, path_ + kBackupSuffix);
  EXPECT_EQ(testlab::readWholeFile(path_), "[1]");
  EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), "[1]");
  EXPECT_EQ(std::filesystem::status(path_ + kBackupSuffix).permissions(), std::filesystem::perms::owner_read |
                                                                               std::filesystem::perms::owner_write);
}

TEST_F(ProfileStoreTest, WithoutABackupTheDamagedFileIsNeverOverwritten) {
  put("[2]");
  auto files = std::make_shared<FaultyFiles>();
  files->moveFails = files->copyFails = true;
  ProfileStore kept = store(files);
  ConfigurationLoad load = kept.load();
  ASSERT_TRUE(load.asRecovered());
  EXPECT_FALSE(load.asRecovered()->backup);
  try {
    kept.save(PelorinConfiguration());
    FAIL() << "saved over the damaged file";
  } catch (const ProfileStoreError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Настройки не сохранены: файл " + path_ + " повреждён, и его не удалось отложить в сторону.");
  }
  EXPECT_EQ(testlab::readWholeFile(path_), "[2]");
  // Once the file can be set aside, the save goes through.
  files->moveFails = false;
  kept.save(PelorinConfiguration());
  EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), "[2]");
  EXPECT_TRUE(kept.load().asLoaded());
}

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
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(90);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(ProfileStoreTest, UnreadableFileOfAnotherUserAsSeenByThatUser) {
  PELORIN_REQUIRE_ROOT();
  put("{}");
  ::chmod(path_.c_str(), 0600);
  std::string folder = root_ + "/pelorin";
  ::chmod(root_.c_str(), 0755);

  // The folder is not the user's: the file can neither be read nor set aside.
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(asNobody([&] {
              ProfileStore kept(path_, std::make_shared<LocalFileStore>(), [] { return kClock; }, TimeZone::utc());
              ConfigurationLoad load = kept.load();
              if (!load.asRecovered() || load.asRecovered()->backup) return 1;
              try {
                kept.save(PelorinConfiguration());
                return 2;
              } catch (const ProfileStoreError&) {
                return 0;
              }
            }),
            0);
  EXPECT_EQ(testlab::readWholeFile(path_), "{}");

  // A folder the user may write to: the unreadable file is moved aside.
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(asNobody([&] {
              ProfileStore kept(path_, std::make_shared<LocalFileStore>(), [] { return kClock; }, TimeZone::utc());
              ConfigurationLoad load = kept.load();
              return load.asRecovered() && load.asRecovered()->backup == path_ + kBackupSuffix ? 0 : 1;
            }),
            0);
  EXPECT_EQ(testlab::readWholeFile(path_ + kBackupSuffix), "{}");
}

TEST_F(ProfileStoreTest, SaveCreatesAPrivateFolderAndFileWhateverTheUmask) {
  for (mode_t mask : {0000, 0077, 0022}) {
    std::filesystem::remove_all(root_ + "/pelorin");
    mode_t previous = ::umask(mask);
    store().save(PelorinConfiguration());
    ::umask(previous);
    EXPECT_EQ(testlab::fileMode(root_ + "/pelorin"), 0700u) << mask;
    EXPECT_EQ(testlab::fileMode(path_), 0600u) << mask;
  }
}

TEST_F(ProfileStoreTest, SaveFailureLeavesTheOldFile) {
  store().save(PelorinConfiguration());
  std::string before = testlab::readWholeFile(path_);
  // A folder in the temporary file's place makes the write fail.
  std::filesystem::create_directory(LocalFileStore::temporaryPath(path_));
  std::filesystem::create_directory(LocalFileStore::temporaryPath(path_) + "/x");
  PelorinConfiguration changed;
  changed.tearDownOnQuit = true;
  EXPECT_THROW(store().save(changed), FileStoreError);
  EXPECT_EQ(testlab::readWholeFile(path_), before);
}

TEST(ProfileStorePath, FollowsXDGConfigHomeOnlyWhenAbsolute) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* path;
  };
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/tmp/cfg"}}, "/tmp/cfg/pelorin/profiles.json"},
      {{{"XDG_CONFIG_HOME", "/tmp/cfg/"}}, "/tmp/cfg//pelorin/profiles.json"},
      {{{"XDG_CONFIG_HOME", "relative/cfg"}}, "/home/u/.config/pelorin/profiles.json"},
      {{{"XDG_CONFIG_HOME", ""}}, "/home/u/.config/pelorin/profiles.json"},
      {{}, "/home/u/.config/pelorin/profiles.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileStore::defaultPath(c.environment, "/home/u"), c.path);
}

TEST(ConfigurationLoad, ComparesCaseAndPayload) {
  EXPECT_EQ(ConfigurationLoad::fresh(), ConfigurationLoad::fresh());
  EXPECT_NE(ConfigurationLoad::recovered(std::nullopt, "x"), ConfigurationLoad::recovered(std::string("b"), "x"));
  EXPECT_NE(ConfigurationLoad::loaded(PelorinConfiguration()), ConfigurationLoad::fresh());
}

}  // namespace
}  // namespace pelorin
