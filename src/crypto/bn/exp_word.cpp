// Modular exponentiation of a one-word base, as for Diffie-Hellman with generator 2: the
// value is held as acc x with x a single word, so that most steps are word products and
// a Montgomery product is needed only when x would overflow.
#include "crypto/bn/internal.h"

namespace {

struct WordPower {
  BIGNUM* acc;  // Montgomery form, meaningful once `acc_is_one` is false
  bool acc_is_one;
  const BN_MONT_CONTEXT* mont;
  const BIGNUM* m;
  BN_CTX* ctx;

  // acc = acc x.
  [[nodiscard]] bool fold(BN_WORD x) {
    if (acc_is_one) {
      acc_is_one = false;
      return BN_set_word(acc, x) != 0 && BN_to_montgomery(acc, acc, mont, ctx) != 0;
    }
    // (acc R) x mod m is (acc x) R mod m: the word product keeps the Montgomery form.
    return BN_mul_word(acc, x) != 0 && BN_mod(acc, acc, m, ctx) != 0;
  }
};

// x y when it fits in a word.
bool word_product(BN_WORD x, BN_WORD y, BN_WORD* out) {
  BN_DWORD t = static_cast<BN_DWORD>(x) * y;
  *out = static_cast<BN_WORD>(t);
  return (t >> BN_WORD_BITS) == 0;
}

}  // namespace

int BN_mod_exp_mont_word(BIGNUM* r, BN_WORD a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                         BN_MONT_CONTEXT* in_mont) {
  if ((p->flags & BN_FLAG_CONSTANT_TIME) != 0) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_MONT_WORD, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return -1;
  }
  if (!BN_is_odd(m)) {
    KV_BN_ERR(BN_F_BN_MOD_EXP_MONT_WORD, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->used == 1) a %= m->words[0];
  const int bits = BN_num_bits(p);
  if (bits == 0) return BN_one(r);
  if (a == 0) return BN_zero(r);

  BnFrame frame(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  if (acc == nullptr) return 0;
  MontHolder holder;
  BN_MONT_CONTEXT* mont = holder.get(in_mont, m, ctx, BN_F_BN_MOD_EXP_MONT_WORD);
  if (mont == nullptr) return 0;

  WordPower v{acc, true, mont, m, ctx};
  BN_WORD x = a;
  for (int b = bits - 2; b >= 0; --b) {
    BN_WORD next = 0;
    if (!word_product(x, x, &next)) {
      if (!v.fold(x)) return 0;
      next = 1;
    }
    x = next;
    if (!v.acc_is_one && BN_mod_mul_montgomery(acc, acc, acc, mont, ctx) == 0) return 0;
    if (BN_is_bit_set(p, b) != 0) {
      if (!word_product(x, a, &next)) {
        if (!v.fold(x)) return 0;
        next = a;
      }
      x = next;
    }
  }
  if (x != 1 && !v.fold(x)) return 0;
  if (v.acc_is_one) return BN_one(r);
  return BN_from_montgomery(r, acc, mont, ctx);
}
