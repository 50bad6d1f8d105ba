// Sealing and opening a 1 MiB sync document text, against bare AES-256-GCM
// of the same bytes through OpenSSL (encrypt, then decrypt and verify): the
// envelope should cost at most 1.2 times the bare cipher. Sealing and
// opening a whole document of that size adds its JSON writing and reading,
// shown beside for scale.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "core/sync/sync_envelope.h"

namespace pelorin {
namespace {

SyncDocument largeDocument() {
  SyncDocument document;
  document.directList.computer = "bench";
  // About 1 MiB of JSON text: each domain takes some 30 bytes written out.
  for (int i = 0; i < 35000; ++i)
    document.directList.domains.push_back("site" + std::to_string(i) + ".example.org");
  return document;
}

struct EnvelopeFixture {
  SyncKey key = SyncKey::random();
  std::string text;
  Bytes envelope;

  EnvelopeFixture() {
    text.reserve(1048576);
    for (int i = 0; text.size() < 1048576; ++i)
      text += "      \"site" + std::to_string(i) + ".example.org\",\n";
    text.resize(1048576);
    envelope = SyncEnvelope::sealText(bytesOf(text), key);
  }
};

EnvelopeFixture& envelopeFixture() {
  static EnvelopeFixture shared;
  return shared;
}

void BM_BareAES256GCM(benchmark::State& state) {
  const EnvelopeFixture& fixture = envelopeFixture();
  const std::uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes sealed(fixture.text.size());
  Bytes opened(fixture.text.size());
  std::uint8_t tag[16];
  for (auto _ : state) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, fixture.key.bytes.data(), nonce);
    EVP_EncryptUpdate(context, sealed.data(), &length,
                      reinterpret_cast<const std::uint8_t*>(fixture.text.data()),
                      static_cast<int>(fixture.text.size()));
    EVP_EncryptFinal_ex(context, sealed.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(context);
    context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, fixture.key.bytes.data(), nonce);
    EVP_DecryptUpdate(context, opened.data(), &length, sealed.data(),
                      static_cast<int>(sealed.size()));
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag);
    if (EVP_DecryptFinal_ex(context, opened.data() + length, &length) != 1)
      state.SkipWithError("the tag did not verify");
    EVP_CIPHER_CTX_free(context);
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.text.size()));
}
BENCHMARK(BM_BareAES256GCM)->Unit(benchmark::kMicrosecond);

void BM_SyncEnvelopeSealAndOpen(benchmark::State& state) {
  const EnvelopeFixture& fixture = envelopeFixture();
  for (auto _ : state) {
    Bytes envelope = SyncEnvelope::sealText(bytesOf(fixture.text), fixture.key);
    auto opened = SyncEnvelope::openText(envelope, fixture.key);
    if (!std::holds_alternative<Bytes>(opened)) state.SkipWithError("did not open");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * envelopeFixture().text.size()));
}
BENCHMARK(BM_SyncEnvelopeSealAndOpen)->Unit(benchmark::kMicrosecond);

void BM_SyncDocumentSealAndOpen(benchmark::State& state) {
  static const SyncDocument document = largeDocument();
  const SyncKey& key = envelopeFixture().key;
  for (auto _ : state) {
    Bytes envelope = SyncEnvelope::seal(document, key);
    auto opened = SyncEnvelope::open(envelope, key);
    if (!std::holds_alternative<SyncDocument>(opened)) state.SkipWithError("did not open");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_SyncDocumentSealAndOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
