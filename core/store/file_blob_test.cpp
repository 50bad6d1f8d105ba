/*
 * Runs FileBlob against a LocalFileStore in a temporary folder and checks contents, permission
 * bits, the backup's name and the exact Russian messages. Each test gets its own fixture, hence
 * its own folder, and the clock is fixed so that backup names can be predicted.
 */
#include "core/store/file_blob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/store/local_file_store.h"
#include "core/text/language_scope.h"
#include "testlab/temp_directory.h"

namespace pelorin::file_blob_test {
namespace {

class FileBlobTest : public ::testing::Test {
 protected:
  FileBlob blob(const std::string& path) {
    // 1700000000 seconds is 2023-11-14 22:13:20 in UTC, which becomes the suffix "20231114-221320"
    // expected below.
    return FileBlob(
        files_, path, [] { return fromSecondsSince1970(1'700'000'000); }, TimeZone::utc());
  }
  static std::uint32_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    return status.st_mode & 07777;
  }

  testlab::TempDirectory folder_;
  LocalFileStore files_;
};

TEST_F(FileBlobTest, KeepsTheRecordPrivateAndWhole) {
  const std::string path = folder_.file("pelorin/device.json");
  FileBlob record = blob(path);
  EXPECT_EQ(record.read(), std::nullopt);
  // An empty record is not a missing one: before this write read gives none, after it an empty
  // Bytes.
  record.write(bytesOf(""));
  EXPECT_EQ(record.read(), Bytes{});
  record.write(bytesOf("{\"key\":\"x\"}"));
  EXPECT_EQ(record.read(), toBytes("{\"key\":\"x\"}"));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(folder_.file("pelorin")), 0700u);
}

TEST_F(FileBlobTest, SetsADamagedRecordAsideUnderADatedName) {
  const std::string path = folder_.file("device.json");
  std::ofstream(path) << "damaged";
  FileBlob record = blob(path);
  const std::string backup = record.setAside();
  EXPECT_EQ(backup, path + ".broken-20231114-221320");
  EXPECT_FALSE(std::filesystem::exists(path));
  std::ifstream in(backup);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "damaged");
}

TEST_F(FileBlobTest, FailuresSpeakTheUsersLanguage) {
  const LanguageScope russian(AppLanguage::ru);
  const std::string folder = folder_.file("folder.json");
  // A folder at the record's path makes the read fail without relying on permission bits, which
  // root would bypass.
  std::filesystem::create_directory(folder);
  FileBlob record = blob(folder);
  try {
    record.read();
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "файл " + folder + " не читается: проверьте права");
  }
  // A record in a folder that cannot be made: the store's line for what
  // failed where.
  std::ofstream(folder_.file("plain")) << "x";
  const std::string blocked = folder_.file("plain/device.json");
  try {
    // "plain" is a regular file, so making it as a folder fails with EEXIST, worded "File exists".
    blob(blocked).write(bytesOf("{}"));
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "файл " + blocked + " не записан: mkdir " + folder_.file("plain") + ": File exists");
  }
}

TEST_F(FileBlobTest, ARecordOfAnySizeReadsWhole) {
  const std::string path = folder_.file("secrets.json");
  // 3 MiB and 5 bytes, 3145733 in all, so the end falls on no round block size.
  const Bytes large(3 * 1048576 + 5, 'a');
  FileBlob record = blob(path);
  record.write(large);
  EXPECT_EQ(record.read(), large);
}

}  // namespace
}  // namespace pelorin::file_blob_test
