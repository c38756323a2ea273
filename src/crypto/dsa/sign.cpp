// DSA signing and its set-up, and the built-in method table.
#include <initializer_list>

#include "crypto/crypto.h"
#include "crypto/ct.h"
#include "crypto/dsa/internal.h"
#include "crypto/err/err.h"

namespace {

struct CtxGuard {
  BN_CTX* ctx;
  bool owned;
  explicit CtxGuard(BN_CTX* given) : ctx(given != nullptr ? given : BN_CTX_new()), owned(given == nullptr) {}
  ~CtxGuard() {
    if (owned) BN_CTX_free(ctx);
  }
  CtxGuard(const CtxGuard&) = delete;
  CtxGuard& operator=(const CtxGuard&) = delete;
};

// Zeroes a's words from its length up to n, after making room for them, so that word
// arithmetic can run over n words.
[[nodiscard]] bool pad_words(BIGNUM* a, int n) {
  if (bn_wexpand(a, n) == nullptr) return false;
  for (int i = a->used; i < n; ++i) a->words[i] = 0;
  return true;
}

// The exponent for r = g^k: k + q or k + 2q, whichever has exactly bits(q) + 1 bits, so
// that the exponentiation always runs over the same number of bits. Both sums are made
// and one is picked with a mask: no branch and no address depends on k (only k's word
// length, which is that of q but for a chance of 2^-32 or less, shows).
[[nodiscard]] bool padded_nonce(BIGNUM* out, BIGNUM* k, const BIGNUM* q, BN_CTX* ctx) {
  const int q_bits = BN_num_bits(q);
  const int n = (q_bits + 2 + BN_WORD_BITS - 1) / BN_WORD_BITS;
  BnFrame frame(ctx);
  BIGNUM* wide_q = BN_CTX_get(ctx);
  BIGNUM* twice = BN_CTX_get(ctx);
  if (twice == nullptr || BN_copy(wide_q, q) == nullptr) return false;
  if (!pad_words(wide_q, n) || !pad_words(k, n) || bn_wexpand(out, n) == nullptr ||
      bn_wexpand(twice, n) == nullptr) {
    return false;
  }
  bn_add_words(out->words, k->words, wide_q->words, n);
  bn_add_words(twice->words, out->words, wide_q->words, n);
  const BN_WORD top = (out->words[q_bits / BN_WORD_BITS] >> (q_bits % BN_WORD_BITS)) & 1;
  const BN_WORD keep = static_cast<BN_WORD>(BN_WORD{0} - top);
  for (int i = 0; i < n; ++i) out->words[i] = kv::ct::select(keep, out->words[i], twice->words[i]);
  out->used = n;
  out->negative = 0;
  bn_normalize(out);
  BN_wipe(twice);
  return true;
}

}  // namespace

BN_MONT_CONTEXT* dsa_cached_mont(DSA* dsa, BN_CTX* ctx, bool* failed) {
  *failed = false;
  if ((dsa->flags & DSA_FLAG_CACHE_MONT_P) == 0) return nullptr;
  BN_MONT_CONTEXT* mont = BN_MONT_CONTEXT_set_locked(&dsa->mont_p, CRYPTO_LOCK_DSA, dsa->p, ctx);
  *failed = mont == nullptr;
  return mont;
}

// The nonce k and its padded form are secrets: k is drawn by rejection (only rejected
// candidates are compared), padded without a branch, exponentiated with the fixed-window
// routine and inverted with the branch-free inverse. r is public.
int dsa_builtin_sign_setup(DSA* dsa, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp) {
  if (dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_SIGN_SETUP, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  BIGNUM k;
  BIGNUM kq;
  BN_init(&k);
  BN_init(&kq);
  CtxGuard pool(ctx_in);
  BIGNUM* r = BN_new();
  BIGNUM* kinv = nullptr;
  bool ok = false;
  if (pool.ctx != nullptr && r != nullptr) {
    do {
      ok = BN_rand_range(&k, dsa->q) == 1;
    } while (ok && BN_is_zero(&k));
    bool mont_failed = false;
    BN_MONT_CONTEXT* mont = ok ? dsa_cached_mont(dsa, pool.ctx, &mont_failed) : nullptr;
    ok = ok && !mont_failed && padded_nonce(&kq, &k, dsa->q, pool.ctx);
    if (ok) {
      BN_set_flags(&kq, BN_FLAG_CONSTANT_TIME);
      ok = (dsa->meth->bn_mod_exp != nullptr
                ? dsa->meth->bn_mod_exp(dsa, r, dsa->g, &kq, dsa->p, pool.ctx, mont)
                : BN_mod_exp_mont(r, dsa->g, &kq, dsa->p, pool.ctx, mont)) == 1 &&
           BN_mod_nonneg(r, r, dsa->q, pool.ctx) == 1;
    }
    if (ok) {
      BIGNUM secret_k = BN_consttime_view(&k);
      kinv = BN_mod_inverse(nullptr, &secret_k, dsa->q, pool.ctx);
      ok = kinv != nullptr;
    }
  }
  BN_free_wiped(&k);
  BN_free_wiped(&kq);
  if (!ok) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_SIGN_SETUP, ERR_R_BN_LIB);
    BN_free_wiped(r);
    return 0;
  }
  BN_free_wiped(*kinvp);
  *kinvp = kinv;
  BN_free_wiped(*rp);
  *rp = r;
  return 1;
}

// s = k^-1 (m + x r) mod q, worked on values multiplied by a fresh random b and divided
// by it at the end, so that no product or reduction sees x, x r or m + x r themselves.
// The nonce set-up is above; what shows is the digest length and the word lengths of x
// and of q.
DSA_SIG* dsa_builtin_do_sign(const unsigned char* dgst, int dlen, DSA* dsa) {
  int reason = ERR_R_BN_LIB;
  BIGNUM* r = nullptr;
  BIGNUM* kinv = nullptr;
  BIGNUM* s = nullptr;
  DSA_SIG* sig = nullptr;
  BN_CTX* ctx = nullptr;
  if (dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr) {
    reason = DSA_R_MISSING_PARAMETERS;
    goto failed;
  }
  if (dsa->priv_key == nullptr || dgst == nullptr) {
    reason = ERR_R_PASSED_NULL_PARAMETER;
    goto failed;
  }
  s = BN_new();
  if (s == nullptr) goto failed;
  if (dlen < 0 || dlen > BN_num_bytes(dsa->q) || dlen > static_cast<int>(DSA_MAX_DIGEST_BYTES)) {
    reason = DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE;
    goto failed;
  }
  ctx = BN_CTX_new();
  if (ctx == nullptr) goto failed;
  {
    BnFrame frame(ctx);
    BIGNUM* m = BN_CTX_get(ctx);
    BIGNUM* xr = BN_CTX_get(ctx);
    BIGNUM* b = BN_CTX_get(ctx);
    BIGNUM* bm = BN_CTX_get(ctx);
    BIGNUM* binv = BN_CTX_get(ctx);
    bool ok = binv != nullptr;
    // A pair made ahead is used once; a signature with r or s zero is not valid and is
    // made again with a fresh nonce.
    for (int attempt = 0; ok; ++attempt) {
      if (attempt == 0 && dsa->kinv != nullptr && dsa->r != nullptr) {
        kinv = dsa->kinv;
        r = dsa->r;
        dsa->kinv = nullptr;
        dsa->r = nullptr;
      } else {
        ok = dsa->meth->dsa_sign_setup(dsa, ctx, &kinv, &r) == 1;
        if (!ok) break;
      }
      BIGNUM secret_x = BN_consttime_view(dsa->priv_key);
      do {
        ok = BN_rand_range(b, dsa->q) == 1;
      } while (ok && BN_is_zero(b));
      BIGNUM secret_b = BN_consttime_view(b);
      ok = ok && BN_bin2bn(dgst, dlen, m) != nullptr && BN_mod_mul(xr, b, &secret_x, dsa->q, ctx) == 1 &&
           BN_mod_mul(xr, xr, r, dsa->q, ctx) == 1 && BN_mod_mul(bm, b, m, dsa->q, ctx) == 1 &&
           BN_mod_add_quick(s, xr, bm, dsa->q) == 1 && BN_mod_mul(s, s, kinv, dsa->q, ctx) == 1 &&
           BN_mod_inverse(binv, &secret_b, dsa->q, ctx) != nullptr &&
           BN_mod_mul(s, s, binv, dsa->q, ctx) == 1;
      if (!ok || (!BN_is_zero(r) && !BN_is_zero(s))) break;
      if (attempt >= 32) {
        ok = false;
        break;
      }
    }
    for (BIGNUM* t : {m, xr, b, bm, binv}) {
      if (t != nullptr) BN_wipe(t);
    }
    if (!ok) goto failed;
  }
  sig = KV_ALLOC_RECORD(DSA_SIG);
  if (sig == nullptr) {
    reason = ERR_R_MALLOC_FAILURE;
    goto failed;
  }
  sig->r = r;
  sig->s = s;
  BN_free_wiped(kinv);
  BN_CTX_free(ctx);
  return sig;
failed:
  KV_ERR(ERR_LIB_DSA, DSA_F_DSA_DO_SIGN, reason);
  BN_free_wiped(kinv);
  BN_free(r);
  BN_free(s);
  BN_CTX_free(ctx);
  return nullptr;
}

namespace {

int builtin_init(DSA* dsa) {
  dsa->flags |= DSA_FLAG_CACHE_MONT_P;
  return 1;
}

int builtin_finish(DSA* dsa) {
  BN_MONT_CONTEXT_free(dsa->mont_p);
  dsa->mont_p = nullptr;
  return 1;
}

constexpr DSA_METHOD kBuiltinMethod = {
    .name = "Kestrav DSA method",
    .dsa_do_sign = dsa_builtin_do_sign,
    .dsa_sign_setup = dsa_builtin_sign_setup,
    .dsa_do_verify = dsa_builtin_do_verify,
    .dsa_mod_exp = nullptr,
    .bn_mod_exp = nullptr,
    .init = builtin_init,
    .finish = builtin_finish,
    .flags = 0,
    .app_data = nullptr,
    .dsa_paramgen = nullptr,
    .dsa_keygen = nullptr,
};

}  // namespace

const DSA_METHOD* DSA_builtin_method() { return &kBuiltinMethod; }
