// Modular exponentiation by sliding windows over Montgomery products, and the rule that
// picks a routine for a modulus.
#include "crypto/bn/internal.h"

int bn_window_bits(int b) {
  if (b >= 672) return 6;
  if (b >= 240) return 5;
  if (b >= 80) return 4;
  if (b >= 24) return 3;
  return 1;
}

int BN_mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx) {
  if (BN_is_odd(m)) {
    if (a->used == 1 && a->negative == 0 && (p->flags & BN_FLAG_CONSTANT_TIME) == 0) {
      return BN_mod_exp_mont_word(r, a->words[0], p, m, ctx, nullptr);
    }
    return BN_mod_exp_mont(r, a, p, m, ctx, nullptr);
  }
  return BN_mod_exp_recp(r, a, p, m, ctx);
}

int BN_mod_exp_mont(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    BN_MONT_CONTEXT* in_mont) {
  if ((p->flags & BN_FLAG_CONSTANT_TIME) != 0) return BN_mod_exp_mont_consttime(r, a, p, m, ctx, in_mont);
  if (!BN_is_odd(m)) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_MONT, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  const int bits = BN_num_bits(p);
  if (bits == 0) return BN_one(r);

  BnFrame frame(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  BIGNUM* table[32];
  table[0] = BN_CTX_get(ctx);
  if (table[0] == nullptr) return 0;
  MontHolder holder;
  BN_MONT_CONTEXT* mont = holder.get(in_mont, m, ctx, BN_F_BN_MOD_EXP_MONT);
  if (mont == nullptr) return 0;

  const BIGNUM* base = a;
  if (a->negative != 0 || BN_ucmp(a, m) >= 0) {
    if (BN_mod_nonneg(table[0], a, m, ctx) == 0) return 0;
    base = table[0];
  }
  if (BN_is_zero(base)) return BN_zero(r);
  if (BN_to_montgomery(table[0], base, mont, ctx) == 0) return 0;

  // table[i] = a^(2i + 1), in Montgomery form.
  const int window = bn_window_bits(bits);
  if (window > 1) {
    if (BN_mod_mul_montgomery(d, table[0], table[0], mont, ctx) == 0) return 0;
    for (int i = 1; i < 1 << (window - 1); ++i) {
      table[i] = BN_CTX_get(ctx);
      if (table[i] == nullptr || BN_mod_mul_montgomery(table[i], table[i - 1], d, mont, ctx) == 0) return 0;
    }
  }

  if (BN_to_montgomery(acc, BN_value_one(), mont, ctx) == 0) return 0;
  auto square = [&] { return BN_mod_mul_montgomery(acc, acc, acc, mont, ctx) != 0; };
  auto multiply = [&](int entry) { return BN_mod_mul_montgomery(acc, acc, table[entry], mont, ctx) != 0; };
  if (!bn_sliding_window(p, bits, window, square, multiply)) return 0;
  return BN_from_montgomery(r, acc, mont, ctx);
}
