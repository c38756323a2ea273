// Blinding of private operations. The thread that made a key's first blinding record
// uses it without locks; every other thread shares a second record under lock 25,
// copying this use's unblinding factor out while it blinds, so that the shared record
// can move on to its next factors in between.
#include <kestrav/rand.h>

#include "crypto/crypto.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/internal.h"

namespace {

// e = d^-1 mod (p - 1)(q - 1), for a key that was given without its public exponent.
BIGNUM* exponent_from_private(const RSA* rsa, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* p1 = BN_CTX_get(ctx);
  BIGNUM* q1 = BN_CTX_get(ctx);
  BIGNUM* phi = BN_CTX_get(ctx);
  if (phi == nullptr || BN_copy(p1, rsa->p) == nullptr || BN_sub_word(p1, 1) == 0 ||
      BN_copy(q1, rsa->q) == nullptr || BN_sub_word(q1, 1) == 0 || BN_mul(phi, p1, q1, ctx) == 0) {
    return nullptr;
  }
  BIGNUM d = BN_consttime_view(rsa->d);
  BIGNUM phi_view = BN_consttime_view(phi);
  return BN_mod_inverse(nullptr, &d, &phi_view, ctx);
}

}  // namespace

// Side channels: d is inverted through a constant-time view when e must be computed.
BN_BLINDING* RSA_setup_blinding(RSA* rsa, BN_CTX* ctx) {
  constexpr int kFunction = RSA_F_RSA_SETUP_BLINDING;
  if (rsa == nullptr || rsa->n == nullptr) {
    KV_RSA_ERR(kFunction, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  kv::rsa::Pool own;
  if (ctx == nullptr) {
    if (own.ctx == nullptr) {
      KV_RSA_ERR(kFunction, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    ctx = own.ctx;
  }
  BnFrame frame(ctx);
  if (BN_CTX_get(ctx) == nullptr) {
    KV_RSA_ERR(kFunction, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  BIGNUM* computed = nullptr;
  const BIGNUM* e = rsa->e;
  if (e == nullptr) {
    if (rsa->d == nullptr || rsa->p == nullptr || rsa->q == nullptr) {
      KV_RSA_ERR(kFunction, RSA_R_NO_PUBLIC_EXPONENT);
      return nullptr;
    }
    e = computed = exponent_from_private(rsa, ctx);
    if (e == nullptr) {
      KV_RSA_ERR(kFunction, ERR_R_BN_LIB);
      return nullptr;
    }
  }
  // An unseeded pool takes what it can from the key; the estimate credits nothing.
  if (RAND_status() == 0 && rsa->d != nullptr && !BN_is_zero(rsa->d)) {
    RAND_add(rsa->d->words, rsa->d->used * static_cast<int>(sizeof(BN_WORD)), 0.0);
  }
  const BIGNUM n = BN_consttime_view(rsa->n);
  BN_BLINDING* b = BN_BLINDING_create_param(nullptr, e, &n, ctx, rsa->meth->bn_mod_exp, rsa->mont_n);
  BN_free(computed);
  if (b == nullptr) {
    KV_RSA_ERR(kFunction, ERR_R_BN_LIB);
    return nullptr;
  }
  BN_BLINDING_set_thread_id(b, CRYPTO_current_thread_id());
  return b;
}

namespace {

// A failed update leaves the record without factors (see BN_BLINDING_update): such a
// record gets fresh ones before its next use, or keeps refusing to blind until a later
// attempt succeeds. Called with the record's lock held (lock 25 in write mode for the
// shared record).
int repair(BN_BLINDING* b, BN_CTX* ctx) {
  return BN_BLINDING_create_param(b, nullptr, nullptr, ctx, nullptr, nullptr) != nullptr ? 1 : 0;
}

}  // namespace

namespace kv::rsa {

// Side channels: constant time in f (the number layer's multiplication); the locks taken
// depend on the thread and on whether records exist.
int Blinding::blind(BIGNUM* f) {
  const unsigned long self = CRYPTO_current_thread_id();
  bool exclusive = false;
  KV_LOCK(CRYPTO_READ_LOCK, CRYPTO_LOCK_RSA);
  // Creating a record takes the write lock; another thread may have made it meanwhile.
  auto make = [&](BN_BLINDING** slot) {
    if (*slot != nullptr) return;
    if (!exclusive) {
      KV_LOCK(CRYPTO_READ_UNLOCK, CRYPTO_LOCK_RSA);
      KV_LOCK(CRYPTO_WRITE_LOCK, CRYPTO_LOCK_RSA);
      exclusive = true;
    }
    if (*slot == nullptr) *slot = RSA_setup_blinding(rsa_, ctx_);
  };
  make(&rsa_->blinding);
  record_ = rsa_->blinding;
  if (record_ != nullptr && BN_BLINDING_get_thread_id(record_) != self) {
    make(&rsa_->mt_blinding);
    record_ = rsa_->mt_blinding;
    shared_ = true;
  }
  KV_LOCK(exclusive ? CRYPTO_WRITE_UNLOCK : CRYPTO_READ_UNLOCK, CRYPTO_LOCK_RSA);
  if (record_ == nullptr) return 0;
  if (!shared_) {
    if (record_->A == nullptr && repair(record_, ctx_) == 0) return 0;
    return BN_BLINDING_convert_ex(f, nullptr, record_, ctx_);
  }
  factor_ = BN_CTX_get(ctx_);
  if (factor_ == nullptr) return 0;
  {
    KV_READ_LOCKED(CRYPTO_LOCK_RSA_BLINDING);
    if (record_->A != nullptr) return BN_BLINDING_convert_ex(f, factor_, record_, ctx_);
  }
  KV_WRITE_LOCKED(CRYPTO_LOCK_RSA_BLINDING);
  if (record_->A == nullptr && repair(record_, ctx_) == 0) return 0;
  return BN_BLINDING_convert_ex(f, factor_, record_, ctx_);
}

// Side channels: as blind.
int Blinding::unblind(BIGNUM* r) {
  if (!shared_) return BN_BLINDING_invert_ex(r, nullptr, record_, ctx_);
  KV_WRITE_LOCKED(CRYPTO_LOCK_RSA_BLINDING);
  return BN_BLINDING_invert_ex(r, factor_, record_, ctx_);
}

}  // namespace kv::rsa
