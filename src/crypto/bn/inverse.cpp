// The modular inverse by the extended Euclidean method. Throughout, with the running sign
// s, -s X a = B and s Y a = A (mod n); when B reaches 0, A is gcd(a, n) and, if that is 1,
// s Y is the inverse.
#include "crypto/bn/internal.h"

namespace {

// Registers of the method, all from the caller's pool frame.
struct Registers {
  BIGNUM* A;
  BIGNUM* B;
  BIGNUM* X;
  BIGNUM* D;
  BIGNUM* M;
  BIGNUM* Y;
  BIGNUM* T;
};

// X = 1, Y = 0, A = |n|, B = a reduced into [0, |n|).
[[nodiscard]] bool start(Registers& g, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  if (BN_one(g.X) == 0 || BN_zero(g.Y) == 0 || BN_copy(g.B, a) == nullptr || BN_copy(g.A, n) == nullptr) {
    return false;
  }
  g.A->negative = 0;
  if (g.B->negative != 0 || BN_ucmp(g.B, g.A) >= 0) {
    if (BN_mod_nonneg(g.B, g.B, g.A, ctx) == 0) return false;
  }
  return true;
}

// Removes the factors 2 of u and divides v by 2 modulo the odd n for each of them.
[[nodiscard]] bool halve_out(BIGNUM* u, BIGNUM* v, const BIGNUM* n) {
  int shift = 0;
  while (!BN_is_bit_set(u, shift)) {
    ++shift;
    if (BN_is_odd(v) && BN_uadd(v, v, n) == 0) return false;
    if (BN_rshift1(v, v) == 0) return false;
  }
  return shift == 0 || BN_rshift(u, u, shift) != 0;
}

// For odd moduli: A and B lose their factors 2 and the larger loses the smaller; no
// division at all. The sign stays -1.
[[nodiscard]] bool binary_steps(Registers& g, const BIGNUM* n) {
  while (!BN_is_zero(g.B)) {
    if (!halve_out(g.B, g.X, n) || !halve_out(g.A, g.Y, n)) return false;
    if (BN_ucmp(g.B, g.A) >= 0) {
      if (BN_uadd(g.X, g.X, g.Y) == 0 || BN_usub(g.B, g.B, g.A) == 0) return false;
    } else {
      if (BN_uadd(g.Y, g.Y, g.X) == 0 || BN_usub(g.A, g.A, g.B) == 0) return false;
    }
  }
  return true;
}

// D = A / B and M = A mod B for A > B > 0, without a division when the quotient is at most 3
// (the usual case).
[[nodiscard]] bool quotient(Registers& g, BN_CTX* ctx) {
  const int a_bits = BN_num_bits(g.A);
  const int b_bits = BN_num_bits(g.B);
  if (a_bits == b_bits) return BN_one(g.D) != 0 && BN_usub(g.M, g.A, g.B) != 0;
  if (a_bits != b_bits + 1) return BN_div(g.D, g.M, g.A, g.B, ctx) != 0;
  // B <= A < 4B.
  if (BN_lshift1(g.T, g.B) == 0) return false;
  if (BN_ucmp(g.A, g.T) < 0) return BN_one(g.D) != 0 && BN_usub(g.M, g.A, g.B) != 0;
  if (BN_usub(g.M, g.A, g.T) == 0 || BN_uadd(g.D, g.T, g.B) == 0) return false;
  if (BN_ucmp(g.A, g.D) < 0) return BN_set_word(g.D, 2) != 0;
  return BN_set_word(g.D, 3) != 0 && BN_usub(g.M, g.M, g.B) != 0;
}

// (A, B) = (B, M) and (X, Y) = (D X + Y, X); M then holds the free record.
[[nodiscard]] bool rotate(Registers& g, BN_CTX* ctx) {
  BIGNUM* t = g.A;
  g.A = g.B;
  g.B = g.M;
  g.M = t;
  bool ok;
  if (BN_is_one(g.D)) {
    ok = BN_copy(g.M, g.X) != nullptr;
  } else if (BN_is_word(g.D, 2)) {
    ok = BN_lshift1(g.M, g.X) != 0;
  } else if (BN_is_word(g.D, 4)) {
    ok = BN_lshift(g.M, g.X, 2) != 0;
  } else if (g.D->used == 1) {
    ok = BN_copy(g.M, g.X) != nullptr && BN_mul_word(g.M, g.D->words[0]) != 0;
  } else {
    ok = BN_mul(g.M, g.D, g.X, ctx) != 0;
  }
  if (!ok || BN_add(g.M, g.M, g.Y) == 0) return false;
  t = g.Y;
  g.Y = g.X;
  g.X = g.M;
  g.M = t;
  return true;
}

// s Y is the inverse when A = 1; the answer is brought into [0, |n|).
[[nodiscard]] bool finish(Registers& g, BIGNUM* r, const BIGNUM* n, int sign, BN_CTX* ctx) {
  if (sign < 0 && BN_sub(g.Y, n, g.Y) == 0) return false;
  if (!BN_is_one(g.A)) {
    KV_BN_ERR(BN_F_BN_MOD_INVERSE, BN_R_NO_INVERSE);
    return false;
  }
  if (g.Y->negative == 0 && BN_ucmp(g.Y, n) < 0) return BN_copy(r, g.Y) != nullptr;
  return BN_mod_nonneg(r, g.Y, n, ctx) != 0;
}

BIGNUM* inverse(BIGNUM* in, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  BnFrame frame(ctx);
  Registers g{};
  g.A = BN_CTX_get(ctx);
  g.B = BN_CTX_get(ctx);
  g.X = BN_CTX_get(ctx);
  g.D = BN_CTX_get(ctx);
  g.M = BN_CTX_get(ctx);
  g.Y = BN_CTX_get(ctx);
  g.T = BN_CTX_get(ctx);
  if (g.T == nullptr) return nullptr;
  BIGNUM* r = in != nullptr ? in : BN_new();
  if (r == nullptr) return nullptr;

  bool ok = start(g, a, n, ctx);
  int sign = -1;
  if (ok && BN_is_odd(n) && BN_num_bits(n) <= 2048) {
    ok = binary_steps(g, n);
  } else {
    while (ok && !BN_is_zero(g.B)) {
      ok = quotient(g, ctx) && rotate(g, ctx);
      sign = -sign;
    }
  }
  ok = ok && finish(g, r, n, sign, ctx);
  if (!ok) {
    if (in == nullptr) BN_free(r);
    return nullptr;
  }
  return r;
}

}  // namespace

BIGNUM* BN_mod_inverse(BIGNUM* r, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  if (((a->flags | n->flags) & BN_FLAG_CONSTANT_TIME) != 0) return BN_mod_inverse_no_branch(r, a, n, ctx);
  return inverse(r, a, n, ctx);
}

// The inverse for secrets, over the modulus's word count: an odd modulus takes the binary
// method of fixed length; an even one (an odd a is then needed) the inverse y of n modulo
// a, from which a^-1 = (1 + n (a - y)) / a. What it leaks: the word counts of a and n, the
// parity of n, and whether the inverse exists.
BIGNUM* BN_mod_inverse_no_branch(BIGNUM* in, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  const int num = n->used;
  if (num == 0) {
    KV_BN_ERR(BN_F_BN_DIV_NO_BRANCH, BN_R_DIV_BY_ZERO);
    return nullptr;
  }
  BnFrame frame(ctx);
  BIGNUM* work = BN_CTX_get(ctx);
  if (work == nullptr) return nullptr;
  const int scratch = bn_div_scratch_words(2 * num) + bn_inverse_scratch_words(num);
  if (bn_wexpand(work, 8 * num + 2 + scratch) == nullptr) return nullptr;
  BN_WORD* reduced = work->words;  // |a| mod |n|
  BN_WORD* x = reduced + num;
  BN_WORD* y = x + num;
  BN_WORD* s = y + num;
  BN_WORD* product = s + num;  // 2 num + 1 words
  BN_WORD* q = product + 2 * num + 1;
  BN_WORD* t = q + 2 * num + 1;
  const BN_WORD* nw = n->words;
  const int negative = a->negative;
  bn_div_consttime_words(nullptr, reduced, a->words, a->used, nw, num, t);

  BN_WORD odd_n = nw[0] & 1;
  bn_declassify(&odd_n, sizeof odd_n);
  BN_WORD ok = 0;
  if (odd_n != 0) {
    ok = bn_inverse_odd_words(x, reduced, nw, num, t);
  } else {
    BN_WORD odd_a = reduced[0] & 1;
    bn_declassify(&odd_a, sizeof odd_a);
    if (odd_a != 0) {
      // y = n^-1 mod a, then x = (1 + n (a - y)) / a, which is below n + 1 (n + 1 for a = 1).
      bn_div_consttime_words(nullptr, s, nw, num, reduced, num, t);
      ok = bn_inverse_odd_words(y, s, reduced, num, t);
      bn_sub_words(s, reduced, y, num);
      bn_mul_normal(product, nw, num, s, num);
      product[2 * num] = 0;
      BN_WORD carry = 1;
      for (int i = 0; i <= 2 * num; ++i) {
        const BN_DWORD sum = static_cast<BN_DWORD>(product[i]) + carry;
        product[i] = static_cast<BN_WORD>(sum);
        carry = static_cast<BN_WORD>(sum >> BN_WORD_BITS);
      }
      bn_div_consttime_words(q, y, product, 2 * num + 1, reduced, num, t);
      const BN_WORD borrow = bn_sub_words(x, q, nw, num);
      for (int i = 0; i < num; ++i) x[i] = kv::ct::select(kv::ct::is_zero(borrow), x[i], q[i]);
    }
  }
  bn_declassify(&ok, sizeof ok);
  if (ok == 0) {
    KV_BN_ERR(BN_F_BN_MOD_INVERSE_NO_BRANCH, BN_R_NO_INVERSE);
    return nullptr;
  }
  // (-a)^-1 = -(a^-1): n - x, or 0 for 0.
  BN_WORD any = 0;
  for (int i = 0; i < num; ++i) any |= x[i];
  bn_sub_words(y, nw, x, num);
  const BN_WORD flip = kv::ct::nonzero(any) & (BN_WORD{0} - static_cast<BN_WORD>(negative));
  for (int i = 0; i < num; ++i) x[i] = kv::ct::select(flip, y[i], x[i]);

  BIGNUM* r = in != nullptr ? in : BN_new();
  if (r == nullptr) return nullptr;
  if (bn_wexpand(r, num) == nullptr) {
    if (in == nullptr) BN_free(r);
    return nullptr;
  }
  bn_set_words_consttime(r, x, num);
  return r;
}
