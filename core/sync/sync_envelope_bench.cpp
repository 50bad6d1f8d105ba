// Sealing and opening a 1 MiB sync document text (into buffers kept from
// call to call, as the sync code does), against bare AES-256-GCM
// of the same bytes through OpenSSL (encrypt, then decrypt and verify): the
// envelope should cost at most 1.2 times the bare cipher. Sealing and
// opening a whole document of that size adds its JSON writing and reading,
// shown beside for scale.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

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

// One bare encryption and decryption of the fixture's text; false when the
// tag did not verify.
bool bareSealAndOpen(const EnvelopeFixture& fixture, Bytes& sealed, Bytes& opened) {
  const std::uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint8_t tag[16];
  {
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
    const bool verified = EVP_DecryptFinal_ex(context, opened.data() + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    benchmark::DoNotOptimize(opened.data());
    return verified;
  }
}

void BM_BareAES256GCM(benchmark::State& state) {
  const EnvelopeFixture& fixture = envelopeFixture();
  Bytes sealed(fixture.text.size());
  Bytes opened(fixture.text.size());
  for (auto _ : state) {
    if (!bareSealAndOpen(fixture, sealed, opened)) state.SkipWithError("the tag did not verify");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.text.size()));
}
BENCHMARK(BM_BareAES256GCM)->Unit(benchmark::kMicrosecond);

void BM_SyncEnvelopeSealAndOpen(benchmark::State& state) {
  const EnvelopeFixture& fixture = envelopeFixture();
  Bytes envelope, opened;
  for (auto _ : state) {
    SyncEnvelope::sealTextInto(bytesOf(fixture.text), fixture.key, envelope);
    if (SyncEnvelope::openTextInto(envelope, fixture.key, opened))
      state.SkipWithError("did not open");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * envelopeFixture().text.size()));
}
BENCHMARK(BM_SyncEnvelopeSealAndOpen)->Unit(benchmark::kMicrosecond);

// In turns within one run, so that all meet the same machine: the envelope
// into buffers it keeps beside the bare cipher on buffers it keeps (the aim:
// at most 1.2 times), and both again on new buffers each time, as a caller
// that keeps nothing runs them (new memory can cost as much as the cipher:
// that part is the allocator's, on both sides). Medians of each, and the
// envelope over the bare cipher of the same kind.
void BM_SyncEnvelopeBesideBareAES256GCM(benchmark::State& state) {
  const EnvelopeFixture& fixture = envelopeFixture();
  Bytes sealed(fixture.text.size());
  Bytes opened(fixture.text.size());
  Bytes keptEnvelope, keptText;
  constexpr std::size_t kArms = 4;
  // envelope and bare on kept buffers, envelope and bare on new buffers
  std::vector<double> times[kArms];
  std::size_t round = 0;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < kArms; ++turn) {
      const std::size_t arm = (round + turn) % kArms;  // which goes first rotates
      const auto start = std::chrono::steady_clock::now();
      if (arm == 0) {
        SyncEnvelope::sealTextInto(bytesOf(fixture.text), fixture.key, keptEnvelope);
        if (SyncEnvelope::openTextInto(keptEnvelope, fixture.key, keptText))
          state.SkipWithError("did not open");
        benchmark::DoNotOptimize(keptText.data());
      } else if (arm == 1) {
        if (!bareSealAndOpen(fixture, sealed, opened))
          state.SkipWithError("the tag did not verify");
      } else if (arm == 2) {
        Bytes envelope = SyncEnvelope::sealText(bytesOf(fixture.text), fixture.key);
        auto text = SyncEnvelope::openText(envelope, fixture.key);
        if (!std::holds_alternative<Bytes>(text)) state.SkipWithError("did not open");
        benchmark::DoNotOptimize(text);
      } else {
        Bytes newSealed(fixture.text.size());
        Bytes newOpened(fixture.text.size());
        if (!bareSealAndOpen(fixture, newSealed, newOpened))
          state.SkipWithError("the tag did not verify");
      }
      times[arm].push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
    ++round;
  }
  auto median = [](std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double ours = median(times[0]), bare = median(times[1]);
  const double oursNew = median(times[2]), bareNew = median(times[3]);
  state.counters["envelope_us"] = ours;
  state.counters["bare_us"] = bare;
  state.counters["times_bare"] = bare > 0 ? ours / bare : 0;
  state.counters["aim_times_bare"] = 1.2;
  state.counters["envelope_new_buffers_us"] = oursNew;
  state.counters["bare_new_buffers_us"] = bareNew;
  state.counters["times_bare_new_buffers"] = bareNew > 0 ? oursNew / bareNew : 0;
}
// Rounds enough for a steady median also under the short runs of the test command.
BENCHMARK(BM_SyncEnvelopeBesideBareAES256GCM)->MinTime(0.3)->Unit(benchmark::kMicrosecond);

void BM_SyncDocumentSealAndOpen(benchmark::State& state) {
  static const SyncDocument document = largeDocument();
  const SyncKey& key = envelopeFixture().key;
  Bytes envelope, text;
  for (auto _ : state) {
    SyncEnvelope::sealInto(document, key, envelope);
    auto opened = SyncEnvelope::open(envelope, key, text);
    if (!std::holds_alternative<SyncDocument>(opened)) state.SkipWithError("did not open");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_SyncDocumentSealAndOpen)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelorin
