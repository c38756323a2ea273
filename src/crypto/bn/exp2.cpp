// a1^p1 a2^p2 mod m with one chain of squarings for both exponents, as a signature check
// needs: each exponent keeps its own sliding window and table of odd powers.
#include "crypto/bn/internal.h"

namespace {

struct Operand {
  const BIGNUM* p;
  int window;
  BIGNUM* table[32];
  int value = 0;  // of the open window, 0 when none is open
  int end = 0;    // the bit where the open window ends

  // Opens a window at bit b, ending at the lowest set bit among b - window + 1 .. b.
  void open(int b) {
    end = b - window + 1;
    if (end < 0) end = 0;
    while (BN_is_bit_set(p, end) == 0) ++end;
    value = 1;
    for (int i = b - 1; i >= end; --i) value = (value << 1) | BN_is_bit_set(p, i);
  }
};

// The table of odd powers of a (reduced into [0, m)) in Montgomery form. `d` is scratch.
[[nodiscard]] bool build_table(Operand& o, const BIGNUM* a, const BIGNUM* m, BIGNUM* d,
                               const BN_MONT_CONTEXT* mont, BN_CTX* ctx) {
  o.table[0] = BN_CTX_get(ctx);
  if (o.table[0] == nullptr) return false;
  const BIGNUM* base = a;
  if (a->negative != 0 || BN_ucmp(a, m) >= 0) {
    if (BN_mod_nonneg(o.table[0], a, m, ctx) == 0) return false;
    base = o.table[0];
  }
  if (BN_to_montgomery(o.table[0], base, mont, ctx) == 0) return false;
  if (o.window <= 1) return true;
  if (BN_mod_mul_montgomery(d, o.table[0], o.table[0], mont, ctx) == 0) return false;
  for (int i = 1; i < 1 << (o.window - 1); ++i) {
    o.table[i] = BN_CTX_get(ctx);
    if (o.table[i] == nullptr || BN_mod_mul_montgomery(o.table[i], o.table[i - 1], d, mont, ctx) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int BN_mod_exp2_mont(BIGNUM* r, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2, const BIGNUM* p2,
                     const BIGNUM* m, BN_CTX* ctx, BN_MONT_CONTEXT* in_mont) {
  if (m->used == 0 || (m->words[0] & 1) == 0) {
    KV_BN_ERR(BN_F_BN_MOD_EXP2_MONT, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  const int bits1 = BN_num_bits(p1);
  const int bits2 = BN_num_bits(p2);
  if (bits1 == 0 && bits2 == 0) return BN_one(r);
  const int bits = bits1 > bits2 ? bits1 : bits2;

  BnFrame frame(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* acc = BN_CTX_get(ctx);
  if (acc == nullptr) return 0;
  MontHolder holder;
  BN_MONT_CONTEXT* mont = holder.get(in_mont, m, ctx, BN_F_BN_MOD_EXP2_MONT);
  if (mont == nullptr) return 0;

  Operand ops[2] = {{p1, bn_window_bits(bits1), {}}, {p2, bn_window_bits(bits2), {}}};
  const BIGNUM* bases[2] = {a1, a2};
  for (int k = 0; k < 2; ++k) {
    if (!build_table(ops[k], bases[k], m, d, mont, ctx)) return 0;
    // A zero base makes the product zero, unless its exponent is zero too (0^0 = 1).
    if (BN_is_zero(ops[k].table[0]) && !BN_is_zero(ops[k].p)) return BN_zero(r);
  }

  if (BN_to_montgomery(acc, BN_value_one(), mont, ctx) == 0) return 0;
  bool nothing_yet = true;
  for (int b = bits - 1; b >= 0; --b) {
    if (!nothing_yet && BN_mod_mul_montgomery(acc, acc, acc, mont, ctx) == 0) return 0;
    for (Operand& o : ops) {
      if (o.value == 0 && BN_is_bit_set(o.p, b) != 0) o.open(b);
    }
    for (Operand& o : ops) {
      if (o.value != 0 && o.end == b) {
        if (BN_mod_mul_montgomery(acc, acc, o.table[o.value >> 1], mont, ctx) == 0) return 0;
        o.value = 0;
        nothing_yet = false;
      }
    }
  }
  return BN_from_montgomery(r, acc, mont, ctx);
}
