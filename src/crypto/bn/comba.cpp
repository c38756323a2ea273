// Comba products and squares of 4- and 8-word arrays: the product is summed column by
// column into a three-word accumulator (a double word and an overflow word) and one result
// word leaves per column, so no partial product is ever stored and reloaded.
#include "crypto/bn/internal.h"

namespace {

template <int N>
inline void comba_mul(BN_WORD* r, const BN_WORD* a, const BN_WORD* b) {
  BnColumn acc;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * N - 1; ++k) {
    const int first = k < N ? 0 : k - N + 1;
    const int last = k < N ? k : N - 1;
#pragma GCC unroll 8
    for (int i = first; i <= last; ++i) acc.add(static_cast<BN_DWORD>(a[i]) * b[k - i]);
    r[k] = acc.next();
  }
  r[2 * N - 1] = acc.next();
}

// Each cross product a[i] a[j] (i < j) appears twice in a column; the square a[k/2]^2
// once in the even columns.
template <int N>
inline void comba_sqr(BN_WORD* r, const BN_WORD* a) {
  BnColumn acc;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * N - 1; ++k) {
    const int first = k < N ? 0 : k - N + 1;
#pragma GCC unroll 8
    for (int i = first; 2 * i < k; ++i) {
      BN_DWORD t = static_cast<BN_DWORD>(a[i]) * a[k - i];
      acc.add(t);
      acc.add(t);
    }
    if (k % 2 == 0) acc.add(static_cast<BN_DWORD>(a[k / 2]) * a[k / 2]);
    r[k] = acc.next();
  }
  r[2 * N - 1] = acc.next();
}

}  // namespace

void bn_mul_comba8(BN_WORD* r, const BN_WORD* a, const BN_WORD* b) { comba_mul<8>(r, a, b); }
void bn_mul_comba4(BN_WORD* r, const BN_WORD* a, const BN_WORD* b) { comba_mul<4>(r, a, b); }
void bn_sqr_comba8(BN_WORD* r, const BN_WORD* a) { comba_sqr<8>(r, a); }
void bn_sqr_comba4(BN_WORD* r, const BN_WORD* a) { comba_sqr<4>(r, a); }
