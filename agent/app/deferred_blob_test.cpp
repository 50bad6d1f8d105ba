/*
 * Checks that an operation on a blob without a store blocks until `settle` supplies one, that a
 * second `settle` changes nothing, and that running out of the limit throws an error with a text
 * for the user. An in-memory store sits behind the blob, so the test can look at what reached it.
 */
#include "agent/app/deferred_blob.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace pelorin::deferred_blob_test {
namespace {

class MemoryBlob final : public BlobStoring {
 public:
  std::optional<Bytes> read() override { return record; }
  void write(std::span<const std::uint8_t> bytes) override {
    record = Bytes(bytes.begin(), bytes.end());
  }
  std::string setAside() override { return "aside"; }
  std::optional<Bytes> record;
};

TEST(DeferredBlob, WaitsForItsStoreAndThenUsesOnlyTheFirst) {
  DeferredBlob blob;
  auto first = std::make_shared<MemoryBlob>();
  first->record = Bytes{1, 2, 3};
  // The read needs a thread of its own: it blocks until `settle`, which this thread calls only
  // after the 100 ms wait.
  auto reading = std::async(std::launch::async, [&] { return blob.read(); });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  blob.settle(first);
  EXPECT_EQ(reading.get(), (Bytes{1, 2, 3}));
  blob.settle(std::make_shared<MemoryBlob>());
  const std::uint8_t bytes[] = {9};
  blob.write(bytes);
  EXPECT_EQ(first->record, Bytes{9});
  EXPECT_EQ(blob.setAside(), "aside");
}

TEST(DeferredBlob, AStoreThatNeverComesFailsWithAText) {
  DeferredBlob blob(std::chrono::milliseconds(50));
  EXPECT_FALSE(blob.settled());
  try {
    blob.read();
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Хранилище паролей ещё не готово: повторите через минуту");
  }
}

}  // namespace
}  // namespace pelorin::deferred_blob_test
