// The greatest common divisor, by the binary method: only subtractions and halvings.
#include "crypto/bn/internal.h"

int BN_gcd(BIGNUM* r, const BIGNUM* in_a, const BIGNUM* in_b, BN_CTX* ctx) {
  BnFrame frame(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  if (b == nullptr || BN_copy(a, in_a) == nullptr || BN_copy(b, in_b) == nullptr) return 0;
  a->negative = 0;
  b->negative = 0;
  if (BN_cmp(a, b) < 0) {
    BIGNUM* t = a;
    a = b;
    b = t;
  }
  // gcd(a, b) with a >= b: an odd difference of odds is even, so each step halves.
  int shifts = 0;
  while (!BN_is_zero(b)) {
    const bool a_odd = BN_is_odd(a);
    const bool b_odd = BN_is_odd(b);
    if (a_odd && b_odd) {
      if (BN_sub(a, a, b) == 0 || BN_rshift1(a, a) == 0) return 0;
    } else if (a_odd) {
      if (BN_rshift1(b, b) == 0) return 0;
    } else if (b_odd) {
      if (BN_rshift1(a, a) == 0) return 0;
    } else {
      if (BN_rshift1(a, a) == 0 || BN_rshift1(b, b) == 0) return 0;
      ++shifts;
      continue;
    }
    if (BN_cmp(a, b) < 0) {
      BIGNUM* t = a;
      a = b;
      b = t;
    }
  }
  if (shifts != 0 && BN_lshift(a, a, shifts) == 0) return 0;
  return BN_copy(r, a) != nullptr ? 1 : 0;
}
