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

namespace {

// Zeroes the first `count` words of a pool number's array on every way out: the powers of
// the base stay behind otherwise, and the base may be a secret (a blinding factor).
class ZeroWords {
 public:
  ZeroWords(BIGNUM* a, int count) : a_(a), count_(count) {}
  ~ZeroWords() {
    if (a_->allocated >= count_) bn_zero_words(a_->words, count_);
  }
  ZeroWords(const ZeroWords&) = delete;
  ZeroWords& operator=(const ZeroWords&) = delete;

 private:
  BIGNUM* a_;
  int count_;
};

}  // namespace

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
  BIGNUM* reduced = BN_CTX_get(ctx);
  BIGNUM* work = BN_CTX_get(ctx);
  if (work == nullptr) return 0;
  MontHolder holder;
  BN_MONT_CONTEXT* mont = holder.get(in_mont, m, ctx, BN_F_BN_MOD_EXP_MONT);
  if (mont == nullptr) return 0;
  const int num = mont->N.used;

  // Any base below R is brought below N by its conversion; others are reduced first. A
  // zero base needs no case of its own: its powers are zero.
  const BIGNUM* base = a;
  if (a->negative != 0 || a->used > num) {
    if (BN_mod_nonneg(reduced, a, m, ctx) == 0) return 0;
    base = reduced;
  }

  // The words: the table of odd powers, the accumulator, two operands and the kernels'
  // scratch, all in one pool number.
  const int window = bn_window_bits(bits);
  const int entries = 1 << (window - 1);
  const int total = (entries + 3) * num + bn_mont_scratch_words(num);
  if (bn_wexpand(work, total) == nullptr) return 0;
  ZeroWords zero(work, total);
  BN_WORD* table = work->words;
  BN_WORD* acc = table + entries * num;
  BN_WORD* x = acc + num;
  BN_WORD* y = x + num;
  const BnMontWords w = bn_mont_words(mont, y + num);

  // table[i] = a^(2i + 1) R, from a R = a RR R^-1; and acc = R mod N.
  bn_pad_words(x, base, num);
  bn_pad_words(y, &mont->RR, num);
  w.mul(table, x, y);
  bn_zero_words(x, num);
  x[0] = 1;
  w.mul(acc, x, y);
  if (window > 1) {
    w.sqr(x, table);
    for (int i = 1; i < entries; ++i) w.mul(table + i * num, table + (i - 1) * num, x);
  }

  auto square = [&] {
    w.sqr(acc, acc);
    return true;
  };
  auto multiply = [&](int entry) {
    w.mul(acc, acc, table + entry * num);
    return true;
  };
  if (!bn_sliding_window(p, bits, window, square, multiply)) return 0;
  return bn_mont_words_result(r, w, acc, x);
}
