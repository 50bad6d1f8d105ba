/*
 * Checks the envelope and the recovery code from both sides: what is sealed or made reads back,
 * and damaged, foreign or mistyped input gives the expected error. The helpers build repeatable
 * keys, a small document and fake envelopes. Round trips alone would miss a format change made to
 * both directions at once, so some tests compare with fixed values: a stored envelope, a direct
 * call of the cipher and written-out codes. The stored envelope is read from a relative path, so
 * the tests must run where testdata can be found.
 */
#include "core/sync/sync_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/crypto/aes_gcm.h"
#include "core/text/language_scope.h"

namespace pelorin::sync_envelope_test {
namespace {

// Bytes count up from first by step, modulo 256: keyOf(0, 1) is 00 to 1F, and keyOf(3, 7) ends in
// 220 (3 + 7 * 31). Changing first by one changes every byte of the key.
SyncKey keyOf(std::uint8_t first, std::uint8_t step) {
  SyncKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i)
    key.bytes[i] = static_cast<std::uint8_t>(first + step * i);
  return key;
}

SyncDocument sampleDocument() {
  SyncDocument document;
  SyncProfileRecord record;
  record.id = *UUID::parse("C2A7E1F0-0000-4000-8000-000000000001");
  record.revision = 3;
  record.modifiedAt = fromSecondsSince1970(1741944413);
  record.computer = "alpha";
  record.profile = InternalProfile{};
  record.profile->id = record.id;
  record.profile->name = "Office";
  record.password = "secret";
  document.profiles.push_back(record);
  return document;
}

// size must be at least the magic's length, or the copy runs past the buffer. The filler stands
// where nonce, ciphertext and tag belong, so such an envelope can pass the frame checks but not
// the tag.
Bytes withMagic(std::string_view magic, std::size_t size) {
  Bytes bytes(size, 0x41);
  std::copy(magic.begin(), magic.end(), bytes.begin());
  return bytes;
}

TEST(SyncEnvelope, SealsAndOpens) {
  const SyncKey key = SyncKey::random();
  const SyncDocument document = sampleDocument();
  const Bytes first = SyncEnvelope::seal(document, key);
  const Bytes second = SyncEnvelope::seal(document, key);
  // 4 bytes of magic, 12 of nonce and 16 of tag make the 32; GCM pads nothing.
  EXPECT_EQ(first.size(), document.encode().size() + 32);
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second) << "a fresh nonce every time";
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 4, "PSY1"));
  auto opened = SyncEnvelope::open(first, key);
  ASSERT_TRUE(std::holds_alternative<SyncDocument>(opened));
  EXPECT_EQ(std::get<SyncDocument>(opened), document);
  EXPECT_EQ(first.end() - first.begin(), static_cast<long>(first.size()));
}

// An envelope sealed by another implementation (Python's cryptography
// package) with the key 00 01 ... 1F and the nonce 07 x 12: the layout and
// the associated data are the same on both sides.
// Texts of every length around the cipher's pieces: each envelope is the
// one-shot AES-256-GCM of its text (opened here by the crypto layer), opens
// back to the text, and with its last byte of ciphertext changed opens to
// nothing.
TEST(SyncEnvelope, TextsOfAnyLengthSealAsOneMessage) {
  const SyncKey key = keyOf(3, 7);
  // 15 and 16 meet the AES block size, 16383 to 16385 lie around 16 KiB, and 100003 is a multiple
  // of neither.
  for (std::size_t size : {0u, 1u, 15u, 16u, 16383u, 16384u, 16385u, 65536u, 100003u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    Bytes text(size);
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const Bytes envelope = SyncEnvelope::sealText(text, key);
    ASSERT_EQ(envelope.size(), size + SyncEnvelope::kOverhead);
    const std::span<const std::uint8_t> rest(envelope.data() + 4, envelope.size() - 4);
    Bytes plain(size);
    // The label is written out and the cipher called directly, so a change made to both
    // sealTextInto and openTextInto, which would still round-trip, fails here.
    ASSERT_TRUE(AES256GCM::open(
        key.bytes, rest.first<SyncEnvelope::kNonceSize>(), bytesOf("pelorin-sync-v1"),
        rest.subspan(SyncEnvelope::kNonceSize, size), rest.last<SyncEnvelope::kTagSize>(), plain));
    EXPECT_EQ(plain, text);
    auto opened = SyncEnvelope::openText(envelope, key);
    ASSERT_TRUE(std::holds_alternative<Bytes>(opened));
    EXPECT_EQ(std::get<Bytes>(opened), text);
    // An empty text has no ciphertext byte: the index below would be 15, the last byte of the
    // nonce.
    if (size == 0) continue;
    Bytes damaged = envelope;
    damaged[4 + SyncEnvelope::kNonceSize + size - 1] ^= 0x01;
    auto refused = SyncEnvelope::openText(damaged, key);
    ASSERT_TRUE(std::holds_alternative<SyncCryptoError>(refused));
    EXPECT_EQ(std::get<SyncCryptoError>(refused), SyncCryptoError::cannotOpen);
  }
}

// The same through buffers kept from call to call, as the sync code keeps
// them: lengths go up and down, so a buffer is reused both larger and
// smaller than the text; each envelope opens with the value form too, a
// changed byte is refused and leaves nothing in the buffer.
TEST(SyncEnvelope, KeptBuffersSealAndOpenEveryLength) {
  const SyncKey key = keyOf(5, 11);
  Bytes envelope, plain;
  for (std::size_t size : {100003u, 0u, 16385u, 1u, 65536u, 15u, 16384u, 16u, 16383u, 100003u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    Bytes text(size);
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<std::uint8_t>(i * 13 + size);
    SyncEnvelope::sealTextInto(text, key, envelope);
    ASSERT_EQ(envelope.size(), size + SyncEnvelope::kOverhead);
    EXPECT_TRUE(std::equal(envelope.begin(), envelope.begin() + 4, "PSY1"));
    EXPECT_EQ(SyncEnvelope::openTextInto(envelope, key, plain), std::nullopt);
    EXPECT_EQ(plain, text);
    auto opened = SyncEnvelope::openText(envelope, key);
    ASSERT_TRUE(std::holds_alternative<Bytes>(opened));
    EXPECT_EQ(std::get<Bytes>(opened), text);
    EXPECT_EQ(SyncEnvelope::openTextInto(SyncEnvelope::sealText(text, key), key, plain),
              std::nullopt);
    EXPECT_EQ(plain, text);
    // Index 4 is the first nonce byte and the last index is in the tag. The middle moves with the
    // length: for 1 byte of text it is 33 / 2 = 16, the ciphertext itself, and for none it is 32 /
    // 2 = 16, the first byte of the tag.
    for (std::size_t at : {std::size_t{4}, envelope.size() / 2, envelope.size() - 1}) {
      Bytes damaged = envelope;
      damaged[at] ^= 0x01;
      EXPECT_EQ(SyncEnvelope::openTextInto(damaged, key, plain), SyncCryptoError::cannotOpen)
          << "byte " << at;
      // In the first round plain still held the text opened above, so this also shows that a
      // refused call leaves no older text behind.
      EXPECT_TRUE(plain.empty());
    }
    EXPECT_EQ(SyncEnvelope::openTextInto(envelope, keyOf(6, 11), plain),
              SyncCryptoError::cannotOpen);
    EXPECT_TRUE(plain.empty());
  }
  EXPECT_EQ(SyncEnvelope::openTextInto(withMagic("PSY2", 40), key, plain),
            SyncCryptoError::unsupportedVersion);
  EXPECT_EQ(SyncEnvelope::openTextInto(withMagic("PSY1", 31), key, plain),
            SyncCryptoError::notSyncData);
}

// The document through kept buffers: it comes back whole, and the plain
// text left in the buffer is wiped.
TEST(SyncEnvelope, KeptBuffersCarryTheDocumentAndWipeItsText) {
  const SyncKey key = keyOf(9, 2);
  const SyncDocument document = sampleDocument();
  Bytes envelope, plain;
  SyncEnvelope::sealInto(document, key, envelope);
  EXPECT_EQ(envelope.size(), document.encode().size() + SyncEnvelope::kOverhead);
  for (int pass = 0; pass < 2; ++pass) {
    auto opened = SyncEnvelope::open(envelope, key, plain);
    ASSERT_TRUE(std::holds_alternative<SyncDocument>(opened));
    EXPECT_EQ(std::get<SyncDocument>(opened), document);
    // all_of is also true for an empty buffer, so this holds whether open leaves zeros or nothing.
    EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](std::uint8_t b) { return b == 0; }));
  }
  Bytes damaged = envelope;
  damaged[20] ^= 0x80;
  EXPECT_EQ(std::get<SyncCryptoError>(SyncEnvelope::open(damaged, key, plain)),
            SyncCryptoError::cannotOpen);
  // The tag verifies here and only the decoding fails, which takes open through its catch branch,
  // with its own wipe.
  SyncEnvelope::sealTextInto(bytesOf("not a document"), key, envelope);
  EXPECT_EQ(std::get<SyncCryptoError>(SyncEnvelope::open(envelope, key, plain)),
            SyncCryptoError::unreadableDocument);
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(SyncEnvelope, OpensAnEnvelopeSealedElsewhere) {
  std::ifstream file("testdata/sync_envelope_python.bin", std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration. A file that cannot
  // be opened gives no bytes and stops at the size check.
  const Bytes envelope((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(envelope.size(), 1611u);
  auto opened = SyncEnvelope::open(envelope, keyOf(0, 1));
  ASSERT_TRUE(std::holds_alternative<SyncDocument>(opened));
  EXPECT_EQ(std::get<SyncDocument>(opened).directList.computer, "alpha");
  EXPECT_EQ(std::get<SyncCryptoError>(SyncEnvelope::open(envelope, keyOf(1, 1))),
            SyncCryptoError::cannotOpen);
}

TEST(SyncEnvelope, AnyChangedByteOrOtherKeyDoesNotOpen) {
  const SyncKey key = keyOf(1, 3);
  const Bytes envelope = SyncEnvelope::seal(sampleDocument(), key);
  EXPECT_EQ(std::get<SyncCryptoError>(SyncEnvelope::open(envelope, keyOf(2, 3))),
            SyncCryptoError::cannotOpen);
  // Starting at 4 passes over the magic, where a change is caught earlier and differently: '1' ^
  // 0x01 is '0', and "PSY0" gives notSyncData. From there on the nonce, the ciphertext and the tag
  // are covered byte by byte.
  for (std::size_t at = 4; at < envelope.size(); ++at) {
    Bytes damaged = envelope;
    damaged[at] ^= 0x01;
    auto opened = SyncEnvelope::openText(damaged, key);
    ASSERT_TRUE(std::holds_alternative<SyncCryptoError>(opened)) << "byte " << at;
    EXPECT_EQ(std::get<SyncCryptoError>(opened), SyncCryptoError::cannotOpen);
  }
}

TEST(SyncEnvelope, ShortForeignAndLaterEnvelopes) {
  const SyncKey key = keyOf(7, 1);
  struct Case {
    const char* name;
    Bytes bytes;
    SyncCryptoError expected;
  };
  // The expected errors follow the order of checks in ciphertextLength. Length wins over version,
  // so "PSY2" in 31 bytes is notSyncData while in 40 it is unsupportedVersion; 32 bytes with
  // "PSY1" get through with an empty ciphertext and fail at the tag.
  const std::vector<Case> cases = {
      {"31 bytes with the magic", withMagic("PSY1", 31), SyncCryptoError::notSyncData},
      {"empty", {}, SyncCryptoError::notSyncData},
      {"32 bytes with the magic, wrong tag", withMagic("PSY1", 32), SyncCryptoError::cannotOpen},
      {"later version", withMagic("PSY2", 40), SyncCryptoError::unsupportedVersion},
      {"version 9", withMagic("PSY9", 32), SyncCryptoError::unsupportedVersion},
      {"short later version", withMagic("PSY2", 31), SyncCryptoError::notSyncData},
      {"version 0", withMagic("PSY0", 40), SyncCryptoError::notSyncData},
      {"foreign", withMagic("JSON", 64), SyncCryptoError::notSyncData},
  };
  for (const Case& c : cases) {
    auto opened = SyncEnvelope::open(c.bytes, key);
    ASSERT_TRUE(std::holds_alternative<SyncCryptoError>(opened)) << c.name;
    EXPECT_EQ(std::get<SyncCryptoError>(opened), c.expected) << c.name;
  }
}

TEST(SyncEnvelope, AnEmptyOrForeignTextIsNoDocument) {
  const SyncKey key = keyOf(9, 5);
  const Bytes empty = SyncEnvelope::sealText({}, key);
  EXPECT_EQ(empty.size(), 32u);
  EXPECT_EQ(std::get<SyncCryptoError>(SyncEnvelope::open(empty, key)),
            SyncCryptoError::unreadableDocument);
  // Valid JSON under the right key is still no sync document: the refusal comes from decode, after
  // the tag has verified.
  const Bytes settings =
      SyncEnvelope::sealText(bytesOf(R"({"format":"pelorin-settings","version":2})"), key);
  EXPECT_EQ(std::get<SyncCryptoError>(SyncEnvelope::open(settings, key)),
            SyncCryptoError::unreadableDocument);
}

TEST(SyncKey, OnlyThirtyTwoBytes) {
  EXPECT_FALSE(SyncKey::fromBytes(Bytes(16)));
  EXPECT_FALSE(SyncKey::fromBytes(Bytes(33)));
  EXPECT_TRUE(SyncKey::fromBytes(Bytes(32)));
  EXPECT_NE(SyncKey::random(), SyncKey::random());
}

// Values computed independently of this code: Crockford Base32 of the key
// bits, then the first 20 bits of SHA-256("pelorin-sync-recovery-v1" + key).
TEST(SyncRecoveryCode, GoldenCodes) {
  EXPECT_EQ(SyncRecoveryCode::make(keyOf(0, 0)),
            "0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-0000-TJDZ");
  // The key starts with the bytes 00 01 02, in groups of five 00000 00000 00000 10000 and four
  // bits more: the values 0, 0, 0, 16, written 000G.
  EXPECT_EQ(SyncRecoveryCode::make(keyOf(0, 1)),
            "000G-40R4-0M30-E209-185G-R38E-1W81-24GK-2GAH-C5RR-34D1-P70X-3RFG-Q1P4");
  EXPECT_EQ(SyncRecoveryCode::make(keyOf(0xFF, 0)),
            "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZG-AWHM");
}

TEST(SyncRecoveryCode, ReadsWhatItMakes) {
  for (int round = 0; round < 50; ++round) {
    const SyncKey key = SyncKey::random();
    const std::string code = SyncRecoveryCode::make(key);
    EXPECT_EQ(code.size(), 69u);
    EXPECT_EQ(std::count(code.begin(), code.end(), '-'), 13);
    auto parsed = SyncRecoveryCode::parse(code);
    ASSERT_TRUE(std::holds_alternative<SyncKey>(parsed));
    EXPECT_EQ(std::get<SyncKey>(parsed), key);
  }
}

TEST(SyncRecoveryCode, ReadsCodesAsTyped) {
  const SyncKey key = keyOf(0, 1);
  std::string code = SyncRecoveryCode::make(key);
  std::string typed;
  for (char c : code) {
    if (c == '-') {
      typed += " \n\t";
      continue;
    }
    typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '0') typed.back() = 'o';
    // The position picks the letter, and this key's code has a '1' at both odd and even lengths of
    // typed, so i and L both occur.
    if (c == '1') typed.back() = typed.size() % 2 ? 'i' : 'L';
  }
  // Its UTF-8 form is three bytes, so it is skipped only because parse looks at decoded
  // characters.
  typed += "\u2003";  // an em space
  auto parsed = SyncRecoveryCode::parse(typed);
  ASSERT_TRUE(std::holds_alternative<SyncKey>(parsed)) << typed;
  EXPECT_EQ(std::get<SyncKey>(parsed), key);
}

TEST(SyncRecoveryCode, RefusesWhatIsWrong) {
  const std::string code = SyncRecoveryCode::make(keyOf(3, 7));
  std::string plain;
  for (char c : code)
    if (c != '-') plain += c;
  std::string lowBits = plain;
  // The 52nd character carries one key bit and four zero bits.
  lowBits[51] = SyncRecoveryCode::kAlphabet[SyncRecoveryCode::kAlphabet.find(plain[51]) | 1];
  std::string changed = plain;
  // The replacement always differs and is in the alphabet, so length and characters pass and the
  // checksum has to catch it.
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  // parse reports a foreign character as soon as it meets one, before it counts: "U" alone and 57
  // characters ending in "!" are badCharacter, not wrongLength. The last row needs a key whose
  // checksum is not 0000.
  const std::vector<std::pair<std::string, SyncRecoveryCodeError>> cases = {
      {"U", SyncRecoveryCodeError::badCharacter},
      {plain.substr(0, 20) + "U", SyncRecoveryCodeError::badCharacter},
      {plain + "!", SyncRecoveryCodeError::badCharacter},
      {"ключ", SyncRecoveryCodeError::badCharacter},
      {"\xFF", SyncRecoveryCodeError::badCharacter},
      {plain + "0", SyncRecoveryCodeError::wrongLength},
      {plain.substr(1), SyncRecoveryCodeError::wrongLength},
      {"", SyncRecoveryCodeError::wrongLength},
      {lowBits, SyncRecoveryCodeError::checksum},
      {changed, SyncRecoveryCodeError::checksum},
      {plain.substr(0, 52) + "0000", SyncRecoveryCodeError::checksum},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = SyncRecoveryCode::parse(text);
    ASSERT_TRUE(std::holds_alternative<SyncRecoveryCodeError>(parsed)) << text;
    EXPECT_EQ(std::get<SyncRecoveryCodeError>(parsed), expected) << text;
  }
}

TEST(SyncRecoveryCode, ErrorTexts) {
  LanguageScope english(AppLanguage::en);
  EXPECT_EQ(syncRecoveryCodeErrorMessage(SyncRecoveryCodeError::checksum),
            "The recovery code has a typo: check the characters");
  LanguageScope russian(AppLanguage::ru);
  EXPECT_EQ(syncRecoveryCodeErrorMessage(SyncRecoveryCodeError::wrongLength),
            "В коде восстановления должно быть 56 знаков (цифры и латинские буквы)");
}

}  // namespace
}  // namespace pelorin::sync_envelope_test
