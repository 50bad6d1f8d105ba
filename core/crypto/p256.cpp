/*
 * Makes P-256 keys, signs and verifies on top of OpenSSL. Each signing key comes from fromScalar:
 * generate draws a key pair, takes out its scalar and rebuilds the key from that, so the range
 * check and the public point are made in one place. The finished Key is held as shared and const,
 * and each signature gets its own digest context. Verifying needs only the public bytes and builds
 * its key with the same helper as the signing side.
 */
#include "core/crypto/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "core/crypto/crypto_error.h"

namespace pelorin {

namespace {

// One deleter serves all the OpenSSL types used here, with the overload picked by pointer type.
// Numbers go through BN_clear_free, which wipes them, because they can hold the private scalar.
struct P256Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
template <typename T>
using P256Owned = std::unique_ptr<T, P256Free>;

constexpr std::size_t kP256ScalarBytes = 32;
constexpr std::size_t kP256PublicBytes = 65;

// A key from parameters: the group, the public point and, for a private
// key, the scalar.
P256Owned<EVP_PKEY> p256KeyFromData(std::span<const std::uint8_t> publicKey, const BIGNUM* scalar) {
  P256Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                      SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                       publicKey.size()) != 1 ||
      (scalar && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1)) {
    // Null leaves the decision to the caller: fromScalar throws, while verifyP256Signature answers
    // false.
    return nullptr;
  }
  P256Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  P256Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  // The selection follows the parameters pushed above: a key pair when there is a scalar,
  // otherwise the public key alone.
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1) {
    return nullptr;
  }
  return P256Owned<EVP_PKEY>(key);
}

}  // namespace

// The byte forms serve the accessors, and pkey is the same key in the form that sign hands to
// OpenSSL.
struct P256SigningKey::Key {
  Bytes scalar;
  Bytes publicKey;
  std::shared_ptr<EVP_PKEY> pkey;
};

P256SigningKey P256SigningKey::generate() {
  P256Owned<EVP_PKEY> generated(EVP_EC_gen("P-256"));
  BIGNUM* number = nullptr;
  if (!generated ||
      EVP_PKEY_get_bn_param(generated.get(), OSSL_PKEY_PARAM_PRIV_KEY, &number) != 1) {
    throw CryptoError::fromLibrary("P-256 key generation");
  }
  // The pointer went in as null, so the library allocated this number and the caller has to free
  // it.
  P256Owned<BIGNUM> owned(number);
  Bytes scalar(kP256ScalarBytes);
  // Pads with zeros on the left to 32 bytes. Without that, a scalar whose top byte is zero would
  // take 31 bytes or fewer, and fromScalar accepts exactly 32.
  if (BN_bn2binpad(number, scalar.data(), static_cast<int>(scalar.size())) < 0) {
    throw CryptoError::fromLibrary("P-256 key generation");
  }
  auto key = fromScalar(scalar);
  std::fill(scalar.begin(), scalar.end(), 0);
  if (!key) throw CryptoError::fromLibrary("P-256 key generation");
  return *key;
}

std::optional<P256SigningKey> P256SigningKey::fromScalar(std::span<const std::uint8_t> scalar) {
  if (scalar.size() != kP256ScalarBytes) return std::nullopt;
  P256Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  P256Owned<BIGNUM> number(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  P256Owned<BN_CTX> arithmetic(BN_CTX_new());
  if (!group || !number || !arithmetic) throw CryptoError::fromLibrary("P-256 key");
  // Valid scalars run from 1 to the order less one. Zero would give the point at infinity, which
  // has no 65-byte form, and a value from the order up would give the same point as a smaller one.
  if (BN_is_zero(number.get()) || BN_cmp(number.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return std::nullopt;
  }
  P256Owned<EC_POINT> point(EC_POINT_new(group.get()));
  auto key = std::make_shared<Key>();
  key->scalar.assign(scalar.begin(), scalar.end());
  key->publicKey.resize(kP256PublicBytes);
  // The public point is the generator times the scalar, written as 0x04, X and Y: 1 + 32 + 32 = 65
  // bytes.
  if (!point ||
      EC_POINT_mul(group.get(), point.get(), number.get(), nullptr, nullptr, arithmetic.get()) !=
          1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                         key->publicKey.data(), key->publicKey.size(),
                         arithmetic.get()) != kP256PublicBytes) {
    throw CryptoError::fromLibrary("P-256 public key");
  }
  key->pkey = p256KeyFromData(key->publicKey, number.get());
  if (!key->pkey) throw CryptoError::fromLibrary("P-256 key");
  return P256SigningKey(std::move(key));
}

const Bytes& P256SigningKey::scalar() const {
  return key_->scalar;
}

const Bytes& P256SigningKey::publicKey() const {
  return key_->publicKey;
}

Bytes P256SigningKey::sign(std::span<const std::uint8_t> bytes) const {
  P256Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  // With a null buffer EVP_DigestSign makes no signature and only reports the largest size it may
  // need; the call further down does the signing.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes.data(), bytes.size()) != 1) {
    throw CryptoError::fromLibrary("ECDSA signature");
  }
  Bytes signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, bytes.data(), bytes.size()) != 1) {
    throw CryptoError::fromLibrary("ECDSA signature");
  }
  // A DER INTEGER drops leading zero bytes and gains one when its top bit is set, so the signature
  // can be shorter than the size reported first.
  signature.resize(length);
  return signature;
}

bool verifyP256Signature(std::span<const std::uint8_t> publicKey,
                         std::span<const std::uint8_t> bytes,
                         std::span<const std::uint8_t> signature) {
  // The size is tested first, so publicKey[0] is never read from an empty span.
  if (publicKey.size() != kP256PublicBytes || publicKey[0] != 0x04 || signature.empty()) {
    return false;
  }
  const P256Owned<EVP_PKEY> key = p256KeyFromData(publicKey, nullptr);
  P256Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  const bool valid =
      key && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), bytes.data(),
                       bytes.size()) == 1;
  ERR_clear_error();  // a refused key or signature leaves errors queued
  return valid;
}

}  // namespace pelorin
