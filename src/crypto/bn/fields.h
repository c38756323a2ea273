// The number theory under the elliptic curves: the Kronecker symbol, square roots modulo a
// prime, fast reduction modulo the five NIST primes, and arithmetic in the binary fields
// GF(2^m), where a BIGNUM holds a polynomial over GF(2) (bit i is the coefficient of x^i,
// the sign is ignored).
//
// A reduction polynomial comes in two forms: a BIGNUM, or the array of the exponents of its
// non-zero terms in decreasing order, ending with the constant term 0, which must be
// present: {163, 7, 6, 3, 0} is x^163 + x^7 + x^6 + x^3 + 1. The routines ending in _arr
// take the array; the others convert the BIGNUM and fail with "invalid length" when it has
// no constant term or is zero.
//
// Functions return 1 (or a pointer) on success and 0 (or null) on failure with one error on
// the queue; a result may be the same record as an operand.
#pragma once

#include "crypto/bn/bn.h"

// ---------------------------------------------------------------------------------------
// Quadratic residues modulo a prime

// The Kronecker symbol (a | b): -1, 0 or 1, and -2 on failure.
// Side channels: branches on the values (both are public wherever it is called).
[[nodiscard]] int BN_kronecker(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);

// r with r^2 = a (mod p), p prime, into r or a new number when r is null; null with "not a
// square" or "p is not prime" (found on the way, not tested for).
// Side channels: variable time in a and p (decompressing a public point).
[[nodiscard]] BIGNUM* BN_mod_sqrt(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx);

// ---------------------------------------------------------------------------------------
// The NIST primes, shared and read-only:
//   P-192 = 2^192 - 2^64 - 1                         P-224 = 2^224 - 2^96 + 1
//   P-256 = 2^256 - 2^224 + 2^192 + 2^96 - 1         P-521 = 2^521 - 1
//   P-384 = 2^384 - 2^128 - 2^96 + 2^32 - 1

const BIGNUM* BN_get0_nist_prime_192();
const BIGNUM* BN_get0_nist_prime_224();
const BIGNUM* BN_get0_nist_prime_256();
const BIGNUM* BN_get0_nist_prime_384();
const BIGNUM* BN_get0_nist_prime_521();

// r = a mod the prime, in [0, p). field is not consulted (the signature matches the curve
// code's table of field reductions). Inputs up to the square's length (twice the prime's
// bits; for P-521 the words that hold 1042 bits, 1088) fold by the prime's word sums;
// negative or longer ones take the general division.
// Side channels: the fast path is branch-free in a's value; it leaks a's word count and
// sign, and the result's count of significant words.
using BN_NIST_MOD_FN = int (*)(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX* ctx);
[[nodiscard]] int BN_nist_mod_192(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX* ctx);
[[nodiscard]] int BN_nist_mod_224(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX* ctx);
[[nodiscard]] int BN_nist_mod_256(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX* ctx);
[[nodiscard]] int BN_nist_mod_384(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX* ctx);
[[nodiscard]] int BN_nist_mod_521(BIGNUM* r, const BIGNUM* a, const BIGNUM* field, BN_CTX* ctx);

// ---------------------------------------------------------------------------------------
// Binary fields GF(2^m)
//
// Side channels: addition, reduction, multiplication and squaring are branch-free in the
// values and index no memory by them when the polynomial's second-highest term lies at
// least one word below its degree (every named curve's polynomial is such); they leak the
// operands' word counts and the result's. Inversion, division, square root by
// exponentiation and the quadratic solver branch on the values.

// r = a + b (the exclusive or); never fails but for lack of memory.
[[nodiscard]] int BN_GF2m_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
[[nodiscard]] inline int BN_GF2m_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  return BN_GF2m_add(r, a, b);
}
inline int BN_GF2m_cmp(const BIGNUM* a, const BIGNUM* b) { return BN_ucmp(a, b); }

// The exponents of p's terms, highest first, into p[0 .. max): returns the count of terms k
// (the last exponent 0), only the first max of which are stored; 0 when a is zero or has no
// constant term.
int BN_GF2m_poly2arr(const BIGNUM* a, int p[], int max);
// The polynomial of an exponent array.
[[nodiscard]] int BN_GF2m_arr2poly(const int p[], BIGNUM* a);

// r = a mod p.
[[nodiscard]] int BN_GF2m_mod(BIGNUM* r, const BIGNUM* a, const BIGNUM* p);
[[nodiscard]] int BN_GF2m_mod_arr(BIGNUM* r, const BIGNUM* a, const int p[]);
// r = a b mod p (a square when a and b are the same record).
[[nodiscard]] int BN_GF2m_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* p, BN_CTX* ctx);
[[nodiscard]] int BN_GF2m_mod_mul_arr(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const int p[],
                                      BN_CTX* ctx);
// r = a^2 mod p.
[[nodiscard]] int BN_GF2m_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx);
[[nodiscard]] int BN_GF2m_mod_sqr_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx);
// r = a^-1 mod p; "no inverse" when a and p have a common factor (a = 0, or p reducible).
[[nodiscard]] int BN_GF2m_mod_inv(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx);
[[nodiscard]] int BN_GF2m_mod_inv_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx);
// r = y / x mod p.
[[nodiscard]] int BN_GF2m_mod_div(BIGNUM* r, const BIGNUM* y, const BIGNUM* x, const BIGNUM* p, BN_CTX* ctx);
[[nodiscard]] int BN_GF2m_mod_div_arr(BIGNUM* r, const BIGNUM* y, const BIGNUM* x, const int p[],
                                      BN_CTX* ctx);
// r = a^b mod p (b an integer; its sign is ignored).
[[nodiscard]] int BN_GF2m_mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* p, BN_CTX* ctx);
[[nodiscard]] int BN_GF2m_mod_exp_arr(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const int p[],
                                      BN_CTX* ctx);
// r with r^2 = a mod p: a^(2^(m-1)); "not a square" when that is no root (p reducible).
[[nodiscard]] int BN_GF2m_mod_sqrt(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx);
[[nodiscard]] int BN_GF2m_mod_sqrt_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx);
// r with r^2 + r = a mod p; "no solution" when there is none (for odd m: a of trace 1).
// For even m it draws random elements, so the pool must be seeded.
[[nodiscard]] int BN_GF2m_mod_solve_quad(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx);
[[nodiscard]] int BN_GF2m_mod_solve_quad_arr(BIGNUM* r, const BIGNUM* a, const int p[], BN_CTX* ctx);

// Carry-less products of words, least significant word first: r[0..1] = a b, and
// r[0..3] = (a1 a0)(b1 b0).
void bn_GF2m_mul_1x1(BN_WORD* r1, BN_WORD* r0, BN_WORD a, BN_WORD b);
void bn_GF2m_mul_2x2(BN_WORD* r, BN_WORD a1, BN_WORD a0, BN_WORD b1, BN_WORD b0);
