/*
 * Drives the device identity against a blob in memory whose reads, writes and setting aside can
 * each be made to fail, and once against a real file. Since an identity caches its record, the
 * tests build a second identity on the same blob wherever they need proof that something was
 * stored and not just remembered. The write counter and the kept broken records show what reached
 * the blob and in what state. The later tests cover damaged records and failing blobs, where the
 * point is that no existing record is lost.
 */
#include "core/site/software_device_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/crypto/hex.h"
#include "core/crypto/sha256.h"
#include "core/site/device_identifier.h"
#include "core/store/file_blob.h"
#include "core/store/local_file_store.h"
#include "testlab/temp_directory.h"

namespace pelorin::software_device_identity_test {
namespace {

// A blob in memory that can be told to fail.
class MemoryBlob : public BlobStoring {
 public:
  std::optional<Bytes> record;
  std::vector<Bytes> setAsideRecords;
  bool readFails = false;
  bool writeFails = false;
  bool setAsideFails = false;
  int writes = 0;

  std::optional<Bytes> read() override {
    if (readFails) throw std::runtime_error("blob unreadable");
    return record;
  }
  void write(std::span<const std::uint8_t> bytes) override {
    if (writeFails) throw std::runtime_error("blob unwritable");
    // Counted after the failure check, so writes holds successful writes only.
    ++writes;
    record = Bytes(bytes.begin(), bytes.end());
  }
  std::string setAside() override {
    if (setAsideFails) throw std::runtime_error("cannot set aside");
    // Needs a record to be present, which holds because the identity sets aside only after a read
    // has returned bytes.
    setAsideRecords.push_back(*record);
    record.reset();
    return "device.json.broken-1";
  }
  std::string text() const { return record ? toString(*record) : "<none>"; }
};

TEST(SoftwareDeviceIdentityTest, MakesAKeyOnceAndFindsItAgain) {
  MemoryBlob blob;
  Bytes publicKey;
  {
    // This identity ends with the block, so the one below has to find the key through the blob.
    SoftwareDeviceIdentity identity(blob);
    publicKey = identity.publicKey();
    ASSERT_EQ(publicKey.size(), 65u);
    // 0x04 marks an uncompressed point: that byte and two 32-byte coordinates make up the 65.
    EXPECT_EQ(publicKey[0], 0x04);
    EXPECT_EQ(identity.publicKey(), publicKey);
    EXPECT_EQ(blob.writes, 1);
    EXPECT_TRUE(blob.text().starts_with(R"({"key":")")) << blob.text();
    EXPECT_EQ(blob.text().find("syncKey"), std::string::npos);
    EXPECT_EQ(identity.takeSetAsideRecord(), std::nullopt);
  }
  SoftwareDeviceIdentity again(blob);
  EXPECT_EQ(again.publicKey(), publicKey);
  EXPECT_EQ(blob.writes, 1);
  EXPECT_EQ(deviceIdentifier(again), hexLower(sha256(publicKey)));
}

TEST(SoftwareDeviceIdentityTest, SignaturesAreFreshAndVerify) {
  MemoryBlob blob;
  SoftwareDeviceIdentity identity(blob);
  const Bytes message = toBytes("GET\n/api/v1/slots\n1\n");
  const Bytes first = identity.sign(message);
  const Bytes second = identity.sign(message);
  // The same message gives different signatures, so they can be tested only by verifying them, not
  // against fixed bytes.
  EXPECT_NE(first, second);
  EXPECT_TRUE(verifyP256Signature(identity.publicKey(), message, first));
  EXPECT_TRUE(verifyP256Signature(identity.publicKey(), message, second));
}

TEST(SoftwareDeviceIdentityTest, KeepsTheSyncKeyBesideTheDeviceKey) {
  MemoryBlob blob;
  SoftwareDeviceIdentity identity(blob);
  IdentitySyncKeyStore store(identity);
  EXPECT_EQ(store.loadSyncKey(), std::nullopt);

  const SyncKey key = SyncKey::random();
  store.saveSyncKey(key);
  EXPECT_EQ(store.loadSyncKey(), key);
  const std::string text = blob.text();
  EXPECT_LT(text.find("\"key\""), text.find("\"syncKey\"")) << text;
  // A new identity has an empty cache, so this value comes from the blob.
  EXPECT_EQ(SoftwareDeviceIdentity(blob).syncKey(), key);

  const Bytes publicKey = identity.publicKey();
  store.deleteSyncKey();
  EXPECT_EQ(store.loadSyncKey(), std::nullopt);
  EXPECT_EQ(blob.text().find("syncKey"), std::string::npos);
  EXPECT_EQ(SoftwareDeviceIdentity(blob).publicKey(), publicKey);
}

TEST(SoftwareDeviceIdentityTest, RefusesASyncKeyThatIsNot32Bytes) {
  MemoryBlob blob;
  SoftwareDeviceIdentity identity(blob);
  // A good sync key is stored first, so that a refused one would be seen if it replaced or removed
  // it.
  identity.setSyncKey(Bytes(32, 7));
  const std::string before = blob.text();
  // Size 0 is refused like the other wrong lengths: an empty span is still a key, and only an
  // absent one removes what is stored.
  for (std::size_t size : {0u, 16u, 31u, 33u}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(identity.setSyncKey(Bytes(size, 1)), std::invalid_argument);
  }
  EXPECT_EQ(blob.text(), before);
  EXPECT_EQ(identity.syncKey(), SyncKey::fromBytes(Bytes(32, 7)));
}

TEST(SoftwareDeviceIdentityTest, ReadsRecordsWrittenBefore) {
  // Key: the scalar 1; sync key of 16 bytes, which is kept but not served.
  const std::string one = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=";
  MemoryBlob blob;
  blob.record =
      toBytes(R"({"extra":true,"key":")" + one + R"(","syncKey":"AAAAAAAAAAAAAAAAAAAAAA=="})");
  SoftwareDeviceIdentity identity(blob);
  // The public key for scalar 1 is the curve's base point, whose x coordinate begins 6b17d1f2
  // after the 04 prefix. The unknown "extra" member does not stop the record from being read.
  EXPECT_EQ(hexLower(identity.publicKey()).substr(0, 10), "046b17d1f2");
  EXPECT_EQ(identity.syncKey(), std::nullopt);
  EXPECT_EQ(blob.writes, 0);
}

TEST(SoftwareDeviceIdentityTest, SetsADamagedRecordAsideBeforeMakingANewKey) {
  // Each record fails at a different step of decoding, from the JSON syntax to the members' types
  // and contents. The one with "syncKey":7 has a valid device key and is set aside all the same.
  const char* damaged[] = {
      "not json",
      "[]",
      R"({"syncKey":"AAAA"})",
      R"({"key":42})",
      R"({"key":"!!!!"})",
      R"({"key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})",  // zero scalar
      R"({"key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=","syncKey":7})",
      "",
  };
  for (const char* record : damaged) {
    SCOPED_TRACE(record);
    MemoryBlob blob;
    blob.record = toBytes(record);
    SoftwareDeviceIdentity identity(blob);
    EXPECT_EQ(identity.publicKey().size(), 65u);
    ASSERT_EQ(blob.setAsideRecords.size(), 1u);
    EXPECT_EQ(toString(blob.setAsideRecords[0]), record);
    EXPECT_EQ(identity.takeSetAsideRecord(), "device.json.broken-1");
    EXPECT_EQ(identity.takeSetAsideRecord(), std::nullopt);
  }
}

TEST(SoftwareDeviceIdentityTest, MovesADamagedDeviceFileAsideAndNamesIt) {
  testlab::TempDirectory folder;
  LocalFileStore files;
  const std::string path = folder.file("device.json");
  // "AAAA" is valid Base64 but decodes to three bytes, too few for a scalar, so the record counts
  // as damaged.
  std::ofstream(path) << R"({"key":"AAAA","syncKey":"c2VjcmV0"})";
  FileBlob blob(
      files, path, [] { return fromSecondsSince1970(0); }, TimeZone::utc());
  SoftwareDeviceIdentity identity(blob);
  EXPECT_EQ(identity.publicKey().size(), 65u);
  // The clock is fixed at second 0 and the zone at UTC, which makes the time in the backup's name
  // predictable.
  const std::string backup = path + ".broken-19700101-000000";
  EXPECT_EQ(identity.takeSetAsideRecord(), backup);
  std::ifstream kept(backup);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
            R"({"key":"AAAA","syncKey":"c2VjcmV0"})");
  // The new key was stored at the original path, where a second identity finds it.
  EXPECT_EQ(SoftwareDeviceIdentity(blob).publicKey(), identity.publicKey());
}

TEST(SoftwareDeviceIdentityTest, NeverWritesOverARecordItCannotSetAside) {
  MemoryBlob blob;
  blob.record = toBytes("garbage");
  blob.setAsideFails = true;
  SoftwareDeviceIdentity identity(blob);
  // The same failure shows in two ways: the public key comes back empty, while signing and the
  // sync key throw.
  EXPECT_TRUE(identity.publicKey().empty());
  EXPECT_EQ(deviceIdentifier(identity), std::nullopt);
  EXPECT_THROW(identity.sign(toBytes("x")), std::runtime_error);
  EXPECT_THROW(identity.syncKey(), std::runtime_error);
  EXPECT_EQ(blob.text(), "garbage");
  EXPECT_EQ(blob.writes, 0);
}

TEST(SoftwareDeviceIdentityTest, PassesBlobErrorsOnAndCachesNothing) {
  MemoryBlob blob;
  blob.readFails = true;
  SoftwareDeviceIdentity identity(blob);
  EXPECT_TRUE(identity.publicKey().empty());
  EXPECT_THROW(identity.sign(toBytes("x")), std::runtime_error);
  IdentitySyncKeyStore store(identity);
  EXPECT_THROW(store.loadSyncKey(), std::runtime_error);
  EXPECT_EQ(blob.writes, 0);

  blob.readFails = false;
  blob.writeFails = true;
  // The read now works and finds no record, so a key is made, but the write fails and that key is
  // dropped.
  EXPECT_TRUE(identity.publicKey().empty());
  EXPECT_FALSE(blob.record);
  blob.writeFails = false;
  // Once writing works again the same identity recovers by itself, because the earlier failures
  // left nothing in its cache.
  const Bytes made = identity.publicKey();
  EXPECT_EQ(made.size(), 65u);
  EXPECT_EQ(blob.writes, 1);
}

}  // namespace
}  // namespace pelorin::software_device_identity_test
