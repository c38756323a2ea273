// The word-array primitives under all of the arithmetic. Each forms the double-word sum or
// product of two words and keeps the low word and the carry; the loops take four words a
// turn, which is where the time of every big operation goes.
#include "crypto/bn/internal.h"

namespace {

inline BN_WORD low(BN_DWORD x) { return static_cast<BN_WORD>(x); }
inline BN_WORD high(BN_DWORD x) { return static_cast<BN_WORD>(x >> BN_WORD_BITS); }

// r + a w + c cannot overflow the double word: (2^w - 1)^2 + 2 (2^w - 1) = 2^2w - 1.
inline void mul_add(BN_WORD& r, BN_WORD a, BN_WORD w, BN_WORD& c) {
  BN_DWORD t = static_cast<BN_DWORD>(a) * w + r + c;
  r = low(t);
  c = high(t);
}

// The largest value here is (2^w - 1)^2 + (2^w - 1) = 2^2w - 2^w, so the double word holds it. The
// old r is overwritten, not added in as mul_add does.
inline void mul(BN_WORD& r, BN_WORD a, BN_WORD w, BN_WORD& c) {
  BN_DWORD t = static_cast<BN_DWORD>(a) * w + c;
  r = low(t);
  c = high(t);
}

// The carry stays 0 or 1: two full words plus a carry of 1 make 2^(w+1) - 1, whose high half is 1.
inline void add(BN_WORD& r, BN_WORD a, BN_WORD b, BN_WORD& c) {
  BN_DWORD t = static_cast<BN_DWORD>(a) + b + c;
  r = low(t);
  c = high(t);
}

// A borrow makes the high half all ones; its lowest bit is the borrow.
inline void sub(BN_WORD& r, BN_WORD a, BN_WORD b, BN_WORD& c) {
  BN_DWORD t = static_cast<BN_DWORD>(a) - b - c;
  r = low(t);
  // Taking 1 from 0 leaves a high half of all ones; without the mask the next word would lose 2^w
  // - 1 instead of 1.
  c = high(t) & 1;
}

inline void sqr(BN_WORD* r, BN_WORD a) {
  BN_DWORD t = static_cast<BN_DWORD>(a) * a;
  r[0] = low(t);
  r[1] = high(t);
}

}  // namespace

// The returned word is the carry out of r[n-1] and has the weight of r[n]; it is not stored, so
// the caller must add it there.
BN_WORD bn_mul_add_words(BN_WORD* r, const BN_WORD* a, int n, BN_WORD w) {
  BN_WORD c = 0;
  for (; n >= 4; n -= 4, a += 4, r += 4) {
    mul_add(r[0], a[0], w, c);
    mul_add(r[1], a[1], w, c);
    mul_add(r[2], a[2], w, c);
    mul_add(r[3], a[3], w, c);
  }
  for (; n > 0; --n, ++a, ++r) mul_add(r[0], a[0], w, c);
  return c;
}

BN_WORD bn_mul_words(BN_WORD* r, const BN_WORD* a, int n, BN_WORD w) {
  BN_WORD c = 0;
  for (; n >= 4; n -= 4, a += 4, r += 4) {
    mul(r[0], a[0], w, c);
    mul(r[1], a[1], w, c);
    mul(r[2], a[2], w, c);
    mul(r[3], a[3], w, c);
  }
  for (; n > 0; --n, ++a, ++r) mul(r[0], a[0], w, c);
  return c;
}

// Writes 2n words, the squares alone: the cross products a[i] a[j] are left to the caller. r must
// not overlap a, because r advances twice as fast and would overwrite words of a not yet read.
void bn_sqr_words(BN_WORD* r, const BN_WORD* a, int n) {
  for (; n >= 4; n -= 4, a += 4, r += 8) {
    sqr(r, a[0]);
    sqr(r + 2, a[1]);
    sqr(r + 4, a[2]);
    sqr(r + 6, a[3]);
  }
  for (; n > 0; --n, ++a, r += 2) sqr(r, a[0]);
}

// r may be the same array as a or b, since both words at an index are read before that index is
// written.
BN_WORD bn_add_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n) {
  BN_WORD c = 0;
  for (; n >= 4; n -= 4, a += 4, b += 4, r += 4) {
    add(r[0], a[0], b[0], c);
    add(r[1], a[1], b[1], c);
    add(r[2], a[2], b[2], c);
    add(r[3], a[3], b[3], c);
  }
  for (; n > 0; --n, ++a, ++b, ++r) add(r[0], a[0], b[0], c);
  return c;
}

// Returns 1 when a < b as n-word numbers, and r then holds the difference plus 2^(wn).
BN_WORD bn_sub_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n) {
  BN_WORD c = 0;
  for (; n >= 4; n -= 4, a += 4, b += 4, r += 4) {
    sub(r[0], a[0], b[0], c);
    sub(r[1], a[1], b[1], c);
    sub(r[2], a[2], b[2], c);
    sub(r[3], a[3], b[3], c);
  }
  for (; n > 0; --n, ++a, ++b, ++r) sub(r[0], a[0], b[0], c);
  return c;
}

// The quotient fits one word only when h < d; otherwise its upper part is cut off. With h = 1, l =
// 0, d = 2 the result is 2^(w-1).
BN_WORD bn_div_words(BN_WORD h, BN_WORD l, BN_WORD d) {
  if (d == 0) return BN_WORD_MAX;
  return low(((static_cast<BN_DWORD>(h) << BN_WORD_BITS) | l) / d);
}

int bn_cmp_words(const BN_WORD* a, const BN_WORD* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

void bn_copy_words(BN_WORD* r, const BN_WORD* a, int n) {
  for (; n >= 4; n -= 4, a += 4, r += 4) {
    // Loading four words before storing any keeps a turn correct when the ranges overlap. r may
    // equal a or lie below it, but not start inside a's range above a: with r = a + 1 the first
    // turn overwrites a[4] before the second reads it.
    BN_WORD a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    r[0] = a0;
    r[1] = a1;
    r[2] = a2;
    r[3] = a3;
  }
  for (; n > 0; --n) *r++ = *a++;
}

// Words beyond the shorter length decide only if nonzero, so {5, 0} and {5} compare equal.
int bn_cmp_part_words(const BN_WORD* x, int nx, const BN_WORD* y, int ny) {
  for (int i = nx - 1; i >= ny; --i) {
    if (x[i] != 0) return 1;
  }
  for (int i = ny - 1; i >= nx; --i) {
    if (y[i] != 0) return -1;
  }
  int common = nx < ny ? nx : ny;
  return common > 0 ? bn_cmp_words(x, y, common) : 0;
}

BN_WORD bn_sub_part_words(BN_WORD* r, const BN_WORD* x, int nx, const BN_WORD* y, int ny, int n) {
  int common = nx < ny ? nx : ny;
  BN_WORD c = bn_sub_words(r, x, y, common);
  for (int i = common; i < n; ++i) {
    // The borrow from the common words runs on through the longer operand, with the missing words
    // of the shorter read as zero.
    BN_WORD xi = i < nx ? x[i] : 0;
    BN_WORD yi = i < ny ? y[i] : 0;
    sub(r[i], xi, yi, c);
  }
  return c;
}

void bn_add_carry(BN_WORD* r, int n, BN_WORD c) {
  for (int i = 0; c != 0 && i < n; ++i) {
    BN_WORD before = r[i];
    r[i] = before + c;
    // The sum wrapped exactly when it is smaller than the old word: all ones plus 1 gives 0. After
    // the first word c is at most 1, and a carry out of r[n-1] is dropped.
    c = r[i] < before ? 1 : 0;
  }
}
