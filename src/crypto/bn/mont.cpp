// Montgomery arithmetic: numbers are kept as x R mod N with R = 2^ri, so that a product
// is reduced by word-wise additions of multiples of N instead of a division.
#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

BN_MONT_CONTEXT* BN_MONT_CONTEXT_new() {
  auto* c = KV_ALLOC_RECORD(BN_MONT_CONTEXT);
  if (c == nullptr) return nullptr;
  BN_MONT_CONTEXT_init(c);
  c->flags = BN_MONT_FLAG_HEAP_RECORD;
  return c;
}

void BN_MONT_CONTEXT_init(BN_MONT_CONTEXT* c) {
  c->ri = 0;
  BN_init(&c->RR);
  BN_init(&c->N);
  c->ninv = 0;
  c->flags = 0;
}

void BN_MONT_CONTEXT_free(BN_MONT_CONTEXT* c) {
  if (c == nullptr) return;
  BN_free(&c->RR);
  BN_free(&c->N);
  if ((c->flags & BN_MONT_FLAG_HEAP_RECORD) != 0) CRYPTO_free(c);
}

BN_MONT_CONTEXT* BN_MONT_CONTEXT_copy(BN_MONT_CONTEXT* to, const BN_MONT_CONTEXT* from) {
  if (to == from) return to;
  if (BN_copy(&to->RR, &from->RR) == nullptr || BN_copy(&to->N, &from->N) == nullptr) return nullptr;
  to->ri = from->ri;
  to->ninv = from->ninv;
  return to;
}

int BN_MONT_CONTEXT_set(BN_MONT_CONTEXT* c, const BIGNUM* modulus, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* Ri = BN_CTX_get(ctx);
  BIGNUM* R = BN_CTX_get(ctx);
  if (R == nullptr) return 0;
  if (BN_copy(&c->N, modulus) == nullptr) return 0;
  c->N.negative = 0;
  // The bit length rounded up to whole words is the word count of a normalised number: its
  // top word (a secret prime's) is not read.
  c->ri = modulus->used * BN_WORD_BITS;

  BN_WORD odd = modulus->used > 0 ? modulus->words[0] & 1 : 0;
  bn_declassify(&odd, sizeof odd);
  if (odd != 0) {
    // ninv = -N^-1 mod 2^w depends on the lowest word n alone. x = n is its own inverse
    // modulo 8, and each step x (2 - n x) doubles the count of correct low bits: 3, 6, 12,
    // 24, 48, 96. No branch and no division, so a secret modulus is safe here.
    const BN_WORD n = modulus->words[0];
    BN_WORD x = n;
    for (int i = 0; i < 5; ++i) x *= 2 - n * x;
    c->ninv = 0 - x;
  } else {
    // An even modulus has no Montgomery form: the inverse below fails and says so. With
    // Ri = (2^w)^-1 mod t, t the lowest word, (2^w Ri - 1) / t would be -t^-1 mod 2^w.
    BN_WORD low[2] = {modulus->used > 0 ? modulus->words[0] : 0, 0};
    BIGNUM t = {low, low[0] != 0 ? 1 : 0, 2, 0, BN_FLAG_STATIC_WORDS};
    if (BN_zero(R) == 0 || BN_set_bit(R, BN_WORD_BITS) == 0) return 0;
    if (BN_mod_inverse(Ri, R, &t, ctx) == nullptr) return 0;
  }

  if (BN_zero(&c->RR) == 0 || BN_set_bit(&c->RR, 2 * c->ri) == 0) return 0;
  BIGNUM n_view = BN_consttime_view(&c->N);
  const BIGNUM* n = (modulus->flags & BN_FLAG_CONSTANT_TIME) != 0 ? &n_view : &c->N;
  return BN_mod(&c->RR, &c->RR, n, ctx);
}

BN_MONT_CONTEXT* BN_MONT_CONTEXT_set_locked(BN_MONT_CONTEXT** slot, int lock, const BIGNUM* modulus,
                                            BN_CTX* ctx) {
  KV_LOCK(CRYPTO_READ_LOCK, lock);
  BN_MONT_CONTEXT* c = *slot;
  if (c != nullptr) {
    KV_LOCK(CRYPTO_READ_UNLOCK, lock);
    return c;
  }
  KV_LOCK(CRYPTO_READ_UNLOCK, lock);
  // Another thread may have stored one between the two locks.
  KV_LOCK(CRYPTO_WRITE_LOCK, lock);
  if (*slot == nullptr) {
    BN_MONT_CONTEXT* made = BN_MONT_CONTEXT_new();
    if (made != nullptr) {
      if (BN_MONT_CONTEXT_set(made, modulus, ctx) != 0) {
        *slot = made;
      } else {
        BN_MONT_CONTEXT_free(made);
      }
    }
  }
  c = *slot;
  KV_LOCK(CRYPTO_WRITE_UNLOCK, lock);
  return c;
}

namespace {

// Adds x[j] y[-j] for j in [0, count) into the column, four products a turn.
inline void add_products(BnColumn& acc, const BN_WORD* x, const BN_WORD* y, int count) {
  for (; count >= 4; count -= 4, x += 4, y -= 4) {
    acc.add(static_cast<BN_DWORD>(x[0]) * y[0]);
    acc.add(static_cast<BN_DWORD>(x[1]) * y[-1]);
    acc.add(static_cast<BN_DWORD>(x[2]) * y[-2]);
    acc.add(static_cast<BN_DWORD>(x[3]) * y[-3]);
  }
  for (; count > 0; --count, ++x, --y) acc.add(static_cast<BN_DWORD>(x[0]) * y[0]);
}

// t (2 nl + 1 words) = (t + m N) / R word by word, where m_i = t_i ninv clears word i.
// The sum is formed column by column, as the Comba kernels do: column i adds up t_i and
// every m_j n_(i-j) in one accumulator, so that no row of partial sums is stored and read
// again; m_i is made when its column is reached, from the column's low word, and kept in
// t_i, which it has consumed. Words nl to 2 nl of t receive the high part.
void reduce_columns(BN_WORD* t, const BN_WORD* n, int nl, BN_WORD ninv) {
  BnColumn acc;
  for (int i = 0; i < nl; ++i) {
    acc.add(t[i]);
    add_products(acc, t, n + i, i);
    const BN_WORD m = static_cast<BN_WORD>(acc.low) * ninv;
    acc.add(static_cast<BN_DWORD>(m) * n[0]);
    t[i] = m;
    acc.next();
  }
  for (int i = nl; i < 2 * nl; ++i) {
    acc.add(t[i]);
    add_products(acc, t + i - nl + 1, n + nl - 1, 2 * nl - 1 - i);
    t[i] = acc.next();
  }
  acc.add(t[2 * nl]);
  t[2 * nl] = acc.next();
}

}  // namespace

int bn_from_montgomery_in_place(BIGNUM* r, BIGNUM* t, const BN_MONT_CONTEXT* c) {
  const BIGNUM* n = &c->N;
  const int nl = n->used;
  const int k = c->ri / BN_WORD_BITS;
  if (nl == 0) return BN_zero(r);
  const int max = nl + k + 1;
  if (bn_wexpand(t, max) == nullptr) return 0;
  if (t->used < max) bn_zero_words(t->words + t->used, max - t->used);
  t->used = max;
  t->negative ^= n->negative;

  const BN_WORD* np = n->words;
  reduce_columns(t->words, np, nl, c->ninv);
  // The low words hold the multipliers, which leave with the rest of t below; the value
  // is the high part.
  bn_zero_words(t->words, nl);
  int h = nl + 1;
  while (h > 0 && t->words[k + h - 1] == 0) --h;
  if (h == 0) {
    t->used = 0;
    return BN_zero(r);
  }
  if (bn_wexpand(r, k) == nullptr) return 0;
  r->negative = t->negative;
  r->used = k;
  BN_WORD* hp = t->words + k;
  BN_WORD borrow = bn_sub_words(r->words, hp, np, k);
  // Keep the difference when the high part was at least N: a word more than N has (it
  // reaches R), or as many words and no borrow. The masks come from comparisons of word
  // values, and every word of both candidates is read whichever is kept.
  const auto hw = static_cast<BN_WORD>(h);
  const auto kw = static_cast<BN_WORD>(k);
  const BN_WORD keep = kv::ct::lt(kw, hw) | (kv::ct::eq(hw, kw) & kv::ct::is_zero(borrow));
  BN_WORD* rp = r->words;
  int i = 0;
  for (; i + 4 <= k; i += 4) {
    rp[i] = kv::ct::select(keep, rp[i], hp[i]);
    rp[i + 1] = kv::ct::select(keep, rp[i + 1], hp[i + 1]);
    rp[i + 2] = kv::ct::select(keep, rp[i + 2], hp[i + 2]);
    rp[i + 3] = kv::ct::select(keep, rp[i + 3], hp[i + 3]);
    hp[i] = hp[i + 1] = hp[i + 2] = hp[i + 3] = 0;
  }
  for (; i < k; ++i) {
    rp[i] = kv::ct::select(keep, rp[i], hp[i]);
    hp[i] = 0;
  }
  t->used = 0;
  t->negative = 0;
  bn_normalize(r);
  return 1;
}

int BN_from_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CONTEXT* c, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || BN_copy(t, a) == nullptr) return 0;
  return bn_from_montgomery_in_place(r, t, c);
}

int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CONTEXT* c,
                          BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  const int num = c->N.used;
  if (num > 0 && a->used <= num && b->used <= num && a->negative == 0 && b->negative == 0) {
    // Operands of the modulus's size: the word kernels, on copies padded to num words.
    if (bn_wexpand(t, 2 * num + bn_mont_scratch_words(num)) == nullptr || bn_wexpand(r, num) == nullptr) {
      return 0;
    }
    BN_WORD* x = t->words;
    BN_WORD* y = x + num;
    const BnMontWords w = bn_mont_words(c, y + num);
    bn_pad_words(x, a, num);
    if (a == b) {
      w.sqr(r->words, x);
    } else {
      bn_pad_words(y, b, num);
      w.mul(r->words, x, y);
    }
    r->used = num;
    r->negative = 0;
    bn_normalize(r);
    return 1;
  }
  if ((a == b ? BN_sqr(t, a, ctx) : BN_mul(t, a, b, ctx)) == 0) return 0;
  return bn_from_montgomery_in_place(r, t, c);
}

int BN_to_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CONTEXT* c, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(r, a, &c->RR, c, ctx);
}
