// The Kronecker symbol (a | b), by the binary algorithm (H. Cohen, A Course in
// Computational Algebraic Number Theory, algorithm 1.4.10).
#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"

namespace {

// (2 | x) for odd x, by x mod 8; the entries for even x are never read.
constexpr int kTwoOver[8] = {0, 1, 0, -1, 0, -1, 0, 1};

// The lowest bits of |a|, for the mod 8 and mod 4 tests.
int low_bits(const BIGNUM* a) { return a->used == 0 ? 0 : static_cast<int>(a->words[0] & 7); }

// Removes the factors of 2 from a and returns their count; a is not zero.
[[nodiscard]] int remove_twos(BIGNUM* a, int* count) {
  int v = 0;
  while (BN_is_bit_set(a, v) == 0) ++v;
  *count = v;
  return BN_rshift(a, a, v);
}

}  // namespace

int BN_kronecker(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  constexpr int kFailed = -2;
  BnFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  if (B == nullptr || BN_copy(A, a) == nullptr || BN_copy(B, b) == nullptr) return kFailed;

  if (BN_is_zero(B)) return BN_abs_is_word(A, 1) ? 1 : 0;
  if (!BN_is_odd(A) && !BN_is_odd(B)) return 0;

  int v = 0;
  if (remove_twos(B, &v) == 0) return kFailed;
  // |A| mod 8 serves for A mod 8: the table does not change under x -> -x.
  int k = (v & 1) != 0 ? kTwoOver[low_bits(A)] : 1;
  if (B->negative != 0) {
    B->negative = 0;
    if (A->negative != 0) k = -k;
  }

  // B is odd and positive from here on.
  while (!BN_is_zero(A)) {
    if (remove_twos(A, &v) == 0) return kFailed;
    if ((v & 1) != 0) k *= kTwoOver[low_bits(B)];
    // Reciprocity: the sign flips when A and B are both 3 mod 4; for a negative A its value
    // mod 4 is that of the complement of |A|'s low bits.
    const int a_low = A->negative != 0 ? ~low_bits(A) : low_bits(A);
    if ((a_low & low_bits(B) & 2) != 0) k = -k;
    if (BN_mod_nonneg(B, B, A, ctx) == 0) return kFailed;
    BIGNUM* previous = A;
    A = B;
    B = previous;
    B->negative = 0;
  }
  return BN_is_one(B) ? k : 0;
}
