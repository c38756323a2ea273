// Placeholders for the field routines still being written: each fails with one error.
#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"

namespace {
// Returning the 0 that means failure lets a caller queue its error and fail in one return
// statement. The operands are never touched, so a result number keeps whatever it held before the
// call.
int pending(int function) {
  KV_BN_ERR(function, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return 0;
}
}  // namespace

// Reports under the reduction's code, as does the array-to-polynomial conversion below.
// BN_GF2m_sub is an inline call to this function, so it fails the same way.
int BN_GF2m_add(BIGNUM*, const BIGNUM*, const BIGNUM*) { return pending(BN_F_BN_GF2M_MOD); }
// Queues nothing, because 0 already tells the caller that there is no usable polynomial;
// Gf2mTerms::set answers it with its own invalid length error. The array is left unwritten.
int BN_GF2m_poly2arr(const BIGNUM*, int[], int) { return 0; }
int BN_GF2m_arr2poly(const int[], BIGNUM*) { return pending(BN_F_BN_GF2M_MOD); }
int BN_GF2m_mod(BIGNUM*, const BIGNUM*, const BIGNUM*) { return pending(BN_F_BN_GF2M_MOD); }
int BN_GF2m_mod_arr(BIGNUM*, const BIGNUM*, const int[]) { return pending(BN_F_BN_GF2M_MOD); }
int BN_GF2m_mod_mul(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_MUL);
}
int BN_GF2m_mod_mul_arr(BIGNUM*, const BIGNUM*, const BIGNUM*, const int[], BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_MUL);
}
int BN_GF2m_mod_sqr(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) { return pending(BN_F_BN_GF2M_MOD_SQR); }
int BN_GF2m_mod_sqr_arr(BIGNUM*, const BIGNUM*, const int[], BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_SQR);
}
int BN_GF2m_mod_inv(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) { return pending(BN_F_BN_GF2M_MOD_INV); }
int BN_GF2m_mod_inv_arr(BIGNUM*, const BIGNUM*, const int[], BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_INV);
}
// Division reports under the inversion's code, in both forms.
int BN_GF2m_mod_div(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_INV);
}
int BN_GF2m_mod_div_arr(BIGNUM*, const BIGNUM*, const BIGNUM*, const int[], BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_INV);
}
int BN_GF2m_mod_exp(BIGNUM*, const BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_EXP);
}
int BN_GF2m_mod_exp_arr(BIGNUM*, const BIGNUM*, const BIGNUM*, const int[], BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_EXP);
}
int BN_GF2m_mod_sqrt(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_SQRT);
}
int BN_GF2m_mod_sqrt_arr(BIGNUM*, const BIGNUM*, const int[], BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_SQRT);
}
int BN_GF2m_mod_solve_quad(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_SOLVE_QUAD);
}
// Unlike the other pairs, the two forms of the quadratic solver report under different codes.
int BN_GF2m_mod_solve_quad_arr(BIGNUM*, const BIGNUM*, const int[], BN_CTX*) {
  return pending(BN_F_BN_GF2M_MOD_SOLVE_QUAD_ARR);
}
// A void kernel cannot signal failure, so the outputs are at least set to a definite value.
void bn_GF2m_mul_1x1(BN_WORD* r1, BN_WORD* r0, BN_WORD, BN_WORD) { *r1 = *r0 = 0; }
void bn_GF2m_mul_2x2(BN_WORD* r, BN_WORD, BN_WORD, BN_WORD, BN_WORD) { r[0] = r[1] = r[2] = r[3] = 0; }
