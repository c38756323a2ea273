// Differential tests against GMP on random operands: sizes from 0 to 130 words, gathered
// around word boundaries, the Comba sizes, the Karatsuba thresholds and unequal lengths,
// with both signs, words chosen to make carries and quotient corrections run long, and
// results written over an operand. Every test prints its seed and case on failure.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"
#include "support.h"

namespace {

using namespace bn_testing;

// Each test adds its own offset to this base, so the tests draw different streams and yet repeat
// exactly from run to run. The C++ standard fixes the output of std::mt19937 for a given seed, and
// the draws below use no library distribution, whose results may differ between implementations.
constexpr std::uint32_t kSeed = 0x6B657374;

// The sizes, in words, that every size-driven test covers.
const std::vector<int> kSizes = {0,  1,  2,  3,  4,  5,  7,  8,  9,  12, 15,  16,  17,  20,  24, 31,
                                 32, 33, 40, 47, 48, 49, 63, 64, 65, 96, 100, 127, 128, 129, 130};

// Owns one GMP integer. Each constructor initialises it, the second by delegating to the first,
// and the destructor clears it. Copying is deleted because two owners would clear the same storage
// twice.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(const BIGNUM* a) : Mpz() { set(a); }
  ~Mpz() { mpz_clear(v_); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  // The two conversions let an Mpz be passed straight to the mpz_ functions. A const Mpz converts
  // only to the read-only pointer.
  operator mpz_ptr() { return v_; }
  operator mpz_srcptr() const { return v_; }
  void set(const BIGNUM* a) {
    // Order -1 means the least significant word comes first, endian 0 means the machine's own byte
    // order, and no bits of a word are skipped. The words are copied, so the BIGNUM may be
    // overwritten afterwards while this value still serves as the reference.
    mpz_import(v_, static_cast<std::size_t>(a->used), -1, sizeof(BN_WORD), 0, 0, a->words);
    // The import yields a magnitude only, so the sign is applied here. GMP has no negative zero: a
    // zero with the flag set comes out as plain 0.
    if (a->negative != 0) mpz_neg(v_, v_);
  }
  std::string hex() const {
    char* text = mpz_get_str(nullptr, 16, v_);
    std::string out = text;
    // The text comes from GMP's own allocator, so it has to go back through the matching release
    // function, which also wants the size of the block: the characters plus the terminating zero.
    void (*release)(void*, std::size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, std::strlen(text) + 1);
    return out;
  }

 private:
  mpz_t v_;
};

// Random numbers whose words come in kinds that stress the arithmetic: uniform, runs of
// all-ones, mostly zero, and a mix of the extreme values around the half and the top.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  BN_WORD word() {
    BN_WORD w = 0;
    // Two shifts by 16 stand in for one by 32, which would be undefined if BN_WORD were only 32
    // bits wide. There the pair simply yields 0 and the word is one draw.
    for (int i = 0; i < BN_WORD_PER_32; ++i) w = (w << 16 << 16) | static_cast<BN_WORD>(rng_());
    return w;
  }
  // The result lies in 0 to n - 1, and n must be positive. Callers that want to include the bound
  // pass one more, as in below(2 * nm + 1) for 0 to 2 * nm words.
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool coin() { return (rng_() & 1) != 0; }

  // Gives a number of exactly the asked length, since the top word is never left at zero; a length
  // of 0 gives the number zero. One kind is drawn for the whole number, so a pattern such as
  // all-ones runs through all of it.
  BnPtr number(int words, bool may_be_negative = true) {
    BnPtr a = make();
    std::vector<BN_WORD> w(static_cast<std::size_t>(words));
    const int kind = below(4);
    // The top and the half of a word, and of a 32-bit half word.
    static constexpr BN_WORD kExtremes[] = {0,           1,          kTopBit - 1, kTopBit, BN_WORD_MAX - 1,
                                            BN_WORD_MAX, 0xFFFFFFFF, 0x80000000};
    for (BN_WORD& x : w) {
      switch (kind) {
        case 0:
          x = word();
          break;
        case 1:
          // About one word in eight is random and the rest are all ones, so a carry can travel
          // through long stretches before it stops.
          x = below(8) == 0 ? word() : BN_WORD_MAX;
          break;
        case 2:
          x = below(8) == 0 ? word() : 0;
          break;
        default:
          x = kExtremes[below(static_cast<int>(std::size(kExtremes)))];
          break;
      }
    }
    // A zero top word would make the number shorter than asked, which the mostly-zero kind would
    // otherwise cause in most draws. Setting bit 0 of the new word rules out another zero. The
    // length is tested first because back() on an empty vector is undefined.
    if (words > 0 && w.back() == 0) w.back() = word() | 1;
    set_words(a.get(), w, may_be_negative && coin());
    return a;
  }

  // A number below m (non-negative).
  BnPtr below_number(const BIGNUM* m) {
    // The candidate has as many words as m and is then reduced, so m must not be zero. It is drawn
    // without a sign.
    BnPtr a = number(m->used, false);
    BnPtr r = make();
    CtxPtr ctx(BN_CTX_new());
    // A failure aborts because the ASSERT macros can only be used in functions that return void,
    // and this one returns a number.
    if (BN_mod_nonneg(r.get(), a.get(), m, ctx.get()) == 0) std::abort();
    return r;
  }

 private:
  std::mt19937 rng_;
};

// The mpz_sgn macro reads a field through its argument, so it needs a pointer. Passing an Mpz
// through this parameter converts it first.
int sign(mpz_srcptr v) { return mpz_sgn(v); }

// Adds one when the parity is not the one wanted.
void make_odd(BIGNUM* a, bool odd = true) {
  // On a non-negative even number the one only fills bit 0, so the length in words stays the same;
  // the Montgomery test relies on this for its R. Going from odd to even can carry: a single word
  // of all ones becomes a number of two words.
  if (BN_is_odd(a) != odd && BN_add_word(a, 1) == 0) std::abort();
}

// This is a macro so that the trace lives in the caller's scope: it is attached to failures until
// the enclosing block, usually one loop pass, ends. The case argument is evaluated once, so
// callers may pass i++.
#define TRACE_CASE(seed, i) SCOPED_TRACE(::testing::Message() << "seed " << (seed) << ", case " << (i))

::testing::AssertionResult same(const BIGNUM* got, mpz_srcptr want, const std::string& what) {
  // The form is tested before the value, so a number that breaks the rules of form is reported as
  // such even when its value would match.
  if (!well_formed(got)) return ::testing::AssertionFailure() << what << ": not normalised: " << to_hex(got);
  Mpz w;
  // The wanted value arrives as a bare GMP pointer, so it is copied into an Mpz to get at hex().
  // The comparison is by text, which means to_hex must write numbers as GMP does: lower case, a
  // leading minus, no leading zeros.
  mpz_set(w, want);
  if (to_hex(got) != w.hex()) {
    return ::testing::AssertionFailure() << what << ": got " << to_hex(got) << ", want " << w.hex();
  }
  return ::testing::AssertionSuccess();
}

// Runs a binary operation with a fresh result, with the result written over a and over b.
using BinaryOp = std::function<int(BIGNUM* r, const BIGNUM* a, const BIGNUM* b)>;
::testing::AssertionResult check_binary(const std::string& name, const BinaryOp& op, const BIGNUM* a,
                                        const BIGNUM* b, mpz_srcptr want) {
  BnPtr r = make();
  if (op(r.get(), a, b) == 0) return ::testing::AssertionFailure() << name << " failed";
  if (auto result = same(r.get(), want, name); !result) return result;
  // The overlapping calls write into copies, so a and b keep their values for the next call and
  // for the caller, which often goes on to use them with another operation.
  BnPtr ra(BN_dup(a));
  if (op(ra.get(), ra.get(), b) == 0) return ::testing::AssertionFailure() << name << " (r = a) failed";
  if (auto result = same(ra.get(), want, name + " (r = a)"); !result) return result;
  BnPtr rb(BN_dup(b));
  // Overwriting the second operand is a case of its own for operations that are not symmetric,
  // such as subtraction, where a routine that stores into r too early would spoil words of b it
  // still has to read.
  if (op(rb.get(), a, rb.get()) == 0) return ::testing::AssertionFailure() << name << " (r = b) failed";
  return same(rb.get(), want, name + " (r = b)");
}

// Starts each test with an empty error queue and requires it to be empty again at the end. A test
// that provokes a failure on purpose therefore has to take the expected errors off the queue
// itself. GoogleTest builds a new fixture for each test, so ctx_ is shared by the calls within one
// test but not between tests.
class BnGmp : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_queue(); }
  void TearDown() override { EXPECT_TRUE(drain_errors().empty()); }
  CtxPtr ctx_{BN_CTX_new()};
};

// Runs all 31 x 31 pairs of lengths, so each operand is in turn the longer one, and the shorter
// one may be zero.
TEST_F(BnGmp, AdditionAndSubtraction) {
  const std::uint32_t seed = kSeed + 1;
  Generator g(seed);
  int i = 0;
  for (int na : kSizes) {
    for (int nb : kSizes) {
      TRACE_CASE(seed, i++);
      BnPtr a = g.number(na), b = g.number(nb);
      Mpz ma(a.get()), mb(b.get()), want;
      mpz_add(want, ma, mb);
      ASSERT_TRUE(check_binary("add", BN_add, a.get(), b.get(), want));
      mpz_sub(want, ma, mb);
      ASSERT_TRUE(check_binary("sub", BN_sub, a.get(), b.get(), want));
      // The u-forms work on magnitudes, so the reference values lose their signs here while a and
      // b keep theirs. The signed checks have to come first.
      mpz_abs(ma, ma);
      mpz_abs(mb, mb);
      mpz_add(want, ma, mb);
      ASSERT_TRUE(check_binary("uadd", BN_uadd, a.get(), b.get(), want));
      // The unsigned difference has no result when |a| < |b|, so those pairs are left out. Equal
      // magnitudes are kept and must give 0.
      if (mpz_cmp(ma, mb) >= 0) {
        mpz_sub(want, ma, mb);
        ASSERT_TRUE(check_binary("usub", BN_usub, a.get(), b.get(), want));
      }
      // x + (-x) and x - x are +0.
      BnPtr r = make(), minus(BN_dup(a.get()));
      BN_set_negative(minus.get(), !BN_is_negative(a.get()));
      ASSERT_EQ(BN_add(r.get(), a.get(), minus.get()), 1);
      EXPECT_TRUE(BN_is_zero(r.get()) && !BN_is_negative(r.get()));
      ASSERT_EQ(BN_sub(r.get(), a.get(), a.get()), 1);
      EXPECT_TRUE(BN_is_zero(r.get()) && !BN_is_negative(r.get()));
    }
  }
}

TEST_F(BnGmp, MultiplicationAndSquaring) {
  const std::uint32_t seed = kSeed + 2;
  Generator g(seed);
  // Binds the scratch context so that the four-argument multiplication fits the three-argument
  // shape check_binary expects.
  auto mul = [&](BIGNUM* r, const BIGNUM* a, const BIGNUM* b) { return BN_mul(r, a, b, ctx_.get()); };
  int i = 0;
  for (int na : kSizes) {
    for (int nb : kSizes) {
      TRACE_CASE(seed, i++);
      BnPtr a = g.number(na), b = g.number(nb);
      Mpz ma(a.get()), mb(b.get()), want;
      mpz_mul(want, ma, mb);
      ASSERT_TRUE(check_binary("mul", mul, a.get(), b.get(), want));
    }
  }
  // Every length up to 130 against its neighbours, where Karatsuba takes uneven halves.
  for (int na = 1; na <= 130; ++na) {
    for (int d : {-1, 0, 1}) {
      TRACE_CASE(seed, i++);
      const int nb = na + d;
      // Only na = 1 with d = -1 gets here with nb = 0, and zero operands were covered by the grid
      // above. The case number is used up all the same, so the numbering stays regular.
      if (nb < 1) continue;
      BnPtr a = g.number(na), b = g.number(nb);
      Mpz ma(a.get()), mb(b.get()), want;
      mpz_mul(want, ma, mb);
      ASSERT_TRUE(check_binary("mul", mul, a.get(), b.get(), want));
    }
    TRACE_CASE(seed, i++);
    BnPtr a = g.number(na);
    Mpz ma(a.get()), want;
    mpz_mul(want, ma, ma);
    BnPtr r = make();
    ASSERT_EQ(BN_sqr(r.get(), a.get(), ctx_.get()), 1);
    ASSERT_TRUE(same(r.get(), want, "sqr"));
    // This destroys a, which is why the fresh result is checked first. The reference was computed
    // from ma, a separate copy, and stays valid.
    ASSERT_EQ(BN_sqr(a.get(), a.get(), ctx_.get()), 1);
    ASSERT_TRUE(same(a.get(), want, "sqr (r = a)"));
    BnPtr b = g.number(na);
    Mpz mb(b.get());
    mpz_mul(want, mb, mb);
    // All three arguments are one object. A new number is needed because a holds its own square by
    // now.
    ASSERT_EQ(BN_mul(b.get(), b.get(), b.get(), ctx_.get()), 1);
    ASSERT_TRUE(same(b.get(), want, "mul (r = a = b)"));
  }
  // Equal halves: the middle products of Karatsuba and of the recursive square vanish.
  for (int h : {8, 16, 32, 64}) {
    TRACE_CASE(seed, i++);
    BnPtr half = g.number(h, false), a = make(), b = g.number(2 * h);
    // Builds a = half * 2^(BN_WORD_BITS * h) + half, so the upper and lower h words are identical
    // and their difference is 0. With h = 8 that is a 16-word number made of the same 8 words
    // twice.
    ASSERT_EQ(BN_lshift(a.get(), half.get(), BN_WORD_BITS * h), 1);
    ASSERT_EQ(BN_add(a.get(), a.get(), half.get()), 1);
    Mpz ma(a.get()), mb(b.get()), want;
    mpz_mul(want, ma, ma);
    BnPtr r = make();
    ASSERT_EQ(BN_sqr(r.get(), a.get(), ctx_.get()), 1);
    ASSERT_TRUE(same(r.get(), want, "sqr of equal halves"));
    mpz_mul(want, ma, mb);
    ASSERT_TRUE(check_binary("mul by equal halves", mul, a.get(), b.get(), want));
  }
}

TEST_F(BnGmp, DivisionPlainAndBranchFree) {
  const std::uint32_t seed = kSeed + 3;
  Generator g(seed);
  int i = 0;
  std::vector<int> divisor_sizes = kSizes;
  // Relies on 0 being the first entry of kSizes.
  divisor_sizes.erase(divisor_sizes.begin());  // no zero divisor
  // The second round goes on with the same random stream, so it repeats the sizes with new
  // operands.
  for (int round = 0; round < 2; ++round) {
    for (int na : kSizes) {
      for (int nd : divisor_sizes) {
        TRACE_CASE(seed, i++);
        BnPtr a = g.number(na), d = g.number(nd);
        if (g.below(4) == 0 && nd > 0) {
          // A divisor of whole words of bits, 2^(wk): the shift is a full word.
          std::vector<BN_WORD> w(static_cast<std::size_t>(nd), 0);
          // With only the top word set, and set to 1, the divisor is plus or minus 2^(BN_WORD_BITS
          // * (nd - 1)). For nd = 1 that is a division by 1 or -1.
          w.back() = 1;
          set_words(d.get(), w, g.coin());
        }
        Mpz ma(a.get()), md(d.get()), wq, wr;
        // This form truncates towards zero, so -7 divided by 3 gives -2 with remainder -1. GMP's
        // floor division would give -3 and 2 and would not match the sign rules checked below.
        mpz_tdiv_qr(wq, wr, ma, md);
        // Plain, branch-free through the flag on either operand, and with aliasing.
        for (int variant = 0; variant < 3; ++variant) {
          // The flags go on copies made anew for each variant, so one variant's flag cannot reach
          // the next, and a and d survive the calls that overwrite their inputs.
          BnPtr ca(BN_dup(a.get())), cd(BN_dup(d.get()));
          if (variant == 1) BN_set_flags(ca.get(), BN_FLAG_CONSTANT_TIME);
          if (variant == 2) BN_set_flags(cd.get(), BN_FLAG_CONSTANT_TIME);
          const std::string name = variant == 0 ? "div" : "div, branch-free";
          BnPtr q = make(), r = make();
          ASSERT_EQ(BN_div(q.get(), r.get(), ca.get(), cd.get(), ctx_.get()), 1) << name;
          ASSERT_TRUE(same(q.get(), wq, name + " quotient"));
          ASSERT_TRUE(same(r.get(), wr, name + " remainder"));
          // q d + r = a and |r| < |d| follow from the comparison with GMP; the sign rules
          // are checked on their own: r takes the sign of a, q that of a/d.
          if (!BN_is_zero(r.get())) {
            EXPECT_EQ(BN_is_negative(r.get()), BN_is_negative(a.get()));
          }
          ASSERT_LT(BN_ucmp(r.get(), d.get()), 0);
          // From here on ca holds the quotient, so the later calls take the dividend from a or
          // from a new copy of it.
          ASSERT_EQ(BN_div(ca.get(), nullptr, ca.get(), cd.get(), ctx_.get()), 1);
          ASSERT_TRUE(same(ca.get(), wq, name + " quotient over a"));
          BnPtr ra(BN_dup(a.get()));
          // The copy was made from a, which carries no flag, so the flag of this variant has to be
          // set again.
          if (variant == 1) BN_set_flags(ra.get(), BN_FLAG_CONSTANT_TIME);
          ASSERT_EQ(BN_div(nullptr, ra.get(), ra.get(), cd.get(), ctx_.get()), 1);
          ASSERT_TRUE(same(ra.get(), wr, name + " remainder over a"));
          // This comes last in the variant because it replaces the divisor with the remainder.
          ASSERT_EQ(BN_div(q.get(), cd.get(), a.get(), cd.get(), ctx_.get()), 1);
          ASSERT_TRUE(same(cd.get(), wr, name + " remainder over d"));
        }
        BnPtr nn = make();
        Mpz want;
        // The result of mpz_mod is never negative, whatever the sign of the divisor: -7 mod 3 is
        // 2, where the truncating division above leaves -1.
        mpz_mod(want, ma, md);
        ASSERT_EQ(BN_mod_nonneg(nn.get(), a.get(), d.get(), ctx_.get()), 1);
        ASSERT_TRUE(same(nn.get(), want, "mod_nonneg"));
        // Overwrites d, so it must stay the last use of it in the case.
        ASSERT_EQ(BN_mod_nonneg(d.get(), a.get(), d.get(), ctx_.get()), 1);
        ASSERT_TRUE(same(d.get(), want, "mod_nonneg (r = m)"));
      }
    }
  }
}

TEST_F(BnGmp, WordOperations) {
  const std::uint32_t seed = kSeed + 4;
  Generator g(seed);
  const BN_WORD special[] = {
      0,          1,          2,          3,           10,      1000000000,      0x7FFFFFFF,
      0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, kTopBit - 1, kTopBit, BN_WORD_MAX - 1, BN_WORD_MAX};
  constexpr int kSpecial = static_cast<int>(std::size(special));
  int i = 0;
  for (int n : kSizes) {
    for (int k = 0; k < kSpecial + 14; ++k) {
      TRACE_CASE(seed, i++);
      BnPtr a = g.number(n);
      // The first 14 passes take the fixed values and the next 14 take random words. The shift of
      // 0 to BN_WORD_BITS - 1 places spreads the latter over all bit lengths, and it can also
      // produce 0.
      const BN_WORD w = k < kSpecial ? special[k] : g.word() >> g.below(BN_WORD_BITS);
      Mpz ma(a.get()), want;
      BnPtr r(BN_dup(a.get()));
      ASSERT_EQ(BN_add_word(r.get(), w), 1);
      // GMP's _ui functions take an unsigned long, so the comparisons in this test need a platform
      // where a BN_WORD fits into one.
      mpz_add_ui(want, ma, w);
      ASSERT_TRUE(same(r.get(), want, "add_word"));
      r.reset(BN_dup(a.get()));
      ASSERT_EQ(BN_sub_word(r.get(), w), 1);
      mpz_sub_ui(want, ma, w);
      ASSERT_TRUE(same(r.get(), want, "sub_word"));
      r.reset(BN_dup(a.get()));
      ASSERT_EQ(BN_mul_word(r.get(), w), 1);
      mpz_mul_ui(want, ma, w);
      ASSERT_TRUE(same(r.get(), want, "mul_word"));
      if (w == 0) {
        // For a zero divisor the remainder routine answers with BN_WORD_MAX, and the fixture's
        // final check means no error may be queued for it. The rest of the pass is skipped because
        // GMP cannot divide by zero. The test is on w and not on k, as a random word may be 0 too.
        EXPECT_EQ(BN_mod_word(a.get(), 0), BN_WORD_MAX);
        continue;
      }
      Mpz abs_a;
      // The word routines give the remainder of the magnitude. For a = -7 and w = 3 the wanted
      // value is 1, while mpz_fdiv_ui on the signed number would return 2.
      mpz_abs(abs_a, ma);
      EXPECT_EQ(BN_mod_word(a.get(), w), mpz_fdiv_ui(abs_a, w));
      r.reset(BN_dup(a.get()));
      // One call yields two results: the remainder is returned, and r is left holding the
      // quotient, truncated towards zero and with its sign, which is checked next.
      EXPECT_EQ(BN_div_word(r.get(), w), mpz_fdiv_ui(abs_a, w));
      mpz_tdiv_q_ui(want, ma, w);
      ASSERT_TRUE(same(r.get(), want, "div_word"));
    }
  }
}

TEST_F(BnGmp, Shifts) {
  const std::uint32_t seed = kSeed + 5;
  Generator g(seed);
  // The counts lie on and next to multiples of 32 and 64. The largest group surrounds 4160 bits,
  // which is 65 words of 64 bits or 130 words of 32 bits, so a right shift there removes exactly
  // the whole number, or just misses doing so.
  const int counts[] = {0, 1, 2, 31, 32, 33, 63, 64, 65, 95, 96, 97, 500, 4159, 4160, 4161};
  int i = 0;
  for (int n : kSizes) {
    for (int count : counts) {
      TRACE_CASE(seed, i++);
      BnPtr a = g.number(n);
      Mpz ma(a.get()), want;
      BnPtr r = make();
      mpz_mul_2exp(want, ma, static_cast<mp_bitcnt_t>(count));
      ASSERT_EQ(BN_lshift(r.get(), a.get(), count), 1);
      ASSERT_TRUE(same(r.get(), want, "lshift"));
      // Right shifts act on the magnitude, so the reference truncates: -5 shifted by one is -2,
      // where a floor shift would give -3.
      mpz_tdiv_q_2exp(want, ma, static_cast<mp_bitcnt_t>(count));
      ASSERT_EQ(BN_rshift(r.get(), a.get(), count), 1);
      ASSERT_TRUE(same(r.get(), want, "rshift"));
      BnPtr over(BN_dup(a.get()));
      ASSERT_EQ(BN_rshift(over.get(), over.get(), count), 1);
      ASSERT_TRUE(same(over.get(), want, "rshift (r = a)"));
      over.reset(BN_dup(a.get()));
      // The reference is computed again because want holds the right shift by now.
      mpz_mul_2exp(want, ma, static_cast<mp_bitcnt_t>(count));
      ASSERT_EQ(BN_lshift(over.get(), over.get(), count), 1);
      ASSERT_TRUE(same(over.get(), want, "lshift (r = a)"));
    }
    TRACE_CASE(seed, i++);
    BnPtr a = g.number(n);
    Mpz ma(a.get()), want;
    BnPtr r = make();
    mpz_mul_2exp(want, ma, 1);
    ASSERT_EQ(BN_lshift1(r.get(), a.get()), 1);
    ASSERT_TRUE(same(r.get(), want, "lshift1"));
    mpz_tdiv_q_2exp(want, ma, 1);
    ASSERT_EQ(BN_rshift1(r.get(), a.get()), 1);
    ASSERT_TRUE(same(r.get(), want, "rshift1"));
    ASSERT_EQ(BN_rshift1(a.get(), a.get()), 1);
    ASSERT_TRUE(same(a.get(), want, "rshift1 (r = a)"));
    // Both a and want hold the halved number here. Zero needs its own case, since mpz_sizeinbase
    // returns 1 for it while the bit count must be 0.
    EXPECT_EQ(BN_num_bits(a.get()), static_cast<int>(sign(want) == 0 ? 0 : mpz_sizeinbase(want, 2)));
  }
}

TEST_F(BnGmp, ModularOperations) {
  const std::uint32_t seed = kSeed + 6;
  Generator g(seed);
  int i = 0;
  for (int nm : {1, 2, 4, 8, 9, 16, 17, 33, 64}) {
    for (int k = 0; k < 16; ++k) {
      TRACE_CASE(seed, i++);
      BnPtr m = g.number(nm, false);
      // The operands are deliberately not reduced: they have up to twice the length of the
      // modulus, may be negative and may be zero. The general forms have to bring them into range
      // themselves.
      BnPtr a = g.number(g.below(2 * nm + 1)), b = g.number(g.below(2 * nm + 1));
      Mpz ma(a.get()), mb(b.get()), mm(m.get()), want;
      // Turns a five-argument modular routine into the three-argument shape of check_binary. The
      // inner lambda captures op by value because op is a parameter of the outer one and is gone
      // once that returns, while m and the context outlive the check.
      auto mod_op = [&](auto op) {
        return
            [&, op](BIGNUM* r, const BIGNUM* x, const BIGNUM* y) { return op(r, x, y, m.get(), ctx_.get()); };
      };
      mpz_add(want, ma, mb);
      mpz_mod(want, want, mm);
      ASSERT_TRUE(check_binary("mod_add", mod_op(BN_mod_add), a.get(), b.get(), want));
      mpz_sub(want, ma, mb);
      mpz_mod(want, want, mm);
      ASSERT_TRUE(check_binary("mod_sub", mod_op(BN_mod_sub), a.get(), b.get(), want));
      mpz_mul(want, ma, mb);
      mpz_mod(want, want, mm);
      ASSERT_TRUE(check_binary("mod_mul", mod_op(BN_mod_mul), a.get(), b.get(), want));
      BnPtr r = make();
      mpz_mul(want, ma, ma);
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_sqr(r.get(), a.get(), m.get(), ctx_.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_sqr"));
      mpz_mul_2exp(want, ma, 1);
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_lshift1(r.get(), a.get(), m.get(), ctx_.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_lshift1"));
      // The same count is used again for the quick shift below. With a modulus of one word it can
      // exceed the length of the modulus several times over.
      const int n = g.below(200);
      mpz_mul_2exp(want, ma, static_cast<mp_bitcnt_t>(n));
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_lshift(r.get(), a.get(), n, m.get(), ctx_.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_lshift"));

      // The quick forms, on reduced operands.
      BnPtr x = g.below_number(m.get()), y = g.below_number(m.get());
      Mpz mx(x.get()), my(y.get());
      // Two reduced operands add up to at most 2m - 2, and their difference is above -m, so a
      // single subtraction or addition of m is enough to bring either into range.
      mpz_add(want, mx, my);
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_add_quick(r.get(), x.get(), y.get(), m.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_add_quick"));
      mpz_sub(want, mx, my);
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_sub_quick(r.get(), x.get(), y.get(), m.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_sub_quick"));
      mpz_mul_2exp(want, mx, 1);
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_lshift1_quick(r.get(), x.get(), m.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_lshift1_quick"));
      mpz_mul_2exp(want, mx, static_cast<mp_bitcnt_t>(n));
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_lshift_quick(r.get(), x.get(), n, m.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_lshift_quick"));
      // Writes over x, so it follows all other uses of it.
      ASSERT_EQ(BN_mod_lshift_quick(x.get(), x.get(), n, m.get()), 1);
      ASSERT_TRUE(same(x.get(), want, "mod_lshift_quick (r = a)"));
    }
  }
}

TEST_F(BnGmp, GreatestCommonDivisor) {
  const std::uint32_t seed = kSeed + 7;
  Generator g(seed);
  auto gcd = [&](BIGNUM* r, const BIGNUM* a, const BIGNUM* b) { return BN_gcd(r, a, b, ctx_.get()); };
  int i = 0;
  for (int na : {0, 1, 2, 5, 8, 17, 33, 64}) {
    for (int nb : {0, 1, 3, 8, 16, 33, 65}) {
      for (int k = 0; k < 4; ++k) {
        TRACE_CASE(seed, i++);
        BnPtr a = g.number(na), b = g.number(nb);
        // Random numbers rarely share a large divisor, so every fourth case multiplies one into
        // both. The factor has 1 to 6 words and is shifted by up to 69 bits, so the common power
        // of two can be longer than a word.
        if (k == 3) {
          // A large common factor, with factors 2 in it.
          BnPtr c = g.number(g.below(6) + 1, false);
          ASSERT_EQ(BN_lshift(c.get(), c.get(), g.below(70)), 1);
          ASSERT_EQ(BN_mul(a.get(), a.get(), c.get(), ctx_.get()), 1);
          ASSERT_EQ(BN_mul(b.get(), b.get(), c.get(), ctx_.get()), 1);
        }
        Mpz ma(a.get()), mb(b.get()), want;
        // GMP returns a non-negative result for any signs and gives |b| for gcd(0, b) and 0 for
        // gcd(0, 0). The sizes of 0 make the library agree on those too.
        mpz_gcd(want, ma, mb);
        ASSERT_TRUE(check_binary("gcd", gcd, a.get(), b.get(), want));
      }
    }
  }
}

TEST_F(BnGmp, ModularInverse) {
  const std::uint32_t seed = kSeed + 8;
  Generator g(seed);
  int i = 0;
  // 64 words is 2048 bits, the last size of the binary method for odd moduli.
  for (int nn : {1, 2, 3, 8, 16, 33, 63, 64, 65, 66}) {
    for (int k = 0; k < 12; ++k) {
      TRACE_CASE(seed, i++);
      BnPtr n = g.number(nn);
      // Even k forces an odd modulus. Odd k leaves the parity to chance, so even moduli occur, and
      // with them pairs that have no inverse.
      if (k % 2 == 0) make_odd(n.get());
      BnPtr a = g.number(g.below(nn + 2));
      Mpz ma(a.get()), mn(n.get()), want;
      // A modulus of 1 or -1 is taken out of the normal path and checked on its own below, so the
      // test does not depend on how GMP treats it.
      const bool exists = mpz_invert(want, ma, mn) != 0 && mpz_cmpabs_ui(mn, 1) != 0;
      // Plain, and branch-free through the flag on a or on the modulus.
      for (int variant = 0; variant < 3; ++variant) {
        const bool secret = variant != 0;
        BnPtr ca(BN_dup(a.get())), cn(BN_dup(n.get()));
        if (variant == 1) BN_set_flags(ca.get(), BN_FLAG_CONSTANT_TIME);
        if (variant == 2) BN_set_flags(cn.get(), BN_FLAG_CONSTANT_TIME);
        const std::string name = secret ? "mod_inverse, branch-free" : "mod_inverse";
        BIGNUM* r = BN_mod_inverse(nullptr, ca.get(), cn.get(), ctx_.get());
        // Takes ownership at once, so the result is released on the continue paths and when an
        // assertion leaves the test. It may hold null.
        BnPtr owned(r);
        if (!exists) {
          if (mpz_cmpabs_ui(mn, 1) == 0) {
            // Everything is its own inverse modulo 1: 0.
            ASSERT_NE(r, nullptr) << name;
            EXPECT_TRUE(BN_is_zero(r)) << name;
            continue;
          }
          EXPECT_EQ(r, nullptr) << name;
          // The whole queue is compared, so there must be exactly one error. Its function code
          // also shows which routine ran: a flag on either a or the modulus has to lead to the
          // branch-free one. Reading the queue here also leaves it empty for the fixture's check.
          EXPECT_EQ(drain_errors(),
                    (std::vector<QueuedError>{bn_error(
                        secret ? BN_F_BN_MOD_INVERSE_NO_BRANCH : BN_F_BN_MOD_INVERSE, BN_R_NO_INVERSE)}))
              << name;
          continue;
        }
        ASSERT_NE(r, nullptr) << name;
        ASSERT_TRUE(same(r, want, name));
        // Writes the result over ca and so comes last. The returned pointer is ca itself and needs
        // no owner of its own.
        ASSERT_NE(BN_mod_inverse(ca.get(), ca.get(), cn.get(), ctx_.get()), nullptr);
        ASSERT_TRUE(same(ca.get(), want, name + " (r = a)"));
      }
    }
  }
}

// r = a^p mod m by every routine that applies, against GMP.
void check_exponentiation(BN_CTX* ctx, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m) {
  Mpz ma(a), mp(p), mm(m), want;
  if (sign(mp) == 0) {
    // GMP would give 0 for a zero exponent modulo 1, so that case is set by hand to what the
    // library returns.
    mpz_set_ui(want, 1);  // even when m is 1
  } else {
    mpz_powm(want, ma, mp, mm);
  }
  BnPtr r = make();
  ASSERT_EQ(BN_mod_exp(r.get(), a, p, m, ctx), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp"));
  ASSERT_EQ(BN_mod_exp_recp(r.get(), a, p, m, ctx), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp_recp"));
  if (!BN_is_odd(m)) {
    if (BN_is_zero(p)) return;
    EXPECT_EQ(BN_mod_exp_mont(r.get(), a, p, m, ctx, nullptr), 0);
    EXPECT_EQ(BN_mod_exp_mont_consttime(r.get(), a, p, m, ctx, nullptr), 0);
    // The two errors must appear in the order of the two calls above.
    EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{
                                  bn_error(BN_F_BN_MOD_EXP_MONT, BN_R_CALLED_WITH_EVEN_MODULUS),
                                  bn_error(BN_F_BN_MOD_EXP_MONT_CONSTTIME, BN_R_CALLED_WITH_EVEN_MODULUS)}));
    return;
  }
  ASSERT_EQ(BN_mod_exp_mont(r.get(), a, p, m, ctx, nullptr), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp_mont"));
  // The calls so far passed no context. Now one is prepared for m and shared by the following
  // calls, so both ways of supplying the Montgomery data are covered.
  MontPtr mont(BN_MONT_CONTEXT_new());
  ASSERT_EQ(BN_MONT_CONTEXT_set(mont.get(), m, ctx), 1);
  ASSERT_EQ(BN_mod_exp_mont(r.get(), a, p, m, ctx, mont.get()), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp_mont with a context"));
  ASSERT_EQ(BN_mod_exp_mont_consttime(r.get(), a, p, m, ctx, mont.get()), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp_mont_consttime"));
  // The flag is set on a copy because p belongs to the caller and is used without the flag again
  // below.
  BnPtr secret(BN_dup(p));
  BN_set_flags(secret.get(), BN_FLAG_CONSTANT_TIME);
  ASSERT_EQ(BN_mod_exp_mont(r.get(), a, secret.get(), m, ctx, nullptr), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp_mont with a secret exponent"));
  ASSERT_EQ(BN_mod_exp(r.get(), a, secret.get(), m, ctx), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp with a secret exponent"));
  // The result may be the base.
  BnPtr over(BN_dup(a));
  ASSERT_EQ(BN_mod_exp_mont(over.get(), over.get(), p, m, ctx, nullptr), 1);
  ASSERT_TRUE(same(over.get(), want, "mod_exp_mont (r = a)"));
  over.reset(BN_dup(a));
  ASSERT_EQ(BN_mod_exp_mont_consttime(over.get(), over.get(), p, m, ctx, nullptr), 1);
  ASSERT_TRUE(same(over.get(), want, "mod_exp_mont_consttime (r = a)"));
  // This routine takes its base as a single word, so the base must be non-negative and at most one
  // word long. Zero, with no words in use, qualifies.
  if (a->used <= 1 && a->negative == 0) {
    ASSERT_EQ(BN_mod_exp_mont_word(r.get(), BN_get_word(a), p, m, ctx, nullptr), 1);
    ASSERT_TRUE(same(r.get(), want, "mod_exp_mont_word"));
  }
  // Two bases: with a second power of 1 and with a real one.
  BnPtr zero = make();
  ASSERT_EQ(BN_zero(zero.get()), 1);
  // The second factor is a^0 = 1, so the product must still be a^p. The next call puts the neutral
  // factor first, as 0^0, which has to count as 1 too.
  ASSERT_EQ(BN_mod_exp2_mont(r.get(), a, p, a, zero.get(), m, ctx, nullptr), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp2_mont with p2 = 0"));
  ASSERT_EQ(BN_mod_exp2_mont(r.get(), zero.get(), zero.get(), a, p, m, ctx, mont.get()), 1);
  ASSERT_TRUE(same(r.get(), want, "mod_exp2_mont with a1 = p1 = 0"));
}

TEST_F(BnGmp, EveryExponentiationRoutine) {
  const std::uint32_t seed = kSeed + 9;
  Generator g(seed);
  int i = 0;
  for (int nm : {1, 2, 3, 4, 8, 9, 16, 17, 32, 33}) {
    for (int k = 0; k < 10; ++k) {
      TRACE_CASE(seed, i++);
      BnPtr m = g.number(nm, false);
      // The first six cases have an odd modulus and the last four an even one, so both the
      // Montgomery routines and their refusal of even moduli are exercised.
      make_odd(m.get(), k < 6);
      // Bases larger than the modulus, negative, one word, zero and one.
      BnPtr a;
      switch (k % 5) {
        case 0:
          a = g.number(nm + 1 + g.below(3));
          break;
        case 1:
          a = from_word(g.word() >> g.below(BN_WORD_BITS));
          break;
        case 2:
          // Reached for k = 2, which gives base 0, and for k = 7, which gives base 1.
          a = from_word(k < 5 ? 0 : 1);
          break;
        default:
          a = g.number(g.below(nm) + 1);
          break;
      }
      // The length runs from 0 to nm + 1 words, so the exponent may be zero or longer than the
      // modulus.
      BnPtr p = g.number(g.below(nm + 2), false);
      if (k == 3) p = from_word(1);
      check_exponentiation(ctx_.get(), a.get(), p.get(), m.get());
      // A failing ASSERT in the helper leaves only the helper, so the caller has to look for it
      // and stop.
      if (HasFatalFailure()) return;
    }
  }
  // The moduli of the small devices' keys, 512 to 2048 words of 32 bits, and the sizes
  // with kernels of their own (1024 to 4096 bits), with full exponents.
  for (int nm : {16, 32, 64, 1024 / BN_WORD_BITS, 1536 / BN_WORD_BITS, 2048 / BN_WORD_BITS,
                 3072 / BN_WORD_BITS, 4096 / BN_WORD_BITS}) {
    // The sizes given in bits depend on the word: 1024 bits are 16 words of 64 bits or 32 words of
    // 32 bits. Some lengths therefore occur twice, each time with new numbers.
    TRACE_CASE(seed, i++);
    BnPtr m = g.number(nm, false);
    make_odd(m.get());
    BnPtr a = g.below_number(m.get()), p = g.number(nm, false);
    check_exponentiation(ctx_.get(), a.get(), p.get(), m.get());
    if (HasFatalFailure()) return;
  }
}

TEST_F(BnGmp, WindowSizesChangeAtTheirThresholds) {
  const std::uint32_t seed = kSeed + 10;
  Generator g(seed);
  // One exponent length in bits, with the window width expected from bn_window_bits and from
  // bn_consttime_window_bits.
  struct Threshold {
    int bits;
    int sliding;
    int fixed;
  };
  // Each threshold of either rule and the bit count on each side of it.
  for (Threshold t : {Threshold{22, 1, 1}, Threshold{23, 1, 3}, Threshold{24, 3, 3}, Threshold{79, 3, 3},
                      Threshold{80, 4, 3}, Threshold{89, 4, 3}, Threshold{90, 4, 4}, Threshold{239, 4, 4},
                      Threshold{240, 5, 4}, Threshold{306, 5, 4}, Threshold{307, 5, 5}, Threshold{671, 5, 5},
                      Threshold{672, 6, 5}, Threshold{937, 6, 5}, Threshold{938, 6, 6}}) {
    TRACE_CASE(seed, t.bits);
    EXPECT_EQ(bn_window_bits(t.bits), t.sliding);
    EXPECT_EQ(bn_consttime_window_bits(t.bits), t.fixed);
    BnPtr m = g.number(16, false);
    make_odd(m.get());
    BnPtr p = g.number(words_for_bits(t.bits), false);
    // Makes the exponent exactly t.bits long. For t.bits = 80, a draw of 120 bits is shifted down
    // by 40. A draw of 70 bits gives a negative excess, is not shifted, and reaches 80 bits
    // through the top bit set in the next step.
    const int extra = BN_num_bits(p.get()) - t.bits;
    ASSERT_EQ(BN_rshift(p.get(), p.get(), extra > 0 ? extra : 0), 1);
    ASSERT_EQ(BN_set_bit(p.get(), t.bits - 1), 1);
    ASSERT_EQ(BN_num_bits(p.get()), t.bits);
    BnPtr a = g.number(17);
    check_exponentiation(ctx_.get(), a.get(), p.get(), m.get());
    if (HasFatalFailure()) return;
  }
}

TEST_F(BnGmp, TwoBaseExponentiation) {
  const std::uint32_t seed = kSeed + 11;
  Generator g(seed);
  int i = 0;
  for (int nm : {1, 2, 5, 16, 33}) {
    for (int k = 0; k < 8; ++k) {
      TRACE_CASE(seed, i++);
      BnPtr m = g.number(nm, false);
      make_odd(m.get());
      BnPtr a1 = g.number(g.below(nm + 2)), a2 = g.number(g.below(nm + 2));
      BnPtr p1 = g.number(g.below(nm + 1), false), p2 = g.number(g.below(nm + 1), false);
      Mpz ma1(a1.get()), ma2(a2.get()), mp1(p1.get()), mp2(p2.get()), mm(m.get()), want, other;
      mpz_powm(want, ma1, mp1, mm);
      mpz_powm(other, ma2, mp2, mm);
      mpz_mul(want, want, other);
      mpz_mod(want, want, mm);
      // Only when both exponents are zero is the product 1 without reduction, which differs from
      // GMP's 0 when m is 1.
      if (sign(mp1) == 0 && sign(mp2) == 0) mpz_set_ui(want, 1);
      BnPtr r = make();
      ASSERT_EQ(
          BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), a2.get(), p2.get(), m.get(), ctx_.get(), nullptr), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_exp2_mont"));
    }
  }
}

TEST_F(BnGmp, MontgomeryProductsAndReciprocalDivision) {
  const std::uint32_t seed = kSeed + 12;
  Generator g(seed);
  int i = 0;
  for (int nm : {1, 2, 3, 4, 7, 8, 15, 16, 17, 24, 31, 32, 33, 48, 64, 65, 96, 128}) {
    TRACE_CASE(seed, i++);
    BnPtr m = g.number(nm, false);
    make_odd(m.get());
    MontPtr mont(BN_MONT_CONTEXT_new());
    ASSERT_EQ(BN_MONT_CONTEXT_set(mont.get(), m.get(), ctx_.get()), 1);
    Mpz mm(m.get()), r_inverse, want, r_mod;
    mpz_set_ui(r_mod, 1);
    // This is R itself, in full and not reduced. It matches the R of the context because m has
    // exactly nm words, a length that making it odd does not change.
    mpz_mul_2exp(r_mod, r_mod, static_cast<mp_bitcnt_t>(BN_WORD_BITS * nm));
    // An odd m has no factor in common with a power of two, so the inverse exists.
    ASSERT_NE(mpz_invert(r_inverse, r_mod, mm), 0);
    // ninv N = -1 mod 2^w, and RR = R^2 mod N.
    EXPECT_EQ(static_cast<BN_WORD>(mont->ninv * m->words[0]), BN_WORD_MAX);
    mpz_mul(want, r_mod, r_mod);
    mpz_mod(want, want, mm);
    ASSERT_TRUE(same(&mont->RR, want, "RR"));
    for (int k = 0; k < 8; ++k) {
      BnPtr a = g.below_number(m.get()), b = g.below_number(m.get());
      Mpz ma(a.get()), mb(b.get());
      mpz_mul(want, ma, mb);
      // A Montgomery product is a * b * R^-1 mod N, so the reference multiplies by the inverse of
      // R where the library divides by R.
      mpz_mul(want, want, r_inverse);
      mpz_mod(want, want, mm);
      auto mont_mul = [&](BIGNUM* r, const BIGNUM* x, const BIGNUM* y) {
        return BN_mod_mul_montgomery(r, x, y, mont.get(), ctx_.get());
      };
      ASSERT_TRUE(check_binary("mod_mul_montgomery", mont_mul, a.get(), b.get(), want));
      BnPtr r = make();
      // The square kernel, and the product of a number below R (not below N) by one below N.
      mpz_mul(want, ma, ma);
      mpz_mul(want, want, r_inverse);
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_mul_montgomery(r.get(), a.get(), a.get(), mont.get(), ctx_.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_mul_montgomery (a = b)"));
      // This factor has the length of the modulus but may be larger than it. The product still
      // stays below R * N, because b is below N, and that is the range in which the reduction
      // leaves less than 2N and one subtraction finishes it.
      BnPtr high = g.number(nm, false);
      Mpz mh(high.get());
      mpz_mul(want, mh, mb);
      mpz_mul(want, want, r_inverse);
      mpz_mod(want, want, mm);
      ASSERT_EQ(BN_mod_mul_montgomery(r.get(), high.get(), b.get(), mont.get(), ctx_.get()), 1);
      ASSERT_TRUE(same(r.get(), want, "mod_mul_montgomery (a below R)"));
      ASSERT_EQ(BN_to_montgomery(r.get(), a.get(), mont.get(), ctx_.get()), 1);
      // The round trip must return a unchanged, since a is already below N. The second step also
      // runs in place.
      ASSERT_EQ(BN_from_montgomery(r.get(), r.get(), mont.get(), ctx_.get()), 1);
      ASSERT_TRUE(same(r.get(), ma, "from_montgomery(to_montgomery(a))"));
    }
    // Division by way of the reciprocal, for numbers up to twice the divisor's length.
    BN_RECP_CONTEXT recp;
    BN_RECP_CONTEXT_init(&recp);
    // The reciprocal is set up once for each modulus and then serves all eight divisions.
    ASSERT_EQ(BN_RECP_CONTEXT_set(&recp, m.get(), ctx_.get()), 1);
    for (int k = 0; k < 8; ++k) {
      BnPtr a = g.number(g.below(2 * nm + 1));
      Mpz ma(a.get()), wq, wr;
      mpz_tdiv_qr(wq, wr, ma, mm);
      BnPtr q = make(), r = make();
      ASSERT_EQ(BN_div_recp(q.get(), r.get(), a.get(), &recp, ctx_.get()), 1);
      ASSERT_TRUE(same(q.get(), wq, "div_recp quotient"));
      ASSERT_TRUE(same(r.get(), wr, "div_recp remainder"));
    }
    BN_RECP_CONTEXT_free(&recp);
  }
}

TEST_F(BnGmp, TextAndByteConversions) {
  const std::uint32_t seed = kSeed + 13;
  Generator g(seed);
  int i = 0;
  for (int n : kSizes) {
    TRACE_CASE(seed, i++);
    BnPtr a = g.number(n);
    Mpz ma(a.get());
    char* dec = BN_bn2dec(a.get());
    ASSERT_NE(dec, nullptr);
    char* want_dec = mpz_get_str(nullptr, 10, ma);
    EXPECT_STREQ(dec, want_dec);
    BIGNUM* back = nullptr;
    // The return value counts the characters read, including a minus sign, so it must equal the
    // length of the text. Starting from a null pointer makes the routine create the number, which
    // owned then releases.
    EXPECT_EQ(BN_dec2bn(&back, dec), static_cast<int>(std::strlen(dec)));
    BnPtr owned(back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(BN_cmp(back, a.get()), 0);
    // The two texts come from different allocators and each has to go back to its own: this one to
    // the library, the other to GMP with its size.
    CRYPTO_free(dec);
    void (*release)(void*, std::size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(want_dec, std::strlen(want_dec) + 1);

    char* hex = BN_bn2hex(a.get());
    ASSERT_NE(hex, nullptr);
    std::string lower = hex;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string want_hex = ma.hex();
    // The sign is split off because the padding belongs between it and the digits: GMP's -abc has
    // to become -0abc. A plain 0 stays a single digit.
    const bool negative = !want_hex.empty() && want_hex[0] == '-';
    std::string digits = want_hex.substr(negative ? 1 : 0);
    if (digits.size() % 2 != 0 && digits != "0") digits = "0" + digits;  // whole bytes
    EXPECT_EQ(lower, (negative ? "-" : "") + digits);
    // The text is parsed as the library wrote it, not in its lowered form. This time back already
    // holds a number, so the parse into an existing object is covered, and owned goes on releasing
    // it.
    EXPECT_EQ(BN_hex2bn(&back, hex), static_cast<int>(std::strlen(hex)));
    EXPECT_EQ(BN_cmp(back, a.get()), 0);
    CRYPTO_free(hex);

    // The extra byte gives the vector an element even when the number is zero and has no bytes.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(a.get())) + 1);
    const int length = BN_bn2bin(a.get(), bytes.data());
    std::size_t count = 0;
    std::vector<unsigned char> want_bytes(bytes.size() + 8);
    // The arguments ask for single bytes with the most significant first, the order the library
    // writes. For zero the count is 0, so the length must be 0 as well.
    mpz_export(want_bytes.data(), &count, 1, 1, 1, 0, ma);
    ASSERT_EQ(static_cast<std::size_t>(length), count);
    EXPECT_EQ(std::memcmp(bytes.data(), want_bytes.data(), count), 0);
    BnPtr from_bytes(BN_bin2bn(bytes.data(), length, nullptr));
    ASSERT_NE(from_bytes, nullptr);
    Mpz abs_a;
    // The bytes carry no sign, so the number read back is compared with the magnitude.
    mpz_abs(abs_a, ma);
    ASSERT_TRUE(same(from_bytes.get(), abs_a, "bin2bn(bn2bin(a))"));
  }
}

}  // namespace
