// Shared pieces of the DH and DSA tests: owning pointers, numbers from hexadecimal text,
// digests and the error queue as a list.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/bn/bn.h"
#include "crypto/crypto.h"
#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/rand/rand.h"
#include "support/errors.h"
#include "support/vector_file.h"

namespace pk_testing {

using testing_support::Bytes;

struct Free {
  void operator()(BIGNUM* a) const { BN_free(a); }
  void operator()(BN_CTX* a) const { BN_CTX_free(a); }
  void operator()(DH* a) const { DH_free(a); }
  void operator()(DSA* a) const { DSA_free(a); }
  void operator()(DSA_SIG* a) const { DSA_SIG_free(a); }
};
using BnPtr = std::unique_ptr<BIGNUM, Free>;
using CtxPtr = std::unique_ptr<BN_CTX, Free>;
using DhPtr = std::unique_ptr<DH, Free>;
using DsaPtr = std::unique_ptr<DSA, Free>;
using SigPtr = std::unique_ptr<DSA_SIG, Free>;

// A new number from hex digits (a leading "00" or "-" allowed); aborts the test on junk.
inline BIGNUM* hex_number(const std::string& text) {
  BIGNUM* n = nullptr;
  if (BN_hex2bn(&n, text.c_str()) != static_cast<int>(text.size())) {
    ADD_FAILURE() << "bad hex " << text;
    BN_free(n);
    return BN_new();
  }
  return n;
}
inline BnPtr hex(const std::string& text) { return BnPtr(hex_number(text)); }

inline std::string to_hex(const BIGNUM* n) {
  char* text = BN_bn2hex(n);
  std::string out(text);
  CRYPTO_free(text);
  return out;
}

inline Bytes bytes_of(const std::string& hex_text) {
  Bytes out;
  EXPECT_TRUE(testing_support::parse_hex(hex_text, &out)) << hex_text;
  return out;
}

inline Bytes bytes_of(const BIGNUM* n) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}

inline Bytes digest(const EVP_MD* md, const Bytes& message) {
  unsigned char out[64];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out, &length, md, nullptr), 1);
  return Bytes(out, out + length);
}

// A DSA record holding copies of the given values (hex, empty for none).
inline DsaPtr dsa_key(const std::string& p, const std::string& q, const std::string& g, const std::string& y,
                      const std::string& x = "") {
  DsaPtr dsa(DSA_new());
  if (!p.empty()) dsa->p = hex_number(p);
  if (!q.empty()) dsa->q = hex_number(q);
  if (!g.empty()) dsa->g = hex_number(g);
  if (!y.empty()) dsa->pub_key = hex_number(y);
  if (!x.empty()) dsa->priv_key = hex_number(x);
  return dsa;
}

// Signing and key generation need a seeded pool.
inline void seed_pool() {
  static const unsigned char kSeed[32] = {1, 2, 3, 4, 5, 6, 7, 8};
  RAND_seed(kSeed, sizeof kSeed);
}

using testing_support::drain_errors;
using testing_support::QueuedError;

inline QueuedError err(int library, int function, int reason) { return {library, function, reason, ""}; }

// The newest error on the queue, which is then emptied.
inline QueuedError last_error() {
  std::vector<QueuedError> all = drain_errors();
  return all.empty() ? err(0, 0, 0) : all.back();
}

}  // namespace pk_testing
