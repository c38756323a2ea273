// GF(2^m): addition, the two forms of the reduction polynomial, reduction, multiplication
// and squaring. Side channels: see fields.h; the loops run over the operands' word counts
// and the polynomial's terms, and when every lower term lies a word or more below the
// degree the reduction takes one pass whatever the values.
#include <cstdint>

#include "crypto/bn/fields.h"
#include "crypto/bn/gf2m_internal.h"
#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

namespace {

constexpr int kW = BN_WORD_BITS;

// Bit i of x moves to bit 2i: the square of a polynomial of 32 coefficients.
std::uint64_t spread(std::uint32_t v) {
  std::uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
  x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0FULL;
  x = (x | (x << 2)) & 0x3333333333333333ULL;
  x = (x | (x << 1)) & 0x5555555555555555ULL;
  return x;
}

// Adds zz, the word at position j, shifted down by `down` bits.
void fold_down(BN_WORD* z, int j, int down, BN_WORD zz) {
  const int n = down / kW;
  const int d0 = down % kW;
  z[j - n] ^= zz >> d0;
  if (d0 != 0) z[j - n - 1] ^= zz << (kW - d0);
}

}  // namespace

int BN_GF2m_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  const BIGNUM* longer = a->used >= b->used ? a : b;
  const BIGNUM* shorter = longer == a ? b : a;
  if (bn_wexpand(r, longer->used) == nullptr) return 0;
  int i = 0;
  for (; i < shorter->used; ++i) r->words[i] = a->words[i] ^ b->words[i];
  for (; i < longer->used; ++i) r->words[i] = longer->words[i];
  bn_set_words_consttime(r, r->words, longer->used);
  return 1;
}

int BN_GF2m_poly2arr(const BIGNUM* a, int p[], int max) {
  if (!BN_is_odd(a)) return 0;  // zero, or no constant term
  int k = 0;
  for (int i = a->used - 1; i >= 0; --i) {
    const BN_WORD w = a->words[i];
    if (w == 0) continue;
    for (int j = kW - 1; j >= 0; --j) {
      if (((w >> j) & 1) == 0) continue;
      if (k < max) p[k] = kW * i + j;
      ++k;
    }
  }
  return k;
}

int BN_GF2m_arr2poly(const int p[], BIGNUM* a) {
  if (BN_zero(a) == 0) return 0;
  for (int i = 0;; ++i) {
    if (BN_set_bit(a, p[i]) == 0) return 0;
    if (p[i] == 0) return 1;
  }
}

bool bn_GF2m_one_pass(const int p[]) { return p[0] - p[1] >= kW; }

int BN_GF2m_mod_arr(BIGNUM* r, const BIGNUM* a, const int p[]) {
  if (p[0] == 0) return BN_zero(r);  // the polynomial 1
  if (r != a) {
    if (bn_wexpand(r, a->used) == nullptr) return 0;
    bn_copy_words(r->words, a->words, a->used);
    r->used = a->used;
  }
  r->negative = 0;
  BN_WORD* z = r->words;
  const int m = p[0];
  const int top = m / kW;  // the word that holds x^m
  const bool one_pass = bn_GF2m_one_pass(p);
  // The words above the top one, from the highest: each is cleared and its value added at
  // the offsets of the lower terms. With every lower term a word or more below x^m nothing
  // lands back in the word just cleared, so one visit a word does; otherwise a word is
  // visited again until it stays clear.
  for (int j = r->used - 1; j > top;) {
    const BN_WORD zz = z[j];
    z[j] = 0;
    for (int k = 1; p[k] != 0; ++k) fold_down(z, j, m - p[k], zz);
    fold_down(z, j, m, zz);
    if (one_pass || z[j] == 0) --j;
  }
  // The bits of the top word from x^m up, the same way, with the lower terms added upward.
  if (top < r->used) {
    const int d0 = m % kW;
    for (;;) {
      const BN_WORD zz = z[top] >> d0;
      if (!one_pass && zz == 0) break;
      z[top] = d0 != 0 ? z[top] & ((BN_WORD{1} << d0) - 1) : 0;
      z[0] ^= zz;
      for (int k = 1; p[k] != 0; ++k) {
        const int n = p[k] / kW;
        const int dk = p[k] % kW;
        z[n] ^= zz << dk;
        if (dk != 0 && n + 1 <= top) z[n + 1] ^= zz >> (kW - dk);
      }
      if (one_pass) break;
    }
  }
  bn_set_words_consttime(r, z, r->used);
  return 1;
}

int BN_GF2m_mod_mul_arr(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const int p[], BN_CTX* ctx) {
  if (a == b) return BN_GF2m_mod_sqr_arr(r, a, p, ctx);
  BnFrame frame(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  const int length = a->used + b->used + 4;
  if (s == nullptr || bn_wexpand(s, length) == nullptr) return 0;
  bn_zero_words(s->words, length);
  s->used = length;
  s->negative = 0;
  BN_WORD product[4];
  for (int j = 0; j < b->used; j += 2) {
    const BN_WORD y0 = b->words[j];
    const BN_WORD y1 = j + 1 < b->used ? b->words[j + 1] : 0;
    for (int i = 0; i < a->used; i += 2) {
      const BN_WORD x0 = a->words[i];
      const BN_WORD x1 = i + 1 < a->used ? a->words[i + 1] : 0;
      bn_GF2m_mul_2x2(product, x1, x0, y1, y0);
      for (int k = 0; k < 4; ++k) s->words[i + j + k] ^= product[k];
    }
  }
  bn_set_words_consttime(s, s->words, length);
  return BN_GF2m_mod_arr(r, s, p);
}

int BN_GF2m_mod_sqr_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* s = BN_CTX_get(ctx);
  if (s == nullptr || bn_wexpand(s, 2 * a->used) == nullptr) return 0;
  constexpr int kHalf = kW / 2;
  constexpr BN_WORD kLowHalf = (BN_WORD{1} << kHalf) - 1;
  for (int i = a->used - 1; i >= 0; --i) {
    const BN_WORD w = a->words[i];
    s->words[2 * i + 1] = static_cast<BN_WORD>(spread(static_cast<std::uint32_t>(w >> kHalf)));
    s->words[2 * i] = static_cast<BN_WORD>(spread(static_cast<std::uint32_t>(w & kLowHalf)));
  }
  bn_set_words_consttime(s, s->words, 2 * a->used);
  return BN_GF2m_mod_arr(r, s, p);
}

// ---------------------------------------------------------------------------------------
// The forms that take the polynomial as a number

Gf2mTerms::~Gf2mTerms() { CRYPTO_free(heap_); }

bool Gf2mTerms::set(const BIGNUM* p, int function) {
  const int count = BN_GF2m_poly2arr(p, local_, kLocal);
  if (count == 0) {
    KV_BN_ERR(function, BN_R_INVALID_LENGTH);
    return false;
  }
  if (count <= kLocal) return true;
  heap_ = static_cast<int*>(KV_ALLOC(count * static_cast<int>(sizeof(int))));
  if (heap_ == nullptr) {
    KV_BN_ERR(function, ERR_R_MALLOC_FAILURE);
    return false;
  }
  (void)BN_GF2m_poly2arr(p, heap_, count);
  terms_ = heap_;
  return true;
}

int BN_GF2m_mod(BIGNUM* r, const BIGNUM* a, const BIGNUM* p) {
  Gf2mTerms terms;
  return terms.set(p, BN_F_BN_GF2M_MOD) ? BN_GF2m_mod_arr(r, a, terms.get()) : 0;
}

int BN_GF2m_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* p, BN_CTX* ctx) {
  Gf2mTerms terms;
  return terms.set(p, BN_F_BN_GF2M_MOD_MUL) ? BN_GF2m_mod_mul_arr(r, a, b, terms.get(), ctx) : 0;
}

int BN_GF2m_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  Gf2mTerms terms;
  return terms.set(p, BN_F_BN_GF2M_MOD_SQR) ? BN_GF2m_mod_sqr_arr(r, a, terms.get(), ctx) : 0;
}
