// Fixed-width arithmetic for secrets: division, modular inverse and modular products over
// word arrays whose lengths are the operands' word counts. The loops run a count fixed by
// those lengths, every decision is a mask, and every word of every operand is read the same
// way whatever the values; the only facts that leave are the word counts, and the few
// public outcomes named where they are taken (bn_declassify).
#include "crypto/bn/internal.h"

namespace {

void (*g_declassify_hook)(const void*, std::size_t) = nullptr;

BN_WORD bit_mask(BN_WORD bit) { return BN_WORD{0} - (bit & 1); }

// r = a where the mask is all-ones, else b.
void select_words(BN_WORD mask, BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n) {
  for (int i = 0; i < n; ++i) r[i] = kv::ct::select(mask, a[i], b[i]);
}

// Exchanges a and b where the mask is all-ones.
void swap_words(BN_WORD mask, BN_WORD* a, BN_WORD* b, int n) {
  for (int i = 0; i < n; ++i) {
    const BN_WORD d = (a[i] ^ b[i]) & mask;
    a[i] ^= d;
    b[i] ^= d;
  }
}

// r = a + (b where the mask is all-ones, else 0); the carry out.
BN_WORD add_masked(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, BN_WORD mask, int n) {
  BN_WORD carry = 0;
  for (int i = 0; i < n; ++i) {
    const BN_DWORD s = static_cast<BN_DWORD>(a[i]) + (b[i] & mask) + carry;
    r[i] = static_cast<BN_WORD>(s);
    carry = static_cast<BN_WORD>(s >> BN_WORD_BITS);
  }
  return carry;
}

// a = (a >> 1) with the bit `top` entering the top word.
void halve(BN_WORD* a, BN_WORD top, int n) {
  for (int i = 0; i < n - 1; ++i) a[i] = (a[i] >> 1) | (a[i + 1] << (BN_WORD_BITS - 1));
  a[n - 1] = (a[n - 1] >> 1) | (top << (BN_WORD_BITS - 1));
}

}  // namespace

void bn_set_declassify_hook(void (*hook)(const void*, std::size_t)) { g_declassify_hook = hook; }

void bn_declassify(const void* p, std::size_t n) {
  if (g_declassify_hook != nullptr) g_declassify_hook(p, n);
}

int bn_div_scratch_words(int nd) { return 2 * (nd + 1); }

void bn_div_consttime_words(BN_WORD* q, BN_WORD* rem, const BN_WORD* a, int na, const BN_WORD* d, int nd,
                            BN_WORD* t) {
  // The remainder so far, r < d, in nd + 1 words: each step doubles it, brings in the next
  // bit of a and takes d away when that leaves no borrow. 2r + 1 < 2d fits.
  BN_WORD* r = t;
  BN_WORD* diff = t + nd + 1;
  bn_zero_words(r, nd + 1);
  if (q != nullptr) bn_zero_words(q, na);
  for (int i = na * BN_WORD_BITS - 1; i >= 0; --i) {
    const BN_WORD bit = (a[i / BN_WORD_BITS] >> (i % BN_WORD_BITS)) & 1;
    for (int j = nd; j > 0; --j) r[j] = (r[j] << 1) | (r[j - 1] >> (BN_WORD_BITS - 1));
    r[0] = (r[0] << 1) | bit;
    BN_WORD borrow = bn_sub_words(diff, r, d, nd);
    const BN_DWORD top = static_cast<BN_DWORD>(r[nd]) - borrow;
    diff[nd] = static_cast<BN_WORD>(top);
    borrow = static_cast<BN_WORD>(top >> BN_WORD_BITS) & 1;
    const BN_WORD fits = kv::ct::is_zero(borrow);
    select_words(fits, r, diff, r, nd + 1);
    if (q != nullptr) q[i / BN_WORD_BITS] |= (fits & 1) << (i % BN_WORD_BITS);
  }
  bn_copy_words(rem, r, nd);
}

int bn_inverse_scratch_words(int num) { return 5 * num; }

BN_WORD bn_inverse_odd_words(BN_WORD* x, const BN_WORD* a, const BN_WORD* n, int num, BN_WORD* t) {
  // Binary extended Euclid with u = x1 a and v = x2 a (mod n), v odd throughout: an odd u
  // first becomes the larger (exchanging with v), then loses v; u is then even and halved,
  // x1 halved modulo n. Each step takes at least one bit from u and v together, so
  // 2 w num steps bring u to 0, and v is then the gcd.
  BN_WORD* u = t;
  BN_WORD* v = u + num;
  BN_WORD* x1 = v + num;
  BN_WORD* x2 = x1 + num;
  BN_WORD* d = x2 + num;
  bn_copy_words(u, a, num);
  bn_copy_words(v, n, num);
  bn_zero_words(x1, num);
  x1[0] = 1;
  bn_zero_words(x2, num);
  for (int step = 2 * num * BN_WORD_BITS; step > 0; --step) {
    const BN_WORD odd = bit_mask(u[0]);
    const BN_WORD below = bit_mask(bn_sub_words(d, u, v, num));
    const BN_WORD exchange = odd & below;
    swap_words(exchange, u, v, num);
    swap_words(exchange, x1, x2, num);
    // u = u - v and x1 = x1 - x2 mod n, when u is odd.
    bn_sub_words(d, u, v, num);
    select_words(odd, u, d, u, num);
    const BN_WORD borrow = bn_sub_words(d, x1, x2, num);
    add_masked(d, d, n, bit_mask(borrow), num);
    select_words(odd, x1, d, x1, num);
    halve(u, 0, num);
    const BN_WORD carry = add_masked(x1, x1, n, bit_mask(x1[0]), num);
    halve(x1, carry, num);
  }
  // gcd 1: v is 1.
  BN_WORD rest = v[0] ^ 1;
  for (int i = 1; i < num; ++i) rest |= v[i];
  bn_copy_words(x, x2, num);
  return kv::ct::is_zero(rest);
}

int bn_mod_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                         const BN_MONT_CONTEXT* mont, BN_CTX* ctx) {
  const int nm = m->used;
  if (nm == 0) {
    KV_BN_ERR(BN_F_BN_DIV_NO_BRANCH, BN_R_DIV_BY_ZERO);
    return 0;
  }
  BnFrame frame(ctx);
  BIGNUM* work = BN_CTX_get(ctx);
  if (work == nullptr) return 0;
  const int na = a->used;
  const int nb = b->used;
  const bool same_modulus = mont != nullptr && BN_cmp(&mont->N, m) == 0;
  if (same_modulus && na <= nm && nb <= nm && a->negative == 0 && b->negative == 0) {
    // Two Montgomery products: (a b R^-1) RR R^-1 = a b mod N. b is below N when it is a
    // reduced factor; a below R is enough for the first product, whose result is below N.
    if (bn_wexpand(work, 3 * nm + bn_mont_scratch_words(nm)) == nullptr || bn_wexpand(r, nm) == nullptr) {
      return 0;
    }
    BN_WORD* x = work->words;
    BN_WORD* y = x + nm;
    BN_WORD* z = y + nm;
    const BnMontWords w = bn_mont_words(mont, z + nm);
    bn_pad_words(x, a, nm);
    bn_pad_words(y, b, nm);
    w.mul(z, x, y);
    bn_pad_words(x, &mont->RR, nm);
    w.mul(z, z, x);
    bn_set_words_consttime(r, z, nm);
    return 1;
  }
  // The schoolbook product, whose loops depend on the lengths alone, then the remainder by
  // the bit-serial division.
  const int np = na + nb;
  if (np == 0) return BN_zero(r);
  const int negative = a->negative ^ b->negative;
  if (bn_wexpand(work, np + nm + bn_div_scratch_words(nm)) == nullptr || bn_wexpand(r, nm) == nullptr)
    return 0;
  BN_WORD* product = work->words;
  BN_WORD* rest = product + np;
  if (na == 0 || nb == 0) {
    bn_zero_words(product, np);
  } else {
    bn_mul_normal(product, a->words, na, b->words, nb);
  }
  bn_div_consttime_words(nullptr, rest, product, np, m->words, nm, rest + nm);
  // A negative product's remainder r becomes |m| - r, or stays 0.
  BN_WORD* diff = product;
  bn_sub_words(diff, m->words, rest, nm);
  BN_WORD nonzero = 0;
  for (int i = 0; i < nm; ++i) nonzero |= rest[i];
  select_words(kv::ct::nonzero(nonzero) & bit_mask(static_cast<BN_WORD>(negative)), rest, diff, rest, nm);
  bn_set_words_consttime(r, rest, nm);
  return 1;
}
