// Bytes the site hands back as the sync copy: opening never crashes, a
// failed open yields no document, and what opens is a readable document.
// The first input byte picks one of two fixed keys, so that corpus entries
// sealed under the first key reach the document reader.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/sync/sync_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  SyncKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(i);
  std::span<const std::uint8_t> bytes(data, size);
  if (!bytes.empty() && bytes[0] == 0xFF) {
    key.bytes[0] ^= 0xFF;
    bytes = bytes.subspan(1);
  }
  auto opened = SyncEnvelope::open(bytes, key);
  if (auto* document = std::get_if<SyncDocument>(&opened)) {
    // What opened reads back after sealing it again.
    auto again = SyncEnvelope::open(SyncEnvelope::seal(*document, key), key);
    if (!std::holds_alternative<SyncDocument>(again)) std::abort();
  }
  // The sync document reader on the raw bytes as well.
  try {
    (void)SyncDocument::decode(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception&) {
  }
  return 0;
}
