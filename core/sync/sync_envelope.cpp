/*
 * Seals a sync document's JSON text under a 32-byte key, opens it again, and writes that key as a
 * code a user can type. On the way out, sealInto encodes the document and sealTextInto lays out
 * magic, nonce, ciphertext and tag in one buffer. On the way in, ciphertextLength checks the
 * frame, openTextInto verifies and decrypts, and open decodes the text and then wipes it. For the
 * recovery code, make joins base32 and checksum; parse undoes the first and recomputes the second.
 * No state is kept between calls.
 */
#include "core/sync/sync_envelope.h"

#include <algorithm>

#include "core/base/unicode_scalars.h"
#include "core/base/utf8.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/secure_random.h"
#include "core/crypto/sha256.h"
#include "core/text/l10n.h"

namespace pelorin {

namespace {

// The associated data of every envelope: names the format and its version
// (15 bytes, the same on every computer, never stored).
constexpr std::string_view kEnvelopeLabel = "pelorin-sync-v1";
// The tag covers the label: with any other text here, envelopes already sealed end in cannotOpen.
static_assert(kEnvelopeLabel.size() == 15);

constexpr std::string_view kRecoveryChecksumPrefix = "pelorin-sync-recovery-v1";
// 256 key bits at 5 per character need 52 characters (51 hold only 255), which leaves 4 spare bits
// in the last one.
constexpr std::size_t kKeyCharacters = 52;

// 0xFF marks a character outside the alphabet, whose values end at 31. The comparison is on whole
// code points, so a non-ASCII letter cannot match by its low byte.
std::uint8_t alphabetValue(char32_t c) {
  for (std::size_t i = 0; i < SyncRecoveryCode::kAlphabet.size(); ++i) {
    if (static_cast<char32_t>(SyncRecoveryCode::kAlphabet[i]) == c)
      return static_cast<std::uint8_t>(i);
  }
  return 0xFF;
}

}  // namespace

SyncKey SyncKey::random() {
  SyncKey key;
  fillSecureRandom(key.bytes);
  return key;
}

std::optional<SyncKey> SyncKey::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSize) return std::nullopt;
  SyncKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
  return key;
}

namespace SyncEnvelope {

namespace {

// The envelope's fixed parts are checked; the error, or the ciphertext's length.
std::variant<std::size_t, SyncCryptoError> ciphertextLength(
    std::span<const std::uint8_t> envelope) {
  // The length comes first because the checks below read the first four bytes; exactly 32 bytes
  // pass and mean an empty text.
  if (envelope.size() < kOverhead) return SyncCryptoError::notSyncData;
  if (!std::equal(kMagic.begin(), kMagic.end(), envelope.begin())) {
    const bool laterVersion = std::equal(kMagic.begin(), kMagic.end() - 1, envelope.begin()) &&
                              envelope[3] >= '2' && envelope[3] <= '9';
    return laterVersion ? SyncCryptoError::unsupportedVersion : SyncCryptoError::notSyncData;
  }
  return envelope.size() - kOverhead;
}

void wipeAndEmpty(Bytes& buffer) {
  // Wiping must come before clear, which sets the size to 0 and leaves the old bytes in memory.
  secureWipe(buffer);
  buffer.clear();
}

}  // namespace

void sealTextInto(std::span<const std::uint8_t> plaintext, const SyncKey& key, Bytes& envelope) {
  // Only what grows is filled in by resize; every byte is written below.
  envelope.resize(kOverhead + plaintext.size());
  std::copy(kMagic.begin(), kMagic.end(), envelope.begin());
  std::span<std::uint8_t> rest(envelope.data() + kMagic.size(), envelope.size() - kMagic.size());
  std::span<std::uint8_t, kNonceSize> nonce = rest.first<kNonceSize>();
  try {
    // The nonce is drawn straight into its place in the envelope, before seal reads it. Two texts
    // under one key and nonce would break GCM's secrecy, so each call draws its own.
    fillSecureRandom(nonce);
    AES256GCM::seal(key.bytes, nonce, bytesOf(kEnvelopeLabel), plaintext,
                    rest.subspan(kNonceSize, plaintext.size()), rest.last<kTagSize>());
  } catch (...) {
    envelope.clear();
    throw;
  }
}

std::optional<SyncCryptoError> openTextInto(std::span<const std::uint8_t> envelope,
                                            const SyncKey& key, Bytes& plaintext) {
  auto checked = ciphertextLength(envelope);
  // The buffer may still hold the text of an earlier call, so it is wiped even when nothing was
  // decrypted.
  if (auto* error = std::get_if<SyncCryptoError>(&checked)) {
    wipeAndEmpty(plaintext);
    return *error;
  }
  const std::size_t length = std::get<std::size_t>(checked);
  std::span<const std::uint8_t> rest = envelope.subspan(kMagic.size());
  plaintext.resize(length);
  if (!AES256GCM::open(key.bytes, rest.first<kNonceSize>(), bytesOf(kEnvelopeLabel),
                       rest.subspan(kNonceSize, length), rest.last<kTagSize>(), plaintext)) {
    wipeAndEmpty(plaintext);
    return SyncCryptoError::cannotOpen;
  }
  return std::nullopt;
}

Bytes sealText(std::span<const std::uint8_t> plaintext, const SyncKey& key) {
  Bytes envelope;
  sealTextInto(plaintext, key, envelope);
  return envelope;
}

std::variant<Bytes, SyncCryptoError> openText(std::span<const std::uint8_t> envelope,
                                              const SyncKey& key) {
  Bytes plaintext;
  if (auto error = openTextInto(envelope, key, plaintext)) return *error;
  return plaintext;
}

void sealInto(const SyncDocument& document, const SyncKey& key, Bytes& envelope) {
  std::string text = document.encode();
  // The JSON holds the document in the clear, so it is wiped on the throwing path as well as the
  // normal one.
  try {
    sealTextInto(bytesOf(text), key, envelope);
  } catch (...) {
    secureWipe(text);
    throw;
  }
  secureWipe(text);
}

Bytes seal(const SyncDocument& document, const SyncKey& key) {
  Bytes envelope;
  sealInto(document, key, envelope);
  return envelope;
}

std::variant<SyncDocument, SyncCryptoError> open(std::span<const std::uint8_t> envelope,
                                                 const SyncKey& key, Bytes& plaintext) {
  if (auto error = openTextInto(envelope, key, plaintext)) return *error;
  try {
    SyncDocument document = SyncDocument::decode(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    // decode reads through a view into this buffer, so the wipe has to wait until it returns.
    secureWipe(plaintext);
    return document;
  } catch (const std::exception&) {
    secureWipe(plaintext);
    return SyncCryptoError::unreadableDocument;
  }
}

std::variant<SyncDocument, SyncCryptoError> open(std::span<const std::uint8_t> envelope,
                                                 const SyncKey& key) {
  Bytes plaintext;
  return open(envelope, key, plaintext);
}

}  // namespace SyncEnvelope

std::string syncRecoveryCodeErrorMessage(SyncRecoveryCodeError error) {
  switch (error) {
    case SyncRecoveryCodeError::wrongLength:
      return tr("В коде восстановления должно быть 56 знаков (цифры и латинские буквы)");
    case SyncRecoveryCodeError::badCharacter:
      return tr(
          "В коде восстановления есть лишний знак: используются цифры и латинские буквы без I, L, "
          "O, U");
    case SyncRecoveryCodeError::checksum:
      return tr("В коде восстановления опечатка: проверьте знаки");
  }
  return tr("В коде восстановления опечатка: проверьте знаки");
}

namespace SyncRecoveryCode {

std::string base32(const SyncKey& key) {
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : key.bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += kAlphabet[(buffer >> bits) & 0x1F];
    }
  }
  // After 51 characters one key bit is left; shifted up by 4 it gives 0 or 16, so the last
  // character is '0' or 'G'.
  if (bits > 0) text += kAlphabet[(buffer << (5 - bits)) & 0x1F];
  return text;
}

std::string checksum(const SyncKey& key) {
  SHA256Hasher hasher;
  hasher.update(kRecoveryChecksumPrefix);
  hasher.update(std::span<const std::uint8_t>(key.bytes));
  const SHA256Digest digest = hasher.finish();
  const std::uint32_t x =
      (std::uint32_t{digest[0]} << 16) | (std::uint32_t{digest[1]} << 8) | std::uint32_t{digest[2]};
  std::string text;
  // x holds 24 digest bits; the shifts take bits 23-19, 18-14, 13-9 and 8-4, and the low 4 are
  // dropped.
  for (int shift : {19, 14, 9, 4}) text += kAlphabet[(x >> shift) & 0x1F];
  return text;
}

std::string make(const SyncKey& key) {
  const std::string code = base32(key) + checksum(key);
  std::string shown;
  for (std::size_t i = 0; i < code.size(); i += 4) {
    if (i > 0) shown += '-';
    shown += code.substr(i, 4);
  }
  return shown;
}

std::variant<SyncKey, SyncRecoveryCodeError> parse(std::string_view text) {
  std::string code;
  for (char32_t c : decodeUTF8(text, BadBytes::eachByte)) {
    if (c == U'-' || unicode::isWhitespace(c)) continue;
    // Upper case comes first, so that o, i and l reach the two replacements below.
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c == U'O') c = U'0';
    if (c == U'I' || c == U'L') c = U'1';
    const std::uint8_t value = alphabetValue(c);
    if (value == 0xFF) return SyncRecoveryCodeError::badCharacter;
    code += static_cast<char>(c);
  }
  if (code.size() != kLength) return SyncRecoveryCodeError::wrongLength;

  SyncKey key;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t filled = 0;
  for (std::size_t i = 0; i < kKeyCharacters; ++i) {
    // bits counts the low bits of buffer not yet used; older ones shift out of the top or are cut
    // off by the cast to a byte.
    buffer = (buffer << 5) | alphabetValue(static_cast<unsigned char>(code[i]));
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      if (filled == SyncKey::kSize) return SyncRecoveryCodeError::checksum;
      key.bytes[filled++] = static_cast<std::uint8_t>(buffer >> bits);
    }
  }
  // 52 characters carry 260 bits: 32 bytes and 4 bits left, which must be zero. Without that test
  // a last 'H' (10001) would give the same key as 'G' (10000), and the checksum, taken over the
  // key, would not notice.
  if (filled != SyncKey::kSize || bits != 4 || (buffer & 0x0F) != 0)
    return SyncRecoveryCodeError::checksum;
  if (code.substr(kKeyCharacters) != checksum(key)) return SyncRecoveryCodeError::checksum;
  return key;
}

}  // namespace SyncRecoveryCode

}  // namespace pelorin
