#include "agent/secrets/blob_secrets_vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "agent/secrets/linux_secrets_setup.h"
#include "agent/secrets/vault_error.h"
#include "testlab/temp_directory.h"

namespace pelorin::blob_secrets_vault_test {
namespace {

const UUID kOffice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const UUID kExit = *UUID::parse("0A1B2C3D-0000-4000-8000-000000000001");

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t modeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST(BlobSecretsVault, EmptyOrMissingRecordsLoadAsAnEmptyBundleAndDamagedOnesAreCorrupt) {
  testlab::TempDirectory folder;
  const std::string path = folder.file("secrets.json");
  BlobSecretsVault vault(LinuxSecretsSetup::fileBlob(path));
  EXPECT_EQ(vault.load(), SecretsBundle{});
  writeFile(path, "");
  EXPECT_EQ(vault.load(), SecretsBundle{});
  for (const std::string damaged : {"{\"internals\":", "not json", "[1,2]"}) {
    SCOPED_TRACE(damaged);
    writeFile(path, damaged);
    try {
      vault.load();
      ADD_FAILURE() << "a damaged record loaded";
    } catch (const VaultError& error) {
      EXPECT_EQ(error, VaultError::corrupt("Пелорин: пароли и ключи подключений"));
    }
    EXPECT_EQ(readFile(path), damaged);  // left as it is
  }
}

TEST(BlobSecretsVault, SavesTheCompactSortedBundlePrivatelyAndReadsItBack) {
  testlab::TempDirectory folder;
  const std::string path = folder.file("made/secrets.json");
  const mode_t previous = ::umask(0);
  BlobSecretsVault vault(LinuxSecretsSetup::fileBlob(path));
  SecretsBundle bundle;
  bundle.internals[kOffice] = {"пароль"};
  bundle.exits[kExit] = {"priv", ""};
  vault.save(bundle);
  ::umask(previous);
  EXPECT_EQ(modeOf(folder.file("made")), 0700U);
  EXPECT_EQ(modeOf(path), 0600U);
  EXPECT_EQ(readFile(path),
            "{\"exits\":{\"0A1B2C3D-0000-4000-8000-000000000001\":{\"presharedKey\":\"\","
            "\"privateKey\":\"priv\"}},\"internals\":{\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\":"
            "{\"password\":\"пароль\"}}}");
  EXPECT_EQ(vault.load(), bundle);
}

TEST(BlobSecretsVault, StoreFailuresBecomeUnavailableWithTheStoresText) {
  testlab::TempDirectory folder;
  writeFile(folder.file("plain"), "x");
  BlobSecretsVault underFile(LinuxSecretsSetup::fileBlob(folder.file("plain/secrets.json")));
  try {
    underFile.save(SecretsBundle{});
    ADD_FAILURE() << "saved under a plain file";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.kind(), VaultError::Kind::unavailable);
    EXPECT_NE(error.text().find(folder.file("plain")), std::string::npos) << error.text();
  }
  // A folder where the file should be cannot be read, even by root: the
  // read fails and names the path, it never loads as empty.
  ::mkdir(folder.file("dir.json").c_str(), 0700);
  BlobSecretsVault unreadable(LinuxSecretsSetup::fileBlob(folder.file("dir.json")));
  try {
    unreadable.load();
    ADD_FAILURE() << "an unreadable record loaded";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.kind(), VaultError::Kind::unavailable);
    EXPECT_NE(error.text().find(folder.file("dir.json")), std::string::npos) << error.text();
  }
}

}  // namespace
}  // namespace pelorin::blob_secrets_vault_test
