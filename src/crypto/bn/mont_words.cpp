// Montgomery products over a fixed number of words: the kernels under every modular
// exponentiation. A product interleaves the multiplication and the reduction word by word
// (one pass over a, b and N per word of b, two carry chains side by side), a square forms
// each cross product once and then reduces, and both end in a subtraction of N that is
// selected by mask. None of them branches on or indexes by the values: the loops depend on
// the word count alone, so they serve the secret paths as they are.
//
// The common sizes (1024, 1536, 2048, 3072 and 4096 bits) have instances with the word
// count fixed at compile time, which lets the compiler unroll the inner loops and keep the
// carries in registers.
#include "crypto/bn/internal.h"

namespace {

inline BN_WORD lo(BN_DWORD x) { return static_cast<BN_WORD>(x); }
inline BN_WORD hi(BN_DWORD x) { return static_cast<BN_WORD>(x >> BN_WORD_BITS); }

// r = t - n over num words when the value t (num words and the extra word top, 0 or 1) is
// at least n, else r = t; t < 2n. Both candidates are formed and one is kept by mask.
inline void final_subtract(BN_WORD* r, const BN_WORD* t, BN_WORD top, const BN_WORD* n, int num) {
  BN_WORD borrow = 0;
  for (int j = 0; j < num; ++j) {
    // A borrow fills the high word with ones; its lowest bit is the borrow.
    const BN_DWORD d = static_cast<BN_DWORD>(t[j]) - n[j] - borrow;
    r[j] = lo(d);
    borrow = hi(d) & 1;
  }
  // Keep the difference when t reached R (top) or did not borrow.
  const BN_WORD keep = kv::ct::nonzero(top) | kv::ct::is_zero(borrow);
  for (int j = 0; j < num; ++j) r[j] = kv::ct::select(keep, r[j], t[j]);
}

// Two products into one word with two carry chains side by side:
// (c1, p) = x y + t + c1, then (c2, out) = u v + p + c2.
inline void two_products(BN_WORD& out, BN_WORD t, BN_WORD x, BN_WORD y, BN_WORD u, BN_WORD v, BN_WORD& c1,
                         BN_WORD& c2) {
  const BN_DWORD p = static_cast<BN_DWORD>(x) * y + t + c1;
  c1 = hi(p);
  const BN_DWORD q = static_cast<BN_DWORD>(u) * v + lo(p) + c2;
  c2 = hi(q);
  out = lo(q);
}

// for (j = from; j < to; ++j) body(j), unrolled by a factor that suits the size: the
// larger instances gain from longer runs without a loop test, the smaller from less code.
template <int kNum, typename Body>
inline void for_words(int from, int to, Body body) {
  if constexpr (kNum >= 32) {
#pragma GCC unroll 16
    for (int j = from; j < to; ++j) body(j);
  } else {
#pragma GCC unroll 8
    for (int j = from; j < to; ++j) body(j);
  }
}

// t[0 .. num] = (a b + m N) / R, one word of b a turn, with m chosen to clear the low
// word: the product row and the reduction row in one pass, their two carry chains side by
// side. t < a + N < 2R throughout, so the top word t[num] is 0 or 1.
template <int kNum>
void mont_mul(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, const BN_WORD* n, BN_WORD n0, int count,
              BN_WORD* t) {
  const int num = kNum != 0 ? kNum : count;
  // The first word of b starts from t = 0, which needs neither clearing nor reading.
  {
    const BN_WORD b0 = b[0];
    const BN_DWORD p = static_cast<BN_DWORD>(a[0]) * b0;
    BN_WORD c1 = hi(p);
    const BN_WORD low = lo(p);
    const BN_WORD m = low * n0;
    const BN_DWORD q = static_cast<BN_DWORD>(m) * n[0] + low;
    BN_WORD c2 = hi(q);
    for_words<kNum>(1, num, [&](int j) { two_products(t[j - 1], 0, a[j], b0, m, n[j], c1, c2); });
    const BN_DWORD s = static_cast<BN_DWORD>(c1) + c2;
    t[num - 1] = lo(s);
    t[num] = hi(s);
  }
  for (int i = 1; i < num; ++i) {
    const BN_WORD bi = b[i];
    BN_DWORD p = static_cast<BN_DWORD>(a[0]) * bi + t[0];
    BN_WORD c1 = hi(p);
    const BN_WORD low = lo(p);
    const BN_WORD m = low * n0;
    BN_DWORD q = static_cast<BN_DWORD>(m) * n[0] + low;
    BN_WORD c2 = hi(q);
    for_words<kNum>(1, num, [&](int j) { two_products(t[j - 1], t[j], a[j], bi, m, n[j], c1, c2); });
    const BN_DWORD s = static_cast<BN_DWORD>(t[num]) + c1 + c2;
    t[num - 1] = lo(s);
    t[num] = hi(s);
  }
  final_subtract(r, t, t[num], n, num);
}

// t[0 .. 2 num) = a^2: the cross products a_i a_j (i < j) once, doubled, plus the squares
// of the words; then num reduction steps, each adding the multiple m N that clears the
// lowest word, with the carry out of the top kept aside.
template <int kNum>
void mont_sqr(BN_WORD* r, const BN_WORD* a, const BN_WORD* n, BN_WORD n0, int count, BN_WORD* t) {
  const int num = kNum != 0 ? kNum : count;
  // The rows add into words 1 to num - 1 and set the words above as they reach them; the
  // lowest and the top word only receive the doubling and the squares.
  for (int j = 0; j < num; ++j) t[j] = 0;
  t[2 * num - 1] = 0;
  // Rows i and i + 1 a pass: word i + j gets a_i a_j and a_(i+1) a_(j-1). Each row's carry
  // lands in words that no earlier row has reached.
  int i = 0;
  for (; i + 3 <= num; i += 2) {
    const BN_WORD x0 = a[i];
    const BN_WORD x1 = a[i + 1];
    BN_WORD* ti = t + i;
    BN_DWORD p = static_cast<BN_DWORD>(x0) * a[i + 1] + ti[i + 1];
    ti[i + 1] = lo(p);
    BN_WORD ca = hi(p);
    p = static_cast<BN_DWORD>(x0) * a[i + 2] + ti[i + 2] + ca;
    ti[i + 2] = lo(p);
    ca = hi(p);
    BN_WORD cb = 0;
    for (int j = i + 3; j < num; ++j) two_products(ti[j], ti[j], x0, a[j], x1, a[j - 1], ca, cb);
    const BN_DWORD q = static_cast<BN_DWORD>(x1) * a[num - 1] + ca + cb;
    ti[num] = lo(q);
    ti[num + 1] = hi(q);
  }
  for (; i + 1 < num; ++i) {
    const BN_WORD ai = a[i];
    BN_WORD c = 0;
#pragma GCC unroll 8
    for (int j = i + 1; j < num; ++j) {
      const BN_DWORD p = static_cast<BN_DWORD>(ai) * a[j] + t[i + j] + c;
      t[i + j] = lo(p);
      c = hi(p);
    }
    t[i + num] = c;
  }
  // Double, and add the squares: word pair 2k, 2k + 1 gets a_k^2.
  BN_WORD shifted = 0;  // the bit that the doubling moves into the next word
  BN_WORD carry = 0;
  for (int k = 0; k < num; ++k) {
    const BN_WORD w0 = t[2 * k];
    const BN_WORD w1 = t[2 * k + 1];
    const BN_WORD d0 = (w0 << 1) | shifted;
    const BN_WORD d1 = (w1 << 1) | (w0 >> (BN_WORD_BITS - 1));
    shifted = w1 >> (BN_WORD_BITS - 1);
    const BN_DWORD sq = static_cast<BN_DWORD>(a[k]) * a[k];
    const BN_DWORD s0 = static_cast<BN_DWORD>(d0) + lo(sq) + carry;
    const BN_DWORD s1 = static_cast<BN_DWORD>(d1) + hi(sq) + hi(s0);
    t[2 * k] = lo(s0);
    t[2 * k + 1] = lo(s1);
    carry = hi(s1);
  }
  // The square is below 2^(2 w num): nothing is left in shifted or carry. The reduction
  // takes two words a pass: m0 clears word i, m1 (from word i + 1 as m0 N leaves it) clears
  // word i + 1, and one pass adds m0 N and m1 N 2^w with two carry chains. top is the carry
  // pending into word i + num.
  BN_WORD top = 0;
  for (i = 0; i + 2 <= num; i += 2) {
    BN_WORD* ti = t + i;
    const BN_WORD m0 = ti[0] * n0;
    BN_DWORD p = static_cast<BN_DWORD>(m0) * n[0] + ti[0];
    BN_WORD ca = hi(p);
    p = static_cast<BN_DWORD>(m0) * n[1] + ti[1] + ca;
    ca = hi(p);
    const BN_WORD w1 = lo(p);
    const BN_WORD m1 = w1 * n0;
    BN_DWORD q = static_cast<BN_DWORD>(m1) * n[0] + w1;
    BN_WORD cb = hi(q);
    for_words<kNum>(2, num, [&](int j) { two_products(ti[j], ti[j], m0, n[j], m1, n[j - 1], ca, cb); });
    p = static_cast<BN_DWORD>(ti[num]) + ca + top;
    q = static_cast<BN_DWORD>(m1) * n[num - 1] + lo(p) + cb;
    ti[num] = lo(q);
    const BN_DWORD s = static_cast<BN_DWORD>(ti[num + 1]) + hi(p) + hi(q);
    ti[num + 1] = lo(s);
    top = hi(s);
  }
  if (i < num) {  // an odd count: one word more, alone
    const BN_WORD m = t[i] * n0;
    BN_WORD c = 0;
    for (int j = 0; j < num; ++j) {
      const BN_DWORD p = static_cast<BN_DWORD>(m) * n[j] + t[i + j] + c;
      t[i + j] = lo(p);
      c = hi(p);
    }
    const BN_DWORD s = static_cast<BN_DWORD>(t[i + num]) + c + top;
    t[i + num] = lo(s);
    top = hi(s);
  }
  final_subtract(r, t + num, top, n, num);
}

template <int kBits>
constexpr bool fixed_entry(int num, BnMontWords* w) {
  constexpr int kNum = kBits / BN_WORD_BITS;
  if (num != kNum) return false;
  w->mul_fn = mont_mul<kNum>;
  w->sqr_fn = mont_sqr<kNum>;
  return true;
}

}  // namespace

BnMontWords bn_mont_words(const BN_MONT_CONTEXT* c, BN_WORD* scratch) {
  BnMontWords w{};
  w.num = c->N.used;
  w.n = c->N.words;
  w.n0 = c->ninv;
  w.t = scratch;
  w.mul_fn = mont_mul<0>;
  w.sqr_fn = mont_sqr<0>;
  const int num = w.num;
  (void)(fixed_entry<1024>(num, &w) || fixed_entry<1536>(num, &w) || fixed_entry<2048>(num, &w) ||
         fixed_entry<3072>(num, &w) || fixed_entry<4096>(num, &w));
  return w;
}

void bn_mont_mul_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, const BN_WORD* n, BN_WORD n0, int num,
                       BN_WORD* t) {
  mont_mul<0>(r, a, b, n, n0, num, t);
}

void bn_mont_sqr_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* n, BN_WORD n0, int num, BN_WORD* t) {
  mont_sqr<0>(r, a, n, n0, num, t);
}

void bn_set_words_consttime(BIGNUM* a, const BN_WORD* words, int num) {
  BN_WORD used = 0;
  for (int i = 0; i < num; ++i) {
    const BN_WORD w = words[i];
    a->words[i] = w;
    used = kv::ct::select(kv::ct::nonzero(w), static_cast<BN_WORD>(i + 1), used);
  }
  // The word count is what the number's form makes public; its words stay secret.
  a->used = static_cast<int>(used);
  bn_declassify(&a->used, sizeof a->used);
  a->negative = 0;
}

int bn_mont_words_result(BIGNUM* r, const BnMontWords& w, BN_WORD* acc, BN_WORD* x) {
  bn_zero_words(x, w.num);
  x[0] = 1;
  w.mul(acc, acc, x);
  if (bn_wexpand(r, w.num) == nullptr) return 0;
  bn_set_words_consttime(r, acc, w.num);
  return 1;
}
