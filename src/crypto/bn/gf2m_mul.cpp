// Carry-less products of words, the kernels of multiplication in GF(2^m).
#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"

// (r1, r0) = a b over GF(2): a shifted by i is added where bit i of b is set, chosen by a
// mask. (A table of a's products by 3-bit values, read by b's bits, would be faster, but it
// indexes memory by the values.)
// Side channels: none; a fixed sequence of shifts, masks and exclusive ors.
void bn_GF2m_mul_1x1(BN_WORD* r1, BN_WORD* r0, BN_WORD a, BN_WORD b) {
  constexpr int kW = BN_WORD_BITS;
  BN_WORD low = a & (BN_WORD{0} - (b & 1));
  BN_WORD high = 0;
  for (int i = 1; i < kW; ++i) {
    const BN_WORD mask = BN_WORD{0} - ((b >> i) & 1);
    low ^= (a << i) & mask;
    high ^= (a >> (kW - i)) & mask;
  }
  *r1 = high;
  *r0 = low;
}

// r[0..3] = (a1 a0)(b1 b0) with three one-word products: a1 b1, a0 b0 and
// (a0 + a1)(b0 + b1), whose sum with the other two is the middle term.
// Side channels: none, as bn_GF2m_mul_1x1.
void bn_GF2m_mul_2x2(BN_WORD* r, BN_WORD a1, BN_WORD a0, BN_WORD b1, BN_WORD b0) {
  BN_WORD m1 = 0;
  BN_WORD m0 = 0;
  bn_GF2m_mul_1x1(r + 3, r + 2, a1, b1);
  bn_GF2m_mul_1x1(r + 1, r, a0, b0);
  bn_GF2m_mul_1x1(&m1, &m0, a0 ^ a1, b0 ^ b1);
  r[2] ^= m1 ^ r[1] ^ r[3];
  r[1] = r[3] ^ r[2] ^ r[0] ^ m1 ^ m0;
}
