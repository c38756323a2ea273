// OAEP with SHA-1 and MGF1-SHA-1 (PKCS #1 v2.0; RFC 8017, 7.1):
//   00 || maskedSeed (20) || maskedDB,  DB = SHA-1(label) || 00...00 || 01 || data.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/evp/digest.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/internal.h"

namespace {

constexpr int kHashLength = 20;

// XORs the MGF1 mask of seed over length bytes of out. 1 or 0.
int mask_with(unsigned char* out, int length, const unsigned char* seed, int seedlen, int function) {
  auto* mask = static_cast<unsigned char*>(KV_ALLOC(length));
  if (mask == nullptr) {
    KV_RSA_ERR(function, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  const int ok = MGF1(mask, length, seed, seedlen);
  if (ok == 1) {
    for (int i = 0; i < length; ++i) out[i] ^= mask[i];
  }
  CRYPTO_wipe(mask, static_cast<std::size_t>(length));
  CRYPTO_free(mask);
  return ok;
}

int label_hash(unsigned char* out, const unsigned char* label, int llen) {
  static const unsigned char kEmpty = 0;
  return EVP_Digest(label != nullptr ? label : &kEmpty,
                    label != nullptr && llen > 0 ? static_cast<std::size_t>(llen) : 0, out, nullptr,
                    EVP_sha1(), nullptr);
}

}  // namespace

int RSA_padding_add_PKCS1_OAEP(unsigned char* to, int tlen, const unsigned char* from, int flen,
                               const unsigned char* label, int llen) {
  constexpr int kFunction = RSA_F_RSA_PADDING_ADD_PKCS1_OAEP;
  const int em = tlen - 1;
  if (flen < 0 || flen > em - 2 * kHashLength - 1) {
    KV_RSA_ERR(kFunction, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  unsigned char* seed = to + 1;
  unsigned char* db = to + 1 + kHashLength;
  const int db_length = em - kHashLength;
  to[0] = 0x00;
  if (label_hash(db, label, llen) == 0) return 0;
  std::memset(db + kHashLength, 0, static_cast<std::size_t>(db_length - flen - kHashLength - 1));
  db[db_length - flen - 1] = 0x01;
  if (flen > 0) std::memcpy(db + db_length - flen, from, static_cast<std::size_t>(flen));
  // The pool mixes in what the buffer held: hand it a cleared one.
  std::memset(seed, 0, kHashLength);
  if (RAND_bytes(seed, kHashLength) <= 0) return 0;
  if (mask_with(db, db_length, seed, kHashLength, kFunction) == 0) return 0;
  return mask_with(seed, kHashLength, db, db_length, kFunction);
}

// Every failure of the format is one "oaep decoding error", decided without a branch on
// the decrypted bytes (so the first byte being zero or not says nothing apart, RFC 8017,
// 7.1.2, note).
// Side channels: leaks flen, num and the result (failure, or the data length).
int RSA_padding_check_PKCS1_OAEP(unsigned char* to, int tlen, const unsigned char* from, int flen, int num,
                                 const unsigned char* label, int llen) {
  using namespace kv;
  using namespace kv::rsa;
  constexpr int kFunction = RSA_F_RSA_PADDING_CHECK_PKCS1_OAEP;
  if (num < 2 * kHashLength + 2 || tlen < 0) {
    return finish_check(kFunction, RSA_R_OAEP_DECODING_ERROR, to, nullptr, 0, 0, 0);
  }
  PaddedInput in;
  if (in.set(from, flen, num) == 0)
    return finish_check(kFunction, ERR_R_MALLOC_FAILURE, to, nullptr, 0, 0, 0);
  unsigned char* em = in.em();
  unsigned char* seed = em + 1;
  unsigned char* db = em + 1 + kHashLength;
  const int db_length = num - 1 - kHashLength;
  unsigned char expected[kHashLength];
  if (label_hash(expected, label, llen) == 0 || mask_with(seed, kHashLength, db, db_length, kFunction) == 0 ||
      mask_with(db, db_length, seed, kHashLength, kFunction) == 0) {
    return -1;
  }
  Mask bad = in.too_long() | ~byte_eq(em[0], 0) | ~ct::bytes_eq(db, expected, kHashLength);
  // After the label hash: zero bytes, then 01, then the data.
  Mask found_one = 0;
  unsigned one_index = 0;
  for (int i = kHashLength; i < db_length; ++i) {
    const Mask one = byte_eq(db[i], 1);
    const Mask zero = byte_eq(db[i], 0);
    one_index = ct::select<Mask>(one & ~found_one, static_cast<unsigned>(i), one_index);
    bad |= ~found_one & ~one & ~zero;
    found_one |= one;
  }
  bad |= ~found_one;
  const unsigned length = static_cast<unsigned>(db_length) - one_index - 1;
  const ReasonCase cases[] = {
      {bad, RSA_R_OAEP_DECODING_ERROR},
      {ct::lt<Mask>(static_cast<unsigned>(tlen), length), RSA_R_DATA_TOO_LARGE},
  };
  const int start = 1 + kHashLength + static_cast<int>(one_index) + 1;
  return finish_check(kFunction, first_reason(cases), to, em, num, start, static_cast<int>(length));
}
