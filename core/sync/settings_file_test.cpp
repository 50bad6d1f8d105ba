/*
 * Runs SettingsFile against a real LocalFileStore in a temporary folder. One test exports over an
 * existing file, checks its mode and imports it again; the other prepares paths that fail in
 * different ways and compares the exact Failure for each read.
 */
#include "core/sync/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"

namespace pelorin::settings_file_test {
namespace {

// The process id in the folder's name keeps test processes running at the same time apart.
// TearDown also runs after a failed ASSERT, so the folder is removed either way.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pelorin-settings-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }
  static std::uint32_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Drops the file type and keeps the permission, set-id and sticky bits, so a comparison with
    // 0600 notices any extra bit.
    return info.st_mode & 07777;
  }

  std::filesystem::path folder_;
  LocalFileStore files_;
};

// An exit with its required fields but no private key in `secrets`. It reads back only through the
// allowance for connections without secrets.
SettingsDocument sampleSettings() {
  SettingsDocument document;
  ExitProfile exit;
  exit.id = UUID::random();
  exit.name = "Synced here without a key";
  exit.endpointHost = "198.51.100.20";
  exit.serverPublicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
  exit.tunnelAddress = "10.66.66.2/32";
  exit.dnsServers = {"1.1.1.1"};
  document.configuration.exits.push_back(exit);
  document.exportedAt = fromSecondsSince1970(1741944413);
  return document;
}

TEST_F(SettingsFileTest, ExportIsForTheOwnerOnlyAndReadsBack) {
  const std::string path = pathOf("settings.json");
  // The old file starts as 0644, so the test would notice if replacing it kept the earlier mode.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);
  // With a zero umask nothing is masked off, so the 0600 seen later must come from the write
  // itself. The old mask is restored before the first ASSERT, which could leave the test early.
  const mode_t previous = ::umask(0);
  const SettingsDocument document = sampleSettings();
  const auto failure = SettingsFile::write(files_, path, document.encode());
  ::umask(previous);
  ASSERT_FALSE(failure) << failure->message;
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(std::filesystem::exists(LocalFileStore::temporaryPath(path)));

  auto read = SettingsFile::read(files_, path);
  ASSERT_TRUE(std::holds_alternative<SettingsDocument>(read))
      << std::get<SettingsFile::Failure>(read).message;
  const SettingsDocument& again = std::get<SettingsDocument>(read);
  EXPECT_EQ(again.configuration.exits, document.configuration.exits);
  EXPECT_EQ(again.connectionsMissingSecrets(),
            std::vector<std::string>{"Synced here without a key"});
}

TEST_F(SettingsFileTest, FailuresSayWhat) {
  LanguageScope russian(AppLanguage::ru);
  std::ofstream(pathOf("array.json")) << "[]";
  std::ofstream(pathOf("file")) << "{}";
  std::filesystem::create_directories(pathOf("folder"));
  // A link to itself, which the system cannot resolve to a file.
  std::filesystem::create_symlink(pathOf("loop"), pathOf("loop"));
  ::mkfifo(pathOf("fifo").c_str(), 0600);
  {
    // The block closes both streams, so their contents are on disk before anything is read.
    std::ofstream large(pathOf("large.json"));
    large << std::string(SettingsFile::kMaxImportBytes + 1, ' ');
    // Spaces plus the two bytes of "[]" make exactly the maximum. This file must get past the size
    // check and fail only in parsing, while the one above is a single byte over.
    std::ofstream exact(pathOf("exact.json"));
    exact << std::string(SettingsFile::kMaxImportBytes - 2, ' ') << "[]";
  }
  struct Case {
    std::string path;
    SettingsFile::Failure expected;
  };
  using Kind = SettingsFile::Failure::Kind;
  // "file/inside.json" uses a regular file as a folder, and the name of 300 letters is longer than
  // common file systems allow.
  const std::vector<Case> cases = {
      {"relative.json", {Kind::invalidArguments, "Нужен полный путь к файлу"}},
      {pathOf("missing.json"), {Kind::failed, "Файл не прочитан: файл не найден"}},
      {pathOf("folder"), {Kind::failed, "Файл не прочитан: это каталог, а нужен файл"}},
      {pathOf("fifo"), {Kind::failed, "Файл не прочитан: это не обычный файл"}},
      // Whatever else the system answers is named as it answered.
      {pathOf("file/inside.json"),
       {Kind::failed, "Файл не прочитан: не удалось прочитать файл: часть пути — не папка"}},
      {pathOf("loop"),
       {Kind::failed,
        "Файл не прочитан: не удалось прочитать файл: на месте файла ссылка или петля ссылок"}},
      {pathOf(std::string(300, 'x') + ".json"),
       {Kind::failed, "Файл не прочитан: не удалось прочитать файл: слишком длинное имя"}},
      {pathOf("large.json"), {Kind::failed, "Файл больше 8 МБ — это не файл настроек Пелорина."}},
      {pathOf("exact.json"),
       {Kind::failed, "Файл повреждён: это не JSON-объект.\n\nТекущие настройки не изменились."}},
      {pathOf("array.json"),
       {Kind::failed, "Файл повреждён: это не JSON-объект.\n\nТекущие настройки не изменились."}},
  };
  for (const Case& c : cases) {
    auto read = SettingsFile::read(files_, c.path);
    // ASSERT, because std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<SettingsFile::Failure>(read)) << c.path;
    EXPECT_EQ(std::get<SettingsFile::Failure>(read), c.expected) << c.path;
  }
  EXPECT_EQ(SettingsFile::write(files_, "out.json", "{}")->kind, Kind::invalidArguments);
  // The folder "nowhere" was not created, so the store cannot write there. Just the prefix is
  // compared; the reason after it is the store's.
  const auto unwritable = SettingsFile::write(files_, pathOf("nowhere/out.json"), "{}");
  ASSERT_TRUE(unwritable);
  EXPECT_TRUE(unwritable->message.starts_with("Файл не записан: ")) << unwritable->message;
}

}  // namespace
}  // namespace pelorin::settings_file_test
