// Big numbers: the signed arbitrary-precision integers under every public-key operation,
// their conversions, the scratch pool, the arithmetic, Montgomery multiplication, the
// modular exponentiations and blinding. This header is what other modules may call.
//
// Functions return 1 (or a pointer, or a count) on success and 0 (or null) on failure,
// with one error on the queue naming the function that failed; a destination is then left
// undefined. Unless a function says otherwise, a result may be the same record as any of
// its operands.
#pragma once

#include <cstddef>

#include "crypto/bn/word.h"

// ---------------------------------------------------------------------------------------
// The number

constexpr int BN_FLAG_HEAP_RECORD = 0x01;    // made by BN_new: freeing releases the record
constexpr int BN_FLAG_STATIC_WORDS = 0x02;   // the words are not owned: never freed or grown
constexpr int BN_FLAG_CONSTANT_TIME = 0x04;  // a secret: division, inverse and exponentiation
                                             // take their branch-free forms
constexpr int BN_FLAG_FREED = 0x8000;        // a caller-owned record after BN_free

// Requests for this many words or more fail with "bignum too long": 2^24 words of 32 bits
// (2^29 bits) at either width.
constexpr int BN_MAX_WORDS = 0x1000000 / BN_WORD_PER_32;

// The value is (-1)^negative * sum(words[i] * 2^(BN_WORD_BITS i)) for i < used. When used > 0 the
// word at used - 1 is not zero; words from used to allocated have no meaning.
struct BIGNUM {
  BN_WORD* words;
  int used;
  int allocated;
  int negative;
  int flags;
};

// The constant 1: shared and read-only.
const BIGNUM* BN_value_one();

// A record that shares a's words and sign and carries BN_FLAG_CONSTANT_TIME, so that a
// secret operand takes the branch-free paths without a copy. It must not be freed, grown
// or written.
inline BIGNUM BN_consttime_view(const BIGNUM* a) {
  return BIGNUM{a->words, a->used, a->allocated, a->negative,
                (a->flags & ~BN_FLAG_HEAP_RECORD) | BN_FLAG_STATIC_WORDS | BN_FLAG_CONSTANT_TIME};
}

[[nodiscard]] BIGNUM* BN_new();
void BN_init(BIGNUM* a);
void BN_free(BIGNUM* a);
// For every number that may hold key material: the words and the record are wiped first.
void BN_free_wiped(BIGNUM* a);
// Zeroes every allocated word; the value becomes 0 and the array is kept.
void BN_wipe(BIGNUM* a);
[[nodiscard]] BIGNUM* BN_copy(BIGNUM* dst, const BIGNUM* src);
[[nodiscard]] BIGNUM* BN_dup(const BIGNUM* src);
// Grows a to hold at least n words (exactly n when it grows); a or null.
[[nodiscard]] BIGNUM* bn_expand2(BIGNUM* a, int n);
[[nodiscard]] inline BIGNUM* bn_wexpand(BIGNUM* a, int n) { return n <= a->allocated ? a : bn_expand2(a, n); }
// Room for n bits.
[[nodiscard]] BIGNUM* bn_expand_bits(BIGNUM* a, int bits);

[[nodiscard]] int BN_set_word(BIGNUM* a, BN_WORD w);
// The lowest word of |a|, or BN_WORD_MAX when |a| does not fit in one word.
BN_WORD BN_get_word(const BIGNUM* a);
// These fail only for a number with no word yet, when none can be allocated.
inline int BN_zero(BIGNUM* a) { return BN_set_word(a, 0); }
inline int BN_one(BIGNUM* a) { return BN_set_word(a, 1); }
void BN_set_negative(BIGNUM* a, int negative);
inline int BN_is_negative(const BIGNUM* a) { return a->negative != 0; }

inline bool BN_is_zero(const BIGNUM* a) { return a->used == 0; }
inline bool BN_is_one(const BIGNUM* a) { return a->used == 1 && a->words[0] == 1 && a->negative == 0; }
// |a| == w.
inline bool BN_abs_is_word(const BIGNUM* a, BN_WORD w) {
  return (a->used == 1 && a->words[0] == w) || (w == 0 && a->used == 0);
}
inline bool BN_is_word(const BIGNUM* a, BN_WORD w) { return BN_abs_is_word(a, w) && a->negative == 0; }
inline bool BN_is_odd(const BIGNUM* a) { return a->used > 0 && (a->words[0] & 1) != 0; }
inline int BN_get_flags(const BIGNUM* a, int flags) { return a->flags & flags; }
inline void BN_set_flags(BIGNUM* a, int flags) { a->flags |= flags; }

// Drops zero words from the top; a zero that results gets the sign 0.
void bn_normalize(BIGNUM* a);

// ---------------------------------------------------------------------------------------
// Sizes, comparisons, bits and shifts

int BN_num_bits_word(BN_WORD w);
int BN_num_bits(const BIGNUM* a);
inline int BN_num_bytes(const BIGNUM* a) { return (BN_num_bits(a) + 7) / 8; }
// Magnitudes: the sign of the answer is what counts.
int BN_ucmp(const BIGNUM* a, const BIGNUM* b);
// Signed values, -1, 0 or 1; a null number counts as above every number.
int BN_cmp(const BIGNUM* a, const BIGNUM* b);

[[nodiscard]] int BN_set_bit(BIGNUM* a, int n);
int BN_is_bit_set(const BIGNUM* a, int n);
[[nodiscard]] int BN_lshift1(BIGNUM* r, const BIGNUM* a);
[[nodiscard]] int BN_rshift1(BIGNUM* r, const BIGNUM* a);
// Shifts by n >= 0 bits; a negative count fails.
[[nodiscard]] int BN_lshift(BIGNUM* r, const BIGNUM* a, int n);
[[nodiscard]] int BN_rshift(BIGNUM* r, const BIGNUM* a, int n);

// ---------------------------------------------------------------------------------------
// Bytes and text

// Big-endian unsigned bytes; into r, or a new number when r is null. Null on failure.
[[nodiscard]] BIGNUM* BN_bin2bn(const unsigned char* bytes, int length, BIGNUM* r);
// Writes BN_num_bytes(a) bytes, big-endian, and returns that count.
int BN_bn2bin(const BIGNUM* a, unsigned char* out);
// New texts, released with CRYPTO_free: decimal, and hexadecimal in upper case with two
// digits a byte. "0" for zero, "-" before a negative value.
[[nodiscard]] char* BN_bn2dec(const BIGNUM* a);
[[nodiscard]] char* BN_bn2hex(const BIGNUM* a);
// An optional "-", then the run of digits up to the first other character. Returns the
// characters taken (0 for no digits, a null text or a failure); with a null destination
// only counts them. Otherwise *r is reused, or set to a new number.
[[nodiscard]] int BN_hex2bn(BIGNUM** r, const char* text);
[[nodiscard]] int BN_dec2bn(BIGNUM** r, const char* text);

// ---------------------------------------------------------------------------------------
// The scratch pool: every routine that takes one brackets its temporaries with start and
// end. Once a get has failed, every later get of the frame returns null without another
// error, so a routine may ask for all its temporaries and test only the last.

struct BN_CTX;

[[nodiscard]] BN_CTX* BN_CTX_new();
void BN_CTX_free(BN_CTX* ctx);
void BN_CTX_start(BN_CTX* ctx);
[[nodiscard]] BIGNUM* BN_CTX_get(BN_CTX* ctx);
void BN_CTX_end(BN_CTX* ctx);

// Starts a frame for a scope and ends it on every way out.
class [[nodiscard]] BnFrame {
 public:
  explicit BnFrame(BN_CTX* ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~BnFrame() { BN_CTX_end(ctx_); }
  BnFrame(const BnFrame&) = delete;
  BnFrame& operator=(const BnFrame&) = delete;

 private:
  BN_CTX* ctx_;
};

// ---------------------------------------------------------------------------------------
// Random numbers

// bits random bits; top -1: no rule, 0: bit bits-1 set, 1: the two highest bits set;
// bottom != 0: odd. The strong form fails when the pool is not seeded.
[[nodiscard]] int BN_rand(BIGNUM* r, int bits, int top, int bottom);
[[nodiscard]] int BN_pseudo_rand(BIGNUM* r, int bits, int top, int bottom);
// Uniform in [0, range).
[[nodiscard]] int BN_rand_range(BIGNUM* r, const BIGNUM* range);
[[nodiscard]] int BN_pseudo_rand_range(BIGNUM* r, const BIGNUM* range);

// ---------------------------------------------------------------------------------------
// Word arrays, least significant word first, with an explicit count. No allocation, no
// errors; the result may be the same array as an operand.

BN_WORD bn_add_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n);
BN_WORD bn_sub_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n);
BN_WORD bn_mul_words(BN_WORD* r, const BN_WORD* a, int n, BN_WORD w);
BN_WORD bn_mul_add_words(BN_WORD* r, const BN_WORD* a, int n, BN_WORD w);
// r[2i], r[2i + 1] = a[i]^2; r must not overlap a.
void bn_sqr_words(BN_WORD* r, const BN_WORD* a, int n);
// The quotient of the double word (h, l) by d, for h < d.
BN_WORD bn_div_words(BN_WORD h, BN_WORD l, BN_WORD d);
// Products and squares of 8- and 4-word arrays into 16 and 8 words; r must not overlap.
void bn_mul_comba8(BN_WORD* r, const BN_WORD* a, const BN_WORD* b);
void bn_mul_comba4(BN_WORD* r, const BN_WORD* a, const BN_WORD* b);
void bn_sqr_comba8(BN_WORD* r, const BN_WORD* a);
void bn_sqr_comba4(BN_WORD* r, const BN_WORD* a);
// n >= 1; -1, 0 or 1.
int bn_cmp_words(const BN_WORD* a, const BN_WORD* b, int n);

// ---------------------------------------------------------------------------------------
// Arithmetic

[[nodiscard]] int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
// |a| - |b| for |a| >= |b|.
[[nodiscard]] int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
[[nodiscard]] int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
[[nodiscard]] int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
[[nodiscard]] int BN_add_word(BIGNUM* a, BN_WORD w);
[[nodiscard]] int BN_sub_word(BIGNUM* a, BN_WORD w);
[[nodiscard]] int BN_mul_word(BIGNUM* a, BN_WORD w);
// Divides |a| in place, keeping the sign; returns the remainder, BN_WORD_MAX for w = 0.
[[nodiscard]] BN_WORD BN_div_word(BIGNUM* a, BN_WORD w);
// |a| mod w; BN_WORD_MAX for w = 0.
[[nodiscard]] BN_WORD BN_mod_word(const BIGNUM* a, BN_WORD w);
[[nodiscard]] int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
[[nodiscard]] int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);

// q = a / d truncated toward zero, rem = a - q d (with the sign of a); either may be null.
[[nodiscard]] int BN_div(BIGNUM* q, BIGNUM* rem, const BIGNUM* a, const BIGNUM* d, BN_CTX* ctx);
[[nodiscard]] inline int BN_mod(BIGNUM* rem, const BIGNUM* a, const BIGNUM* d, BN_CTX* ctx) {
  return BN_div(nullptr, rem, a, d, ctx);
}
// The remainder in [0, |m|).
[[nodiscard]] int BN_mod_nonneg(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx);
[[nodiscard]] int BN_mod_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx);
[[nodiscard]] int BN_mod_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx);
[[nodiscard]] int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx);
[[nodiscard]] int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx);
// For a and b in [0, m); r must not be m.
[[nodiscard]] int BN_mod_add_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m);
[[nodiscard]] int BN_mod_sub_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m);
[[nodiscard]] int BN_mod_lshift1(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx);
[[nodiscard]] int BN_mod_lshift1_quick(BIGNUM* r, const BIGNUM* a, const BIGNUM* m);
[[nodiscard]] int BN_mod_lshift(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx);
// For a in [0, m) and m positive.
[[nodiscard]] int BN_mod_lshift_quick(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m);

[[nodiscard]] int BN_gcd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
// The inverse of a modulo |n| in [0, |n|): into r, or a new number when r is null.
[[nodiscard]] BIGNUM* BN_mod_inverse(BIGNUM* r, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx);

// ---------------------------------------------------------------------------------------
// Montgomery arithmetic

constexpr int BN_MONT_FLAG_HEAP_RECORD = 0x01;

struct BN_MONT_CONTEXT {
  int ri;        // bits of R: the modulus's bit length rounded up to whole words
  BIGNUM RR;     // R^2 mod N
  BIGNUM N;      // the modulus, non-negative
  BN_WORD ninv;  // -N^-1 mod 2^BN_WORD_BITS
  int flags;
};

[[nodiscard]] BN_MONT_CONTEXT* BN_MONT_CONTEXT_new();
void BN_MONT_CONTEXT_init(BN_MONT_CONTEXT* c);
void BN_MONT_CONTEXT_free(BN_MONT_CONTEXT* c);
[[nodiscard]] BN_MONT_CONTEXT* BN_MONT_CONTEXT_copy(BN_MONT_CONTEXT* to, const BN_MONT_CONTEXT* from);
// For an odd modulus.
[[nodiscard]] int BN_MONT_CONTEXT_set(BN_MONT_CONTEXT* c, const BIGNUM* modulus, BN_CTX* ctx);
// The context cached in *slot, made under numbered lock `lock` on first use; null when it
// could not be made.
[[nodiscard]] BN_MONT_CONTEXT* BN_MONT_CONTEXT_set_locked(BN_MONT_CONTEXT** slot, int lock,
                                                          const BIGNUM* modulus, BN_CTX* ctx);
// r = a b R^-1 mod N, for a b below N R (two reduced operands).
[[nodiscard]] int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CONTEXT* c,
                                        BN_CTX* ctx);
[[nodiscard]] int BN_to_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CONTEXT* c, BN_CTX* ctx);
// r = a R^-1 mod N, for a below N R.
[[nodiscard]] int BN_from_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CONTEXT* c, BN_CTX* ctx);

// ---------------------------------------------------------------------------------------
// Reciprocals, for the exponentiation with an even modulus

constexpr int BN_RECP_FLAG_HEAP_RECORD = 0x01;

struct BN_RECP_CONTEXT {
  BIGNUM N;      // the divisor
  BIGNUM Nr;     // floor(2^shift / N)
  int num_bits;  // bits of N
  int shift;     // 0 until Nr is made, -1 after a failure
  int flags;
};

void BN_RECP_CONTEXT_init(BN_RECP_CONTEXT* recp);
[[nodiscard]] BN_RECP_CONTEXT* BN_RECP_CONTEXT_new();
void BN_RECP_CONTEXT_free(BN_RECP_CONTEXT* recp);
[[nodiscard]] int BN_RECP_CONTEXT_set(BN_RECP_CONTEXT* recp, const BIGNUM* divisor, BN_CTX* ctx);
// r = floor(2^length / m).
[[nodiscard]] int BN_reciprocal(BIGNUM* r, const BIGNUM* m, int length, BN_CTX* ctx);
[[nodiscard]] int BN_div_recp(BIGNUM* q, BIGNUM* rem, const BIGNUM* a, BN_RECP_CONTEXT* recp, BN_CTX* ctx);
// x y mod N (x mod N when y is null).
[[nodiscard]] int BN_mod_mul_reciprocal(BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_RECP_CONTEXT* recp,
                                        BN_CTX* ctx);

// ---------------------------------------------------------------------------------------
// Modular exponentiation: r = a^p mod m. The routines marked -1 return it when p carries
// BN_FLAG_CONSTANT_TIME, which they cannot honour.

using BN_MOD_EXP_FN = int (*)(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                              BN_MONT_CONTEXT* c);

// Picks a routine: Montgomery for odd moduli (one word of base on its own path), the
// reciprocal method for even ones.
[[nodiscard]] int BN_mod_exp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx);
// Sliding windows; c is a ready context for m, or null for a temporary one.
[[nodiscard]] int BN_mod_exp_mont(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                                  BN_MONT_CONTEXT* c);
// Fixed windows and a table read at the same cache lines whatever the exponent: for
// secret exponents.
[[nodiscard]] int BN_mod_exp_mont_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                                            BN_CTX* ctx, BN_MONT_CONTEXT* c);
[[nodiscard]] int BN_mod_exp_mont_word(BIGNUM* r, BN_WORD a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                                       BN_MONT_CONTEXT* c);  // -1
[[nodiscard]] int BN_mod_exp_recp(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                                  BN_CTX* ctx);  // -1
// r = a1^p1 a2^p2 mod m, one chain of squarings for both.
[[nodiscard]] int BN_mod_exp2_mont(BIGNUM* r, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                                   const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx, BN_MONT_CONTEXT* c);

// ---------------------------------------------------------------------------------------
// Blinding: A = r^e and Ai = r^-1 mod n for a random r, so that a private operation works
// on x A and its result is unblinded with Ai. The factors are squared after every use and
// made afresh after BN_BLINDING_COUNTER uses.

constexpr int BN_BLINDING_COUNTER = 32;

struct BN_BLINDING {
  BIGNUM* A;
  BIGNUM* Ai;
  BIGNUM* e;
  BIGNUM* mod;
  unsigned long thread_id;
  int counter;
  unsigned long flags;
  BN_MONT_CONTEXT* m_ctx;
  BN_MOD_EXP_FN bn_mod_exp;
};

[[nodiscard]] BN_BLINDING* BN_BLINDING_new(const BIGNUM* A, const BIGNUM* Ai, const BIGNUM* mod);
void BN_BLINDING_free(BN_BLINDING* b);
// Makes fresh factors in b, or in a new record for modulus m when b is null; e replaces
// the stored exponent when given, exp_fn and m_ctx are used when both are given. On
// failure a given b is left without factors.
[[nodiscard]] BN_BLINDING* BN_BLINDING_create_param(BN_BLINDING* b, const BIGNUM* e, const BIGNUM* m,
                                                    BN_CTX* ctx, BN_MOD_EXP_FN exp_fn,
                                                    BN_MONT_CONTEXT* m_ctx);
// Squares the factors, or draws new ones every BN_BLINDING_COUNTER uses; a failure leaves
// b without factors (it then refuses to blind until create_param succeeds).
[[nodiscard]] int BN_BLINDING_update(BN_BLINDING* b, BN_CTX* ctx);
// n = n A mod n; r, when given, receives this use's unblinding factor.
[[nodiscard]] int BN_BLINDING_convert_ex(BIGNUM* n, BIGNUM* r, BN_BLINDING* b, BN_CTX* ctx);
// n = n (r or Ai) mod n, then the factors are updated.
[[nodiscard]] int BN_BLINDING_invert_ex(BIGNUM* n, const BIGNUM* r, BN_BLINDING* b, BN_CTX* ctx);
void BN_BLINDING_set_thread_id(BN_BLINDING* b, unsigned long id);
unsigned long BN_BLINDING_get_thread_id(const BN_BLINDING* b);
