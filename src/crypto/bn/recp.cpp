// Division by a fixed divisor through its reciprocal: q is estimated as
// ((a >> bits(N)) Nr) >> (shift - bits(N)) with Nr = floor(2^shift / N), which falls short
// of the true quotient by at most a few units, corrected by subtraction.
#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

// Divides many numbers by one divisor without a long division for each. Setting a context stores
// the divisor and empties the reciprocal; the division computes it when first needed and keeps it
// until a dividend calls for another shift. Modular multiplication is a product followed by such a
// division, and the exponentiation chains these over a context of its own. A context must be
// initialised, then set, before it divides.
void BN_RECP_CONTEXT_init(BN_RECP_CONTEXT* recp) {
  BN_init(&recp->N);
  BN_init(&recp->Nr);
  recp->num_bits = 0;
  recp->shift = 0;
  recp->flags = 0;
}

BN_RECP_CONTEXT* BN_RECP_CONTEXT_new() {
  auto* recp = KV_ALLOC_RECORD(BN_RECP_CONTEXT);
  if (recp == nullptr) return nullptr;
  BN_RECP_CONTEXT_init(recp);
  // Set after the init, which clears the flags; without it the free function releases the two
  // numbers but not the record, as a context on the stack needs.
  recp->flags = BN_RECP_FLAG_HEAP_RECORD;
  return recp;
}

void BN_RECP_CONTEXT_free(BN_RECP_CONTEXT* recp) {
  if (recp == nullptr) return;
  BN_free(&recp->N);
  BN_free(&recp->Nr);
  if ((recp->flags & BN_RECP_FLAG_HEAP_RECORD) != 0) CRYPTO_free(recp);
}

int BN_RECP_CONTEXT_set(BN_RECP_CONTEXT* recp, const BIGNUM* divisor, BN_CTX*) {
  if (BN_copy(&recp->N, divisor) == nullptr || BN_zero(&recp->Nr) == 0) return 0;
  recp->num_bits = BN_num_bits(divisor);
  // A nonzero divisor asks for a shift of at least 2, so 0 forces a new reciprocal.
  recp->shift = 0;
  return 1;
}

int BN_reciprocal(BIGNUM* r, const BIGNUM* m, int length, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || BN_zero(t) == 0 || BN_set_bit(t, length) == 0) return 0;
  return BN_div(r, nullptr, t, m, ctx);
}

int BN_div_recp(BIGNUM* dv, BIGNUM* rem, const BIGNUM* m, BN_RECP_CONTEXT* recp, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  if (r == nullptr) return 0;
  const BIGNUM* N = &recp->N;
  const int m_negative = m->negative;

  if (BN_ucmp(m, N) < 0) {
    if (BN_zero(d) == 0 || BN_copy(r, m) == nullptr) return 0;
  } else {
    // With 2 bits(N) <= i the estimate is at most two below the quotient.
    int i = BN_num_bits(m);
    if (i < 2 * recp->num_bits) i = 2 * recp->num_bits;
    if (i != recp->shift) {
      // A failure is stored as -1, which no later i equals, so the next division computes Nr
      // afresh.
      recp->shift = BN_reciprocal(&recp->Nr, N, i, ctx) != 0 ? i : -1;
    }
    if (recp->shift == -1) return 0;
    // For N = 7, m = 50: i = 6, Nr = 64 / 7 = 9, a = 50 >> 3 = 6, d = 54 >> 3 = 6; the remainder
    // 50 - 42 = 8 takes one correction, to 1 with d = 7.
    if (BN_rshift(a, m, recp->num_bits) == 0 || BN_mul(b, a, &recp->Nr, ctx) == 0 ||
        BN_rshift(d, b, i - recp->num_bits) == 0) {
      return 0;
    }
    d->negative = 0;
    if (BN_mul(b, N, d, ctx) == 0 || BN_usub(r, m, b) == 0) return 0;
    r->negative = 0;
    int corrections = 0;
    while (BN_ucmp(r, N) >= 0) {
      if (corrections++ > 2) {
        KV_BN_ERR(BN_F_BN_DIV_RECP, BN_R_BAD_RECIPROCAL);
        return 0;
      }
      if (BN_usub(r, r, N) == 0 || BN_add_word(d, 1) == 0) return 0;
    }
    // Division truncates toward zero: the remainder takes the sign of m, and a zero never carries
    // a sign.
    r->negative = BN_is_zero(r) ? 0 : m_negative;
    d->negative = (m_negative ^ N->negative) != 0 && !BN_is_zero(d) ? 1 : 0;
  }
  // Copied out last, from temporaries, so that rem or dv may be m.
  if (rem != nullptr && BN_copy(rem, r) == nullptr) return 0;
  if (dv != nullptr && BN_copy(dv, d) == nullptr) return 0;
  return 1;
}

int BN_mod_mul_reciprocal(BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_RECP_CONTEXT* recp, BN_CTX* ctx) {
  BnFrame frame(ctx);
  const BIGNUM* product = x;
  if (y != nullptr) {
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr || (x == y ? BN_sqr(t, x, ctx) : BN_mul(t, x, y, ctx)) == 0) return 0;
    product = t;
  }
  return BN_div_recp(nullptr, r, product, recp, ctx);
}

int BN_mod_exp_recp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  if ((p->flags & BN_FLAG_CONSTANT_TIME) != 0) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_RECP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return -1;
  }
  const int bits = BN_num_bits(p);
  if (bits == 0) return BN_one(r);

  BnFrame frame(ctx);
  BIGNUM* aa = BN_CTX_get(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  BIGNUM* table[32];
  table[0] = BN_CTX_get(ctx);
  if (table[0] == nullptr) return 0;

  BN_RECP_CONTEXT recp;
  BN_RECP_CONTEXT_init(&recp);
  // Frees the reciprocal's numbers on every return below; they belong to the context, not to the
  // frame.
  struct Release {
    BN_RECP_CONTEXT* recp;
    ~Release() { BN_RECP_CONTEXT_free(recp); }
  } release{&recp};
  if (m->negative != 0) {
    if (BN_copy(aa, m) == nullptr) return 0;
    aa->negative = 0;
    if (BN_RECP_CONTEXT_set(&recp, aa, ctx) == 0) return 0;
  } else if (BN_RECP_CONTEXT_set(&recp, m, ctx) == 0) {
    return 0;
  }

  if (BN_mod_nonneg(table[0], a, m, ctx) == 0) return 0;
  if (BN_is_zero(table[0])) return BN_zero(r);

  const int window = bn_window_bits(bits);
  if (window > 1) {
    if (BN_mod_mul_reciprocal(aa, table[0], table[0], &recp, ctx) == 0) return 0;
    // Odd powers only: table[i] = a^(2i + 1), each the one before times a^2 in aa. A window of 3
    // gives a, a^3, a^5, a^7.
    for (int i = 1; i < 1 << (window - 1); ++i) {
      table[i] = BN_CTX_get(ctx);
      if (table[i] == nullptr || BN_mod_mul_reciprocal(table[i], table[i - 1], aa, &recp, ctx) == 0) return 0;
    }
  }

  if (BN_one(acc) == 0) return 0;
  auto square = [&] { return BN_mod_mul_reciprocal(acc, acc, acc, &recp, ctx) != 0; };
  auto multiply = [&](int entry) { return BN_mod_mul_reciprocal(acc, acc, table[entry], &recp, ctx) != 0; };
  if (!bn_sliding_window(p, bits, window, square, multiply)) return 0;
  return BN_copy(r, acc) != nullptr ? 1 : 0;
}
