// Long division. Divisor and dividend are shifted so that the divisor's top bit is set;
// each quotient word is then estimated from the top three words of the remainder and the
// top two of the divisor, which leaves at most one correction by adding back.
#include "crypto/bn/internal.h"

namespace {

// The quotient word for the window whose top words are w[0], w[-1], w[-2], against a
// divisor with top words d0 (top bit set) and d1.
BN_WORD estimate(const BN_WORD* w, BN_WORD d0, BN_WORD d1) {
  const BN_WORD n0 = w[0];
  const BN_WORD n1 = w[-1];
  // With n0 = d0 the quotient word is the largest word or one less, as d0 has its top bit set.
  if (n0 == d0) return BN_WORD_MAX;
  BN_WORD q = bn_div_words(n0, n1, d0);
  BN_WORD rem = n1 - q * d0;
  BN_DWORD t2 = static_cast<BN_DWORD>(d1) * q;
  for (;;) {
    if (t2 <= ((static_cast<BN_DWORD>(rem) << BN_WORD_BITS) | w[-2])) break;
    --q;
    rem += d0;
    if (rem < d0) break;  // rem passed a whole word: the test above can no longer fail
    t2 -= d1;
  }
  return q;
}

[[nodiscard]] int divide(BIGNUM* dv, BIGNUM* rm, const BIGNUM* num, const BIGNUM* divisor, BN_CTX* ctx) {
  // Read now: the quotient or the remainder may be one of the operands.
  const int num_negative = num->negative;
  const int quotient_negative = num->negative ^ divisor->negative;
  BnFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* snum = BN_CTX_get(ctx);
  BIGNUM* sdiv = BN_CTX_get(ctx);
  BIGNUM* res = dv != nullptr ? dv : BN_CTX_get(ctx);
  if (sdiv == nullptr || res == nullptr) return 0;

  // A bit length that is a whole number of words still shifts by a full word.
  const int shift = BN_WORD_BITS - BN_num_bits(divisor) % BN_WORD_BITS;
  if (BN_lshift(sdiv, divisor, shift) == 0) return 0;
  sdiv->negative = 0;
  if (BN_lshift(snum, num, shift + BN_WORD_BITS) == 0) return 0;
  snum->negative = 0;
  const int div_n = sdiv->used;
  const int num_n = snum->used;
  const int loop = num_n - div_n;
  const BN_WORD d0 = sdiv->words[div_n - 1];
  const BN_WORD d1 = div_n == 1 ? 0 : sdiv->words[div_n - 2];
  if (bn_wexpand(res, loop + 1) == nullptr || bn_wexpand(tmp, div_n + 1) == nullptr) return 0;

  // The window: the div_n words of snum that end at its top.
  BIGNUM window = {snum->words + loop, div_n, snum->allocated - loop, 0, BN_FLAG_STATIC_WORDS};
  res->negative = quotient_negative;
  res->used = loop;
  int at = loop - 1;
  if (BN_ucmp(&window, sdiv) >= 0) {
    bn_sub_words(window.words, window.words, sdiv->words, div_n);
    res->words[at] = 1;
  } else {
    res->used--;
  }
  if (res->used == 0) {
    res->negative = 0;
  } else {
    --at;
  }

  BN_WORD* top = snum->words + num_n - 1;
  for (int i = 0; i < loop - 1; ++i, --top, --at) {
    BN_WORD q = estimate(top, d0, d1);
    tmp->words[div_n] = bn_mul_words(tmp->words, sdiv->words, div_n, q);
    // One word lower, the window has div_n + 1 words.
    window.words--;
    if (bn_sub_words(window.words, window.words, tmp->words, div_n + 1) != 0) {
      --q;
      if (bn_add_words(window.words, window.words, sdiv->words, div_n) != 0) ++*top;
    }
    res->words[at] = q;
  }

  bn_normalize(snum);
  if (rm != nullptr) {
    if (BN_rshift(rm, snum, shift + BN_WORD_BITS) == 0) return 0;
    if (!BN_is_zero(rm)) rm->negative = num_negative;
  }
  return 1;
}

}  // namespace

int BN_div(BIGNUM* q, BIGNUM* rem, const BIGNUM* a, const BIGNUM* d, BN_CTX* ctx) {
  // A secret operand goes to the branch-free form before its top word is looked at; that
  // form works on all the words it is given, so an unnormalised secret still divides.
  if (((a->flags | d->flags) & BN_FLAG_CONSTANT_TIME) != 0) return BN_div_no_branch(q, rem, a, d, ctx);
  if (a->used > 0 && a->words[a->used - 1] == 0) {
    KV_BN_ERR(BN_F_BN_DIV, BN_R_NOT_INITIALIZED);
    return 0;
  }
  if (BN_is_zero(d)) {
    KV_BN_ERR(BN_F_BN_DIV, BN_R_DIV_BY_ZERO);
    return 0;
  }
  if (BN_ucmp(a, d) < 0) {
    if (rem != nullptr && BN_copy(rem, a) == nullptr) return 0;
    if (q != nullptr) return BN_zero(q);
    return 1;
  }
  return divide(q, rem, a, d, ctx);
}

// One bit of quotient a step over all of a's words: the time depends on the word counts of
// a and d alone, not on their values.
int BN_div_no_branch(BIGNUM* q, BIGNUM* rem, const BIGNUM* a, const BIGNUM* d, BN_CTX* ctx) {
  if (BN_is_zero(d)) {
    KV_BN_ERR(BN_F_BN_DIV_NO_BRANCH, BN_R_DIV_BY_ZERO);
    return 0;
  }
  // Read now: the quotient or the remainder may be one of the operands.
  const int na = a->used;
  const int nd = d->used;
  const auto a_negative = static_cast<BN_WORD>(a->negative);
  const auto q_negative = static_cast<BN_WORD>(a->negative ^ d->negative);
  BnFrame frame(ctx);
  BIGNUM* work = BN_CTX_get(ctx);
  if (work == nullptr || bn_wexpand(work, na + nd + bn_div_scratch_words(nd)) == nullptr) return 0;
  BN_WORD* qw = work->words;
  BN_WORD* rw = qw + na;
  bn_div_consttime_words(qw, rw, a->words, na, d->words, nd, rw + nd);
  // Zero has the sign 0; the signs are set without a branch on the results.
  if (rem != nullptr) {
    if (bn_wexpand(rem, nd) == nullptr) return 0;
    bn_set_words_consttime(rem, rw, nd);
    rem->negative = static_cast<int>(a_negative & kv::ct::nonzero(static_cast<BN_WORD>(rem->used)) & 1);
  }
  if (q != nullptr) {
    if (bn_wexpand(q, na > 0 ? na : 1) == nullptr) return 0;
    bn_set_words_consttime(q, qw, na);
    q->negative = static_cast<int>(q_negative & kv::ct::nonzero(static_cast<BN_WORD>(q->used)) & 1);
  }
  return 1;
}
