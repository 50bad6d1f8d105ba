#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/bytes.h"
#include "core/base/hasher.h"
#include "core/sync/sync_document.h"

namespace pelorin {

// The 32-byte key that seals the sync document (AES-256-GCM, used as it is).
struct SyncKey {
  static constexpr std::size_t kSize = 32;
  std::array<std::uint8_t, kSize> bytes{};

  // A new key from the secure random source.
  static SyncKey random();
  // The key of exactly 32 bytes; none for any other length.
  static std::optional<SyncKey> fromBytes(std::span<const std::uint8_t> bytes);

  void hashInto(Hasher& hasher) const {
    for (std::uint8_t byte : bytes) hasher.add(byte);
  }
  friend bool operator==(const SyncKey&, const SyncKey&) = default;
};

// Why an envelope does not open, in this order.
enum class SyncCryptoError : std::uint8_t {
  notSyncData,         // not a sync envelope
  unsupportedVersion,  // an envelope of a later format version
  cannotOpen,          // wrong key or damaged bytes
  unreadableDocument,  // it opened, but holds no readable sync document
};

// The sealed form of the sync document the site stores:
// "PSY1" | 12-byte nonce | ciphertext (as long as the text) | 16-byte tag,
// AES-256-GCM with a fixed 15-byte label as associated data. Nothing of the
// plaintext is used before the tag has been verified.
namespace SyncEnvelope {

inline constexpr std::string_view kMagic = "PSY1";
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kOverhead = 4 + kNonceSize + kTagSize;

// Seals the document's JSON text with a fresh random nonce. Throws
// CryptoError when the cipher fails; no partial envelope is returned.
Bytes seal(const SyncDocument& document, const SyncKey& key);
// Opens an envelope into its document.
std::variant<SyncDocument, SyncCryptoError> open(std::span<const std::uint8_t> envelope,
                                                 const SyncKey& key);

// The same over the plain text: what seal and open do around the JSON.
Bytes sealText(std::span<const std::uint8_t> plaintext, const SyncKey& key);
// The plain text, or the error (never unreadableDocument); on any failure
// no byte of plaintext is handed out.
std::variant<Bytes, SyncCryptoError> openText(std::span<const std::uint8_t> envelope,
                                              const SyncKey& key);

// The same into a buffer the caller keeps for the next call: it is resized
// to what it then holds and keeps its memory, so a caller that seals or
// opens again and again allocates nothing once the buffer is large enough.
// The input must not lie in the buffer. sealTextInto throws as sealText
// does, and then leaves the buffer empty.
void sealTextInto(std::span<const std::uint8_t> plaintext, const SyncKey& key, Bytes& envelope);
// None when it opened (the buffer holds the plain text); else the error, as
// openText gives it, with the buffer wiped and empty.
std::optional<SyncCryptoError> openTextInto(std::span<const std::uint8_t> envelope,
                                            const SyncKey& key, Bytes& plaintext);
// The document through a buffer the caller keeps: sealInto leaves the
// envelope in it; open reads the plain text into it and wipes it after.
void sealInto(const SyncDocument& document, const SyncKey& key, Bytes& envelope);
std::variant<SyncDocument, SyncCryptoError> open(std::span<const std::uint8_t> envelope,
                                                 const SyncKey& key, Bytes& plaintext);

}  // namespace SyncEnvelope

enum class SyncRecoveryCodeError : std::uint8_t { wrongLength, badCharacter, checksum };

// The user's text of a recovery-code error, in the current language.
std::string syncRecoveryCodeErrorMessage(SyncRecoveryCodeError error);

// The sync key as the user carries it to another computer: 52 Crockford
// Base32 characters of key bits and 4 of checksum, shown in 14 groups of 4
// joined by "-".
namespace SyncRecoveryCode {

inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kLength = 56;

std::string make(const SyncKey& key);
// Reads a code as typed: any case, "-" and white space anywhere, O for 0,
// I and L for 1.
std::variant<SyncKey, SyncRecoveryCodeError> parse(std::string_view text);

// The 52 key characters, and the 4 checksum characters of a key.
std::string base32(const SyncKey& key);
std::string checksum(const SyncKey& key);

}  // namespace SyncRecoveryCode

}  // namespace pelorin
