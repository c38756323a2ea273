// Carry-less products of words, the kernels of multiplication in GF(2^m).
#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"

// (r1, r0) = a b over GF(2). The products of a (its top two bits masked off) by every
// 3-bit value form a table that b reads three bits at a time; the two masked bits of a
// then add b shifted by w - 2 and w - 1, chosen by masks.
// Side channels: the table has eight words and is aligned to 64 bytes, so every read by
// b's bits falls in one cache line; nothing branches on a or b.
void bn_GF2m_mul_1x1(BN_WORD* r1, BN_WORD* r0, BN_WORD a, BN_WORD b) {
  constexpr int kW = BN_WORD_BITS;
  const BN_WORD a1 = a & (BN_WORD_MAX >> 2);
  const BN_WORD a2 = a1 << 1;
  const BN_WORD a4 = a1 << 2;
  alignas(64) const BN_WORD table[8] = {0, a1, a2, a1 ^ a2, a4, a1 ^ a4, a2 ^ a4, a1 ^ a2 ^ a4};
  BN_WORD low = table[b & 7];
  BN_WORD high = 0;
  for (int i = 3; i < kW; i += 3) {
    const BN_WORD s = table[(b >> i) & 7];
    low ^= s << i;
    high ^= s >> (kW - i);
  }
  BN_WORD mask = BN_WORD{0} - ((a >> (kW - 2)) & 1);
  low ^= (b << (kW - 2)) & mask;
  high ^= (b >> 2) & mask;
  mask = BN_WORD{0} - (a >> (kW - 1));
  low ^= (b << (kW - 1)) & mask;
  high ^= (b >> 1) & mask;
  *r1 = high;
  *r0 = low;
}

// r[0..3] = (a1 a0)(b1 b0) with three one-word products: a1 b1, a0 b0 and
// (a0 + a1)(b0 + b1), whose sum with the other two is the middle term.
// Side channels: as bn_GF2m_mul_1x1.
void bn_GF2m_mul_2x2(BN_WORD* r, BN_WORD a1, BN_WORD a0, BN_WORD b1, BN_WORD b0) {
  BN_WORD m1 = 0;
  BN_WORD m0 = 0;
  bn_GF2m_mul_1x1(r + 3, r + 2, a1, b1);
  bn_GF2m_mul_1x1(r + 1, r, a0, b0);
  bn_GF2m_mul_1x1(&m1, &m0, a0 ^ a1, b0 ^ b1);
  r[2] ^= m1 ^ r[1] ^ r[3];
  r[1] = r[3] ^ r[2] ^ r[0] ^ m1 ^ m0;
}
