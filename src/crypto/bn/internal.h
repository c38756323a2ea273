// Shared by the sources of the big-number module only: the multiplication kernels below
// BN_mul and BN_sqr, the branch-free forms that the flag rule selects, and the scratch
// pool's record. The constant-time mask helpers are the core's, in crypto/ct.h.
#pragma once

#include <cstring>

#include "crypto/bn/bn.h"
#include "crypto/ct.h"
#include "crypto/err/err.h"

#define KV_BN_ERR(function, reason) KV_ERR(ERR_LIB_BN, (function), (reason))

// ---------------------------------------------------------------------------------------
// Word-array helpers

// Copies n words, four at a time.
void bn_copy_words(BN_WORD* r, const BN_WORD* a, int n);
inline void bn_zero_words(BN_WORD* r, int n) {
  if (n > 0) std::memset(r, 0, static_cast<std::size_t>(n) * sizeof(BN_WORD));
}
// Compares x (nx words) with y (ny words), the missing words counting as zero.
int bn_cmp_part_words(const BN_WORD* x, int nx, const BN_WORD* y, int ny);
// r (n words) = x (nx words) - y (ny words), for nx, ny <= n; returns the borrow.
BN_WORD bn_sub_part_words(BN_WORD* r, const BN_WORD* x, int nx, const BN_WORD* y, int ny, int n);
// Adds the word c into r from word 0 up, for as long as it carries, within n words.
void bn_add_carry(BN_WORD* r, int n, BN_WORD c);

// The column sum of a product scan: two words and the count of what overflows them.
struct BnColumn {
  BN_DWORD low = 0;
  BN_WORD top = 0;

  void add(BN_DWORD x) {
    low += x;
    top += low < x ? 1 : 0;
  }
  // The column's word; the sum moves down one word for the next column.
  BN_WORD next() {
    auto w = static_cast<BN_WORD>(low);
    low = (low >> BN_WORD_BITS) | (static_cast<BN_DWORD>(top) << BN_WORD_BITS);
    top = 0;
    return w;
  }
};

// ---------------------------------------------------------------------------------------
// Multiplication and squaring kernels. r never overlaps an operand.

// na + nb words.
void bn_mul_normal(BN_WORD* r, const BN_WORD* a, int na, const BN_WORD* b, int nb);
// 2n words, with 2n words of scratch t.
void bn_sqr_normal(BN_WORD* r, const BN_WORD* a, int n, BN_WORD* t);
// Karatsuba with s = n2 words (a power of two from 16) and a, b of n2 + dna, n2 + dnb
// words (dna, dnb in [-n2/2, 0]): 2 n2 words into r, 2 n2 words of scratch t and below.
void bn_mul_recursive(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n2, int dna, int dnb, BN_WORD* t);
// Karatsuba with half size n and a, b of n + tna, n + tnb words (0 <= tna, tnb < n):
// 4 n words into r, 8 n words of scratch t.
void bn_mul_part_recursive(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, int n, int tna, int tnb,
                           BN_WORD* t);
// n2 a power of two; 2 n2 words into r, 4 n2 words of scratch t.
void bn_sqr_recursive(BN_WORD* r, const BN_WORD* a, int n2, BN_WORD* t);

// ---------------------------------------------------------------------------------------
// Montgomery products over a fixed number of words, num = the modulus's word count, so
// that R = 2^(w num). No allocation, no branch and no memory access that depends on the
// values; every result is fully reduced below N.

// r = a b R^-1 mod N for a and b below R with a b below N R (one of them below N does);
// r may be a or b. t is scratch of num + 1 words.
using BnMontMulFn = void (*)(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, const BN_WORD* n, BN_WORD n0,
                             int num, BN_WORD* t);
// r = a^2 R^-1 mod N for a below N; r may be a. t is scratch of 2 num words.
using BnMontSqrFn = void (*)(BN_WORD* r, const BN_WORD* a, const BN_WORD* n, BN_WORD n0, int num, BN_WORD* t);

void bn_mont_mul_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* b, const BN_WORD* n, BN_WORD n0, int num,
                       BN_WORD* t);
void bn_mont_sqr_words(BN_WORD* r, const BN_WORD* a, const BN_WORD* n, BN_WORD n0, int num, BN_WORD* t);

// The kernels for one context: the instance for its size when it is one of the fixed
// sizes, else the general loops.
struct BnMontWords {
  int num;
  const BN_WORD* n;
  BN_WORD n0;
  BnMontMulFn mul_fn;
  BnMontSqrFn sqr_fn;
  BN_WORD* t;  // bn_mont_scratch_words(num) words

  void mul(BN_WORD* r, const BN_WORD* a, const BN_WORD* b) const { mul_fn(r, a, b, n, n0, num, t); }
  void sqr(BN_WORD* r, const BN_WORD* a) const { sqr_fn(r, a, n, n0, num, t); }
};
constexpr int bn_mont_scratch_words(int num) { return 2 * num + 2; }
BnMontWords bn_mont_words(const BN_MONT_CONTEXT* c, BN_WORD* scratch);
// r = acc R^-1 mod N, acc in Montgomery form; x is num words of scratch. Branch-free up to
// r's growth.
[[nodiscard]] int bn_mont_words_result(BIGNUM* r, const BnMontWords& w, BN_WORD* acc, BN_WORD* x);

// Copies a's significant words into num words and zeroes the rest; a->used <= num.
inline void bn_pad_words(BN_WORD* r, const BIGNUM* a, int num) {
  bn_copy_words(r, a->words, a->used);
  bn_zero_words(r + a->used, num - a->used);
}
// Sets a from num words without a branch on their values: the count of significant words
// is formed by masks, so a secret result leaves the routine that made it without being
// trimmed by a loop; that count is then public (bn_declassify). a must hold num words
// already.
void bn_set_words_consttime(BIGNUM* a, const BN_WORD* words, int num);

// ---------------------------------------------------------------------------------------
// Fixed-width arithmetic for secrets (consttime.cpp): loops fixed by word counts, decisions
// by mask, no trimming. They leak the word counts of their operands, nothing else.

// q (na words, may be null) and rem (nd words) of a (na words) by d (nd words, not zero),
// one bit a step; t is bn_div_scratch_words(nd) words.
void bn_div_consttime_words(BN_WORD* q, BN_WORD* rem, const BN_WORD* a, int na, const BN_WORD* d, int nd,
                            BN_WORD* t);
int bn_div_scratch_words(int nd);
// x = a^-1 mod n for n odd and a below n, all num words; all-ones when gcd(a, n) = 1, else
// 0 (x is then meaningless). t is bn_inverse_scratch_words(num) words.
BN_WORD bn_inverse_odd_words(BN_WORD* x, const BN_WORD* a, const BN_WORD* n, int num, BN_WORD* t);
int bn_inverse_scratch_words(int num);
// r = a b mod |m| in [0, |m|), with two Montgomery products when mont is a context for m
// and a, b are non-negative with no more words than m (b below m), else a schoolbook
// product and the bit-serial division.
[[nodiscard]] int bn_mod_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                                       const BN_MONT_CONTEXT* mont, BN_CTX* ctx);
// The points where a value made from secrets becomes public, because it decides the
// outcome a caller sees (an inverse that does not exist, an even modulus). A test under
// valgrind sets the hook to mark the value as defined; otherwise it does nothing.
void bn_declassify(const void* p, std::size_t n);
void bn_set_declassify_hook(void (*hook)(const void*, std::size_t));

// ---------------------------------------------------------------------------------------
// Branch-free forms, reached through BN_div and BN_mod_inverse when an operand carries
// BN_FLAG_CONSTANT_TIME.

int BN_div_no_branch(BIGNUM* q, BIGNUM* rem, const BIGNUM* a, const BIGNUM* d, BN_CTX* ctx);
BIGNUM* BN_mod_inverse_no_branch(BIGNUM* r, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx);

// ---------------------------------------------------------------------------------------
// Exponentiation

// The window of the sliding-window routines and of the constant-time one, by the bit
// length of the exponent.
int bn_window_bits(int exponent_bits);
int bn_consttime_window_bits(int exponent_bits);
// The sliding-window scan of an exponent of `bits` bits, from the top bit down: a zero bit
// squares; a one opens a window that ends at its lowest set bit within `window` bits, whose
// value v (odd) multiplies by the table entry (v - 1) / 2 after one squaring per bit of the
// window. Nothing is squared before the first product. square() and multiply(entry) return
// false on failure.
template <typename Square, typename Multiply>
[[nodiscard]] bool bn_sliding_window(const BIGNUM* p, int bits, int window, Square square,
                                     Multiply multiply) {
  bool nothing_yet = true;
  int at = bits - 1;
  while (at >= 0) {
    if (BN_is_bit_set(p, at) == 0) {
      if (!nothing_yet && !square()) return false;
      --at;
      continue;
    }
    int value = 1;
    int end = 0;  // the window covers bits at down to at - end
    for (int i = 1; i < window && at - i >= 0; ++i) {
      if (BN_is_bit_set(p, at - i) != 0) {
        value = (value << (i - end)) | 1;
        end = i;
      }
    }
    if (!nothing_yet) {
      for (int i = 0; i <= end; ++i) {
        if (!square()) return false;
      }
    }
    if (!multiply(value >> 1)) return false;
    nothing_yet = false;
    at -= end + 1;
  }
  return true;
}

// A temporary Montgomery context for a routine whose caller has none ready; freed on
// every way out.
class MontHolder {
 public:
  MontHolder() = default;
  ~MontHolder() { BN_MONT_CONTEXT_free(made_); }
  MontHolder(const MontHolder&) = delete;
  MontHolder& operator=(const MontHolder&) = delete;

  // The caller's context, or a new one set up for m; null on failure, which is reported
  // under the caller's function code when the record itself cannot be made.
  BN_MONT_CONTEXT* get(BN_MONT_CONTEXT* given, const BIGNUM* m, BN_CTX* ctx, int function) {
    if (given != nullptr) return given;
    made_ = BN_MONT_CONTEXT_new();
    if (made_ == nullptr) {
      KV_BN_ERR(function, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    return BN_MONT_CONTEXT_set(made_, m, ctx) != 0 ? made_ : nullptr;
  }

 private:
  BN_MONT_CONTEXT* made_ = nullptr;
};

// Reduces t (a pool number, changed in place) into r: r = t R^-1 mod N, for t below N R.
[[nodiscard]] int bn_from_montgomery_in_place(BIGNUM* r, BIGNUM* t, const BN_MONT_CONTEXT* c);

// ---------------------------------------------------------------------------------------
// The scratch pool

constexpr int BN_CTX_BLOCK_SIZE = 16;
constexpr unsigned BN_CTX_FIRST_MARKS = 32;

struct BN_POOL_BLOCK {
  BIGNUM numbers[BN_CTX_BLOCK_SIZE];
  BN_POOL_BLOCK* prev;
  BN_POOL_BLOCK* next;
};

struct BN_CTX {
  // Records in blocks of 16, a doubly linked list with a cursor on the block in use.
  BN_POOL_BLOCK* head;
  BN_POOL_BLOCK* current;
  BN_POOL_BLOCK* tail;
  unsigned pool_used;  // records handed out
  unsigned pool_size;  // records that exist: a multiple of 16
  // One mark per open frame: the count handed out when it began.
  unsigned* marks;
  unsigned depth;
  unsigned capacity;
  unsigned used;    // the count the marks refer to
  int error_depth;  // frames begun after a failure, which have no mark
  int too_many;     // a get has failed in the current frame
};
