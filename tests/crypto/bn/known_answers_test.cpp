// Known answers: the exponentiation vectors of tests/data/bn, run through every routine
// that applies, and tables of the arithmetic's edge cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"
#include "support.h"
#include "support/vector_file.h"

namespace {

using namespace bn_testing;

// The numbers stay as text here and are parsed anew for every vector, while where names the block
// in failure messages.
struct ExpVector {
  std::string where;
  std::string base, exponent, modulus, result;
};

// The blocks of the files in tests/data/bn: base, exponent, modulus and result, as signed
// hexadecimal text.
std::vector<ExpVector> load_vectors() {
  std::vector<ExpVector> out;
  for (const testing_support::VectorBlock& block : testing_support::read_vector_files("bn")) {
    // All four fields start empty, so the check after the inner loop can tell a field that never
    // appeared. If a field appears twice in a block, the later value replaces the earlier one.
    ExpVector v{block.where, "", "", "", ""};
    for (const testing_support::VectorField& field : block.fields) {
      std::string* slot = field.name == "base"       ? &v.base
                          : field.name == "exponent" ? &v.exponent
                          : field.name == "modulus"  ? &v.modulus
                          : field.name == "result"   ? &v.result
                                                     : nullptr;
      // An unknown name fails the test but does not stop the loading, so one run reports every
      // such field. The function returns a value, so gtest's ASSERT macros, which return nothing,
      // cannot be used here; ADD_FAILURE and EXPECT can.
      if (slot == nullptr) {
        ADD_FAILURE() << block.where << ": unknown field " << field.name;
        continue;
      }
      *slot = field.value;
    }
    // A field present with an empty value counts as missing too.
    EXPECT_FALSE(v.base.empty() || v.exponent.empty() || v.modulus.empty() || v.result.empty())
        << block.where << ": a field is missing";
    out.push_back(v);
  }
  return out;
}

TEST(BnKnownAnswers, EveryExponentiationRoutineGivesTheKnownResult) {
  const std::vector<ExpVector> vectors = load_vectors();
  // Without this, an empty set of vectors would leave the loop nothing to do and the test would
  // pass having checked nothing.
  ASSERT_FALSE(vectors.empty());
  CtxPtr ctx(BN_CTX_new());
  for (const ExpVector& v : vectors) {
    SCOPED_TRACE(v.where);
    BnPtr a = from_hex(v.base), p = from_hex(v.exponent), m = from_hex(v.modulus), r = make();
    // The expected result goes through the same parse and print as the computed one, so the
    // comparison does not depend on how the data file spells the number.
    const std::string want = to_hex(from_hex(v.result).get());
    // The lambda holds r by reference, and the routine runs while the argument ok is being
    // evaluated, so r already holds that routine's answer when the body prints it. Each call
    // therefore has to write to r and no other number.
    auto expect = [&](const char* routine, int ok) {
      EXPECT_EQ(ok, 1) << routine;
      EXPECT_EQ(to_hex(r.get()), want) << routine;
    };
    expect("mod_exp", BN_mod_exp(r.get(), a.get(), p.get(), m.get(), ctx.get()));
    expect("mod_exp_recp", BN_mod_exp_recp(r.get(), a.get(), p.get(), m.get(), ctx.get()));
    // Everything below uses Montgomery reduction, which needs an odd modulus. Vectors with an even
    // modulus end here, covered by the two routines above.
    if (!BN_is_odd(m.get())) continue;
    expect("mod_exp_mont", BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr));
    expect("mod_exp_mont_consttime",
           BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr));
    // This routine takes its base as a single BN_WORD, which has no sign and no second word. A
    // base of zero, with used equal to 0, still qualifies.
    if (a->used <= 1 && a->negative == 0) {
      expect("mod_exp_mont_word",
             BN_mod_exp_mont_word(r.get(), BN_get_word(a.get()), p.get(), m.get(), ctx.get(), nullptr));
    }
    // The two-base routine computes a^p * 0^0 mod m. The second factor must count as 1, so the
    // answer has to be the same as for the single power.
    BnPtr zero = make();
    ASSERT_EQ(BN_zero(zero.get()), 1);
    expect("mod_exp2_mont",
           BN_mod_exp2_mont(r.get(), a.get(), p.get(), zero.get(), zero.get(), m.get(), ctx.get(), nullptr));
    // The same with the exponent marked secret, which the flag rule routes to the
    // constant-time routine.
    BIGNUM view = BN_consttime_view(p.get());
    expect("mod_exp_mont, secret exponent",
           BN_mod_exp_mont(r.get(), a.get(), &view, m.get(), ctx.get(), nullptr));
  }
  // Checked once after all vectors: a routine that returns 1 but leaves an entry in the error
  // queue still fails the test.
  EXPECT_TRUE(drain_errors().empty());
}

TEST(BnKnownAnswers, RoutinesThatCannotHonourASecretExponentRefuseIt) {
  CtxPtr ctx(BN_CTX_new());
  // Each routine below gets a modulus of a parity it accepts, even for the reciprocal method and
  // odd for Montgomery, so the flag on the exponent is the only ground for refusal.
  BnPtr a = from_word(4), p = from_word(13), even = from_word(498), odd = from_word(497), r = make();
  BN_set_flags(p.get(), BN_FLAG_CONSTANT_TIME);
  ERR_clear_queue();
  // The refusal is -1, distinct from the 0 that the Montgomery routines return for an even modulus
  // in the next test.
  EXPECT_EQ(BN_mod_exp_recp(r.get(), a.get(), p.get(), even.get(), ctx.get()), -1);
  EXPECT_EQ(BN_mod_exp_mont_word(r.get(), 4, p.get(), odd.get(), ctx.get(), nullptr), -1);
  // The queue is compared as a whole list, so it must hold exactly one error per call, in the
  // order of the calls.
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{
                                bn_error(BN_F_BN_MOD_EXP_RECP, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED),
                                bn_error(BN_F_BN_MOD_EXP_MONT_WORD, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED)}));
}

TEST(BnKnownAnswers, EvenAndZeroModuliAreRefusedWhereMontgomeryIsNeeded) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr a = from_word(4), p = from_word(13), r = make();
  // Zero counts as even here: it must give the same error as 498, not one about division by zero.
  for (BN_WORD modulus : {498u, 0u}) {
    SCOPED_TRACE(modulus);
    BnPtr m = from_word(modulus);
    // Cleared on each pass, since the list compared below must hold the errors of this modulus
    // alone.
    ERR_clear_queue();
    EXPECT_EQ(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 0);
    EXPECT_EQ(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 0);
    EXPECT_EQ(BN_mod_exp_mont_word(r.get(), 4, p.get(), m.get(), ctx.get(), nullptr), 0);
    EXPECT_EQ(BN_mod_exp2_mont(r.get(), a.get(), p.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr), 0);
    const int even = BN_R_CALLED_WITH_EVEN_MODULUS;
    EXPECT_EQ(drain_errors(),
              (std::vector<QueuedError>{
                  bn_error(BN_F_BN_MOD_EXP_MONT, even), bn_error(BN_F_BN_MOD_EXP_MONT_CONSTTIME, even),
                  bn_error(BN_F_BN_MOD_EXP_MONT_WORD, even), bn_error(BN_F_BN_MOD_EXP2_MONT, even)}));
  }
  // The general entry takes the reciprocal method for an even modulus.
  BnPtr m = from_word(498);
  // Modulo 498, 4^4 = 256, 4^8 = 298, 4^12 = 298 * 256 = 94, and 4^13 = 94 * 4 = 376.
  EXPECT_EQ(BN_mod_exp(r.get(), a.get(), p.get(), m.get(), ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "178");  // 376
}

TEST(BnKnownAnswers, MontgomerySetUpForSeven) {
  CtxPtr ctx(BN_CTX_new());
  MontPtr mont(BN_MONT_CONTEXT_new());
  BnPtr seven = from_word(7);
  ASSERT_EQ(BN_MONT_CONTEXT_set(mont.get(), seven.get(), ctx.get()), 1);
  // -7^-1 mod 2^w; R = 2^w, and R^2 mod 7 is 2^64 mod 7 = 2 or 2^128 mod 7 = 4.
  EXPECT_EQ(static_cast<BN_WORD>(mont->ninv * 7), BN_WORD_MAX);
  // 0x49249249 * 7 = 2^33 - 1, whose low 32 bits are all ones, that is -1 mod 2^32.
  if (BN_WORD_BITS == 32) {
    EXPECT_EQ(mont->ninv, 0x49249249u);
  }
  // ri is the exponent of R in bits. Seven fits in one word, so R is a single word wide.
  EXPECT_EQ(mont->ri, BN_WORD_BITS);
  // 2^3 = 1 mod 7, so only the exponent mod 3 matters: 64 leaves 1, giving 2, and 128 leaves 2,
  // giving 4.
  EXPECT_EQ(to_hex(&mont->RR), BN_WORD_BITS == 32 ? "2" : "4");
  EXPECT_EQ(to_hex(&mont->N), "7");
  // This context lives on the stack, so it is initialised before the copy and released by hand at
  // the end. The checks in between are EXPECTs, which do not return early and so always reach the
  // release.
  BN_MONT_CONTEXT copy;
  BN_MONT_CONTEXT_init(&copy);
  ASSERT_EQ(BN_MONT_CONTEXT_copy(&copy, mont.get()), &copy);
  EXPECT_EQ(copy.ninv, mont->ninv);
  EXPECT_EQ(copy.ri, BN_WORD_BITS);
  EXPECT_EQ(BN_cmp(&copy.RR, &mont->RR), 0);
  BN_MONT_CONTEXT_free(&copy);
}

// One row of the table below. The four functions share a signature, result first, so one loop can
// call them all through op.
struct Binary {
  const char* name;
  int (*op)(BIGNUM*, const BIGNUM*, const BIGNUM*);
  const char* a;
  const char* b;
  const char* want;  // hex, or null for a failure
};

TEST(BnKnownAnswers, SignedAdditionAndSubtraction) {
  for (const Binary& c : {
           // The rows cover a sum that cancels to zero, results whose sign comes from the larger
           // magnitude, a carry out of ffffffff and the matching borrow. uadd works on magnitudes:
           // the minus on ffffffffffffffff is ignored and the sum is 2^64.
           Binary{"add", BN_add, "5", "-5", "0"},
           Binary{"add", BN_add, "-5", "3", "-2"},
           Binary{"add", BN_add, "ffffffff", "1", "100000000"},
           Binary{"sub", BN_sub, "-3", "-5", "2"},
           Binary{"sub", BN_sub, "-5", "3", "-8"},
           Binary{"sub", BN_sub, "3", "5", "-2"},
           Binary{"sub", BN_sub, "100000000", "1", "ffffffff"},
           Binary{"usub", BN_usub, "5", "7", nullptr},
           Binary{"uadd", BN_uadd, "-ffffffffffffffff", "1", "10000000000000000"},
       }) {
    SCOPED_TRACE(std::string(c.name) + " " + c.a + " " + c.b);
    BnPtr a = from_hex(c.a), b = from_hex(c.b), r = make();
    ERR_clear_queue();
    const int ok = c.op(r.get(), a.get(), b.get());
    // The only such row is 5 - 7 in usub, which has no way to give a negative result.
    if (c.want == nullptr) {
      EXPECT_EQ(ok, 0);
      EXPECT_TRUE(drain_errors().empty()) << "equal lengths fail without an error";
      continue;
    }
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(to_hex(r.get()), c.want);
    EXPECT_TRUE(well_formed(r.get()));
  }
  // A two-word b: 2^w.
  BnPtr a = from_word(5), b = make(), r = make();
  // Now b has more words than a, and unlike 5 - 7 above, this failure must also queue an error.
  ASSERT_EQ(BN_set_bit(b.get(), BN_WORD_BITS), 1);
  ERR_clear_queue();
  EXPECT_EQ(BN_usub(r.get(), a.get(), b.get()), 0);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{bn_error(BN_F_BN_USUB, BN_R_ARG2_LT_ARG3)}));
}

TEST(BnKnownAnswers, OneWordOperations) {
  struct Case {
    const char* name;
    // The operand is also the result: the number is changed in place.
    int (*op)(BIGNUM*, BN_WORD);
    const char* a;
    BN_WORD w;
    const char* want;
  };
  for (const Case& c : {
           // The rows cross zero in both directions, carry or borrow across a word boundary, and
           // end on exactly zero. -12 times 0 must print as "0", so the minus sign has to go when
           // the value becomes zero.
           Case{"add_word", BN_add_word, "-5", 7, "2"},
           Case{"add_word", BN_add_word, "-5", 5, "0"},
           Case{"add_word", BN_add_word, "-7", 5, "-2"},
           Case{"add_word", BN_add_word, "a1e5e521", 0x7FFFFFFF, "121e5e520"},
           Case{"add_word", BN_add_word, "ffffffffffffffff", 1, "10000000000000000"},
           Case{"sub_word", BN_sub_word, "3", 5, "-2"},
           Case{"sub_word", BN_sub_word, "0", 5, "-5"},
           Case{"sub_word", BN_sub_word, "-3", 5, "-8"},
           Case{"sub_word", BN_sub_word, "100000000", 1, "ffffffff"},
           Case{"sub_word", BN_sub_word, "5", 5, "0"},
           Case{"mul_word", BN_mul_word, "-ffffffff", 0xFFFFFFFF, "-fffffffe00000001"},
           Case{"mul_word", BN_mul_word, "-12", 0, "0"},
       }) {
    SCOPED_TRACE(std::string(c.name) + " " + c.a);
    BnPtr a = from_hex(c.a);
    ASSERT_EQ(c.op(a.get(), c.w), 1);
    EXPECT_EQ(to_hex(a.get()), c.want);
    EXPECT_TRUE(well_formed(a.get()));
  }
  BnPtr a = from_hex("10000000000000005");  // 2^64 + 5
  // The return value is the remainder and the quotient replaces a. 2^64 leaves 1 on division by 3,
  // and 1 + 5 = 6 leaves 0.
  EXPECT_EQ(BN_div_word(a.get(), 3), 0u);
  char* text = BN_bn2dec(a.get());
  EXPECT_STREQ(text, "6148914691236517207");
  // BN_bn2dec returns a string that the caller owns and must release.
  CRYPTO_free(text);
  // BN_WORD_MAX can serve as the failure value because a true remainder is smaller than its
  // one-word divisor and so never reaches it.
  EXPECT_EQ(BN_div_word(a.get(), 0), BN_WORD_MAX);
  EXPECT_EQ(BN_mod_word(a.get(), 0), BN_WORD_MAX);
  BnPtr small = from_word(3, true);
  // The remainder is that of the magnitude, 3, although the number is -3. The quotient is zero and
  // must lose the minus sign.
  EXPECT_EQ(BN_div_word(small.get(), 5), 3u);
  EXPECT_TRUE(BN_is_zero(small.get()) && !BN_is_negative(small.get()));
}

TEST(BnKnownAnswers, DivisionSignsAndFailures) {
  CtxPtr ctx(BN_CTX_new());
  struct Case {
    const char* a;
    const char* d;
    const char* q;
    const char* r;
  };
  // Quotients round toward zero and the remainder takes the sign of the dividend, so a = q * d + r
  // holds: -7 = -3 * 2 - 1 and 7 = -3 * -2 + 1. In the last row 2^32 * (2^64 - 1) = 2^96 - 2^32,
  // which leaves 2^32 - 1.
  for (const Case& c : {Case{"-7", "2", "-3", "-1"}, Case{"7", "-2", "-3", "1"}, Case{"-7", "-2", "3", "-1"},
                        Case{"3", "7", "0", "3"}, Case{"-3", "7", "0", "-3"},
                        Case{"123456789abcdef0123456789", "100000000", "123456789abcdef01", "23456789"},
                        Case{"ffffffffffffffffffffffff", "ffffffffffffffff", "100000000", "ffffffff"}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.d);
    // The flag on the divisor sends BN_div to its branch-free variant, which must give the same
    // quotient and remainder.
    for (bool secret : {false, true}) {
      BnPtr a = from_hex(c.a), d = from_hex(c.d), q = make(), r = make();
      if (secret) BN_set_flags(d.get(), BN_FLAG_CONSTANT_TIME);
      ASSERT_EQ(BN_div(q.get(), r.get(), a.get(), d.get(), ctx.get()), 1);
      EXPECT_EQ(to_hex(q.get()), c.q);
      EXPECT_EQ(to_hex(r.get()), c.r);
    }
  }
  BnPtr a = from_hex("-7"), two = from_word(2), r = make();
  // Plain division would leave -1 here; this function moves the remainder into the range from 0 up
  // to the modulus.
  ASSERT_EQ(BN_mod_nonneg(r.get(), a.get(), two.get(), ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "1");

  ERR_clear_queue();
  BnPtr zero = make();
  ASSERT_EQ(BN_zero(zero.get()), 1);
  EXPECT_EQ(BN_div(r.get(), nullptr, a.get(), zero.get(), ctx.get()), 0);
  // The same division by zero again, but now the error must carry the name of the branch-free
  // function.
  BN_set_flags(zero.get(), BN_FLAG_CONSTANT_TIME);
  EXPECT_EQ(BN_div(r.get(), nullptr, a.get(), zero.get(), ctx.get()), 0);
  BnPtr loose = from_hex("123456789");
  loose->words[loose->used++] = 0;  // a top word of zero: not normalised
  EXPECT_EQ(BN_div(r.get(), nullptr, loose.get(), two.get(), ctx.get()), 0);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{bn_error(BN_F_BN_DIV, BN_R_DIV_BY_ZERO),
                                                      bn_error(BN_F_BN_DIV_NO_BRANCH, BN_R_DIV_BY_ZERO),
                                                      bn_error(BN_F_BN_DIV, BN_R_NOT_INITIALIZED)}));
}

TEST(BnKnownAnswers, GcdInverseAndReducedShifts) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr r = make();
  struct Gcd {
    const char* a;
    const char* b;
    const char* want;
  };
  // Signs are ignored: 12 and -18 give 6. Zero is neutral, so gcd(-8, 0) is 8, and gcd(0, 0) is 0.
  // The last row is 2^32 and 3 * 2^30, which share 2^30.
  for (const Gcd& c : {Gcd{"c", "-12", "6"}, Gcd{"0", "5", "5"}, Gcd{"0", "0", "0"}, Gcd{"-8", "0", "8"},
                       Gcd{"100000000", "c0000000", "40000000"}}) {
    BnPtr a = from_hex(c.a), b = from_hex(c.b);
    ASSERT_EQ(BN_gcd(r.get(), a.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(to_hex(r.get()), c.want) << c.a << " " << c.b;
  }
  BnPtr three = from_word(3), seven = from_word(7), two = from_word(2), four = from_word(4);
  for (bool secret : {false, true}) {
    // The flag is set on a duplicate, so that three itself stays unmarked for the shift further
    // down.
    BnPtr a(BN_dup(three.get()));
    if (secret) BN_set_flags(a.get(), BN_FLAG_CONSTANT_TIME);
    // On success the function returns the result number it was given. 3 * 5 = 15 = 2 * 7 + 1, so
    // the inverse is 5.
    ASSERT_EQ(BN_mod_inverse(r.get(), a.get(), seven.get(), ctx.get()), r.get());
    EXPECT_EQ(to_hex(r.get()), "5");
  }
  ERR_clear_queue();
  // 2 and 4 share the factor 2, so no inverse exists and the return value is null.
  EXPECT_EQ(BN_mod_inverse(nullptr, two.get(), four.get(), ctx.get()), nullptr);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{bn_error(BN_F_BN_MOD_INVERSE, BN_R_NO_INVERSE)}));

  // A 2049-bit odd modulus takes the general method; its answer must still be an inverse.
  BnPtr n = make(), a = from_hex("123456789abcdef"), check = make();
  // n becomes 2^2048 + 1: the set bit makes it 2049 bits long and the added one makes it odd.
  ASSERT_EQ(BN_set_bit(n.get(), 2048), 1);
  ASSERT_EQ(BN_add_word(n.get(), 1), 1);
  ASSERT_EQ(BN_mod_inverse(r.get(), a.get(), n.get(), ctx.get()), r.get());
  // No known inverse is stored for this modulus; the answer is checked by its defining property, r
  // * a = 1 mod n.
  ASSERT_EQ(BN_mod_mul(check.get(), r.get(), a.get(), n.get(), ctx.get()), 1);
  EXPECT_TRUE(BN_is_one(check.get()));

  BnPtr m = from_hex("1000"), big = from_hex("10000");
  ASSERT_EQ(BN_mod_lshift_quick(r.get(), three.get(), 20, m.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "0");  // 3 * 2^20 is a multiple of 2^12
  ERR_clear_queue();
  // The quick shift requires an input already below the modulus, and 0x10000 is not below 0x1000.
  EXPECT_EQ(BN_mod_lshift_quick(r.get(), big.get(), 1, m.get()), 0);
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{bn_error(BN_F_BN_MOD_LSHIFT_QUICK, BN_R_INPUT_NOT_REDUCED)}));
}

TEST(BnKnownAnswers, ComparisonsBitsAndShifts) {
  // 2^(2w + 28): three words at either width.
  BnPtr three_words = make(), one_word = from_word(1);
  ASSERT_EQ(BN_set_bit(three_words.get(), 2 * BN_WORD_BITS + 28), 1);
  // When the lengths differ, BN_ucmp returns the difference in word counts, here 3 - 1 = 2, so
  // callers may rely only on its sign. BN_cmp below gives exactly -1, 0 or 1.
  EXPECT_EQ(BN_ucmp(three_words.get(), one_word.get()), 2);
  EXPECT_LT(BN_ucmp(one_word.get(), three_words.get()), 0);
  BnPtr minus_one = from_word(1, true), zero = make(), minus_two = from_word(2, true);
  ASSERT_EQ(BN_zero(zero.get()), 1);
  EXPECT_EQ(BN_cmp(minus_one.get(), zero.get()), -1);
  EXPECT_EQ(BN_cmp(minus_two.get(), minus_one.get()), -1);
  EXPECT_EQ(BN_cmp(minus_one.get(), minus_two.get()), 1);
  EXPECT_EQ(BN_cmp(three_words.get(), one_word.get()), 1);
  // A null pointer compares equal to another null and greater than a number.
  EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(BN_cmp(one_word.get(), nullptr), -1);
  EXPECT_EQ(BN_cmp(nullptr, one_word.get()), 1);

  // The first element names its type so that the list can be deduced; the others are bare braces
  // converted to it. Zero has no bits at all, and each other value needs the index of its highest
  // set bit plus one.
  for (auto [w, bits] : {std::pair<BN_WORD, int>{0, 0},
                         {1, 1},
                         {0xFF, 8},
                         {0x100, 9},
                         {0x80000000, 32},
                         {kTopBit, BN_WORD_BITS},
                         {BN_WORD_MAX, BN_WORD_BITS}}) {
    EXPECT_EQ(BN_num_bits_word(w), bits) << w;
  }
  EXPECT_EQ(BN_num_bits(three_words.get()), 2 * BN_WORD_BITS + 29);
  // Rounded up to whole bytes: 93 bits take 12 bytes with 32-bit words, and 157 bits take 20 with
  // 64-bit words.
  EXPECT_EQ(BN_num_bytes(three_words.get()), (2 * BN_WORD_BITS + 29 + 7) / 8);

  BnPtr r = make();
  // The count covers every word in use, so nothing remains.
  ASSERT_EQ(BN_rshift(r.get(), three_words.get(), BN_WORD_BITS * three_words->used), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  BnPtr minus_three = from_word(3, true);
  // The shift works on the magnitude and keeps the sign: 3 >> 1 = 1, hence -1, where a two's
  // complement shift would give -2. For -1 the magnitude becomes 0 and the sign must go too.
  ASSERT_EQ(BN_rshift1(r.get(), minus_three.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "-1");
  ASSERT_EQ(BN_rshift1(r.get(), minus_one.get()), 1);
  EXPECT_TRUE(BN_is_zero(r.get()) && !BN_is_negative(r.get()));
  EXPECT_EQ(BN_lshift(r.get(), one_word.get(), -1), 0);
  EXPECT_EQ(BN_rshift(r.get(), one_word.get(), -1), 0);

  EXPECT_EQ(BN_set_bit(r.get(), -1), 0);
  // BN_set_bit adds a bit to whatever the number holds, so the exact value checked below needs a
  // start from zero.
  ASSERT_EQ(BN_zero(r.get()), 1);
  ASSERT_EQ(BN_set_bit(r.get(), 95), 1);
  // Bit 95 is the top bit of the third 32-bit word, or bit 31 of the second 64-bit word.
  EXPECT_EQ(r->used, 95 / BN_WORD_BITS + 1);
  EXPECT_EQ(to_hex(r.get()), "800000000000000000000000");
  EXPECT_EQ(BN_is_bit_set(r.get(), 95), 1);
  EXPECT_EQ(BN_is_bit_set(r.get(), 94), 0);
  // With 32-bit words bit 96 lies past the last word in use, and it must read as 0, as must a
  // negative index.
  EXPECT_EQ(BN_is_bit_set(r.get(), 96), 0);
  EXPECT_EQ(BN_is_bit_set(r.get(), -1), 0);
}

TEST(BnKnownAnswers, WordArrayPrimitives) {
  BN_WORD a[5] = {BN_WORD_MAX, BN_WORD_MAX, BN_WORD_MAX, BN_WORD_MAX, BN_WORD_MAX};
  BN_WORD b[5] = {1, 0, 0, 0, 0};
  BN_WORD r[10] = {};
  // The 1 added to the lowest word carries through all five, leaving zeros and a carry out.
  EXPECT_EQ(bn_add_words(r, a, b, 5), 1u);
  EXPECT_EQ(r[4], 0u);
  // 1 - (2^(5w) - 1) = 2 - 2^(5w), so the words hold 2 and the borrow is 1.
  EXPECT_EQ(bn_sub_words(r, b, a, 5), 1u);
  EXPECT_EQ(r[0], 2u);
  EXPECT_EQ(r[4], 0u);
  // A count of zero or below does no work and returns a zero carry.
  EXPECT_EQ(bn_add_words(r, a, b, 0), 0u);
  EXPECT_EQ(bn_mul_words(r, a, 0, 3), 0u);
  EXPECT_EQ(bn_mul_add_words(r, a, -1, 3), 0u);
  // (2^w - 1)^2 = (2^w - 2) * 2^w + 1, so the lowest word is 1 and the carry 2^w - 2. Each later
  // word passes on the same carry.
  EXPECT_EQ(bn_mul_words(r, a, 5, BN_WORD_MAX), BN_WORD_MAX - 1);
  EXPECT_EQ(r[0], 1u);
  r[0] = BN_WORD_MAX;
  EXPECT_EQ(bn_mul_add_words(r, a, 1, BN_WORD_MAX), BN_WORD_MAX);  // (2^w-1)^2 + 2^w-1 = (2^w-1) 2^w
  EXPECT_EQ(r[0], 0u);
  // Each word is squared on its own into a low and high pair, with no cross products; the true
  // square of the two-word number would have 0 in r[1].
  bn_sqr_words(r, a, 2);
  EXPECT_EQ(r[0], 1u);
  EXPECT_EQ(r[1], BN_WORD_MAX - 1);
  // The high word must be below the divisor for the quotient to fit in one word. This is the
  // extreme case: 2^(2w-1) - 1 divided by 2^(w-1) gives 2^w - 1.
  EXPECT_EQ(bn_div_words(kTopBit - 1, BN_WORD_MAX, kTopBit), BN_WORD_MAX);
  // A divisor whose top bit is clear. 3 divides 2^w - 1, so 2^w / 3 rounds down to BN_WORD_MAX /
  // 3.
  EXPECT_EQ(bn_div_words(1, 0, 3), BN_WORD_MAX / 3);
  // The highest words decide: a has all ones there and b has zero.
  EXPECT_EQ(bn_cmp_words(a, b, 5), 1);
  EXPECT_EQ(bn_cmp_words(b, a, 5), -1);
  EXPECT_EQ(bn_cmp_words(a, a, 5), 0);

  // The Comba kernels against rows of products, on all-ones words where every column
  // carries the most.
  BN_WORD ones[8], comba[16], rows[16], t[16];
  for (BN_WORD& w : ones) w = BN_WORD_MAX;
  bn_mul_comba8(comba, ones, ones);
  bn_mul_normal(rows, ones, 8, ones, 8);
  EXPECT_EQ(std::vector<BN_WORD>(comba, comba + 16), std::vector<BN_WORD>(rows, rows + 16));
  // rows still holds the product from above; both factors were ones, so it is the expected square
  // as well.
  bn_sqr_comba8(comba, ones);
  EXPECT_EQ(std::vector<BN_WORD>(comba, comba + 16), std::vector<BN_WORD>(rows, rows + 16));
  bn_mul_comba4(comba, ones, ones);
  bn_mul_normal(rows, ones, 4, ones, 4);
  // Four words by four fill only eight; the upper halves of both arrays still hold the earlier
  // results and are left out.
  EXPECT_EQ(std::vector<BN_WORD>(comba, comba + 8), std::vector<BN_WORD>(rows, rows + 8));
  bn_sqr_comba4(comba, ones);
  EXPECT_EQ(std::vector<BN_WORD>(comba, comba + 8), std::vector<BN_WORD>(rows, rows + 8));
  // The general squaring needs scratch space of its own, which t provides.
  bn_sqr_normal(comba, ones, 4, t);
  EXPECT_EQ(std::vector<BN_WORD>(comba, comba + 8), std::vector<BN_WORD>(rows, rows + 8));
}

// Products and squares of the sizes where the kernels change hands agree with the
// schoolbook rows, on every target (the differential tests run on the host only).
TEST(BnKnownAnswers, ProductsAcrossKernelBoundaries) {
  CtxPtr ctx(BN_CTX_new());
  // Builds a repeatable number of exactly the given length. The multiplier is 1 mod 4 and the
  // increment 3 mod 4, so x mod 4 drops by one each step and every fourth word becomes all ones:
  // words 0, 4, 8 from seed 1, and words 1, 5, 9 from seed 2.
  auto filled = [](int words, BN_WORD seed) {
    std::vector<BN_WORD> w(static_cast<std::size_t>(words));
    BN_WORD x = seed;
    for (BN_WORD& v : w) {
      x = x * 1664525u + 1013904223u;
      v = (x & 3) == 0 ? BN_WORD_MAX : x;
    }
    // A top word of zero would shorten the number and test another size than the one asked for.
    w.back() |= kTopBit;
    BnPtr a = make();
    set_words(a.get(), w);
    return a;
  };
  // The reference answer comes straight from bn_mul_normal, which needs room for the words of both
  // factors together.
  auto schoolbook = [](const BIGNUM* a, const BIGNUM* b) {
    std::vector<BN_WORD> r(static_cast<std::size_t>(a->used + b->used));
    bn_mul_normal(r.data(), a->words, a->used, b->words, b->used);
    BnPtr out = make();
    set_words(out.get(), r);
    return to_hex(out.get());
  };
  // Besides equal lengths, there are pairs one word apart in either order and the very uneven 100
  // by 3.
  for (auto [na, nb] : {std::pair{8, 8},
                        {16, 16},
                        {17, 16},
                        {16, 17},
                        {32, 31},
                        {31, 32},
                        {40, 40},
                        {100, 3},
                        {64, 64},
                        {65, 64},
                        {127, 128},
                        {129, 129}}) {
    SCOPED_TRACE(::testing::Message() << na << " x " << nb);
    BnPtr a = filled(na, 1), b = filled(nb, 2), r = make();
    ASSERT_EQ(BN_mul(r.get(), a.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(to_hex(r.get()), schoolbook(a.get(), b.get()));
  }
  for (int n : {4, 8, 15, 16, 24, 32, 64}) {
    SCOPED_TRACE(n);
    BnPtr a = filled(n, 3), r = make();
    ASSERT_EQ(BN_sqr(r.get(), a.get(), ctx.get()), 1);
    // Squaring is held against the plain product of the number with itself.
    EXPECT_EQ(to_hex(r.get()), schoolbook(a.get(), a.get()));
  }
}

}  // namespace
