// Differential tests of the number theory under the curves against GMP on random operands:
// the NIST reductions over every input length up to and past the square's (2k + 1 words
// included), the Kronecker symbol with both signs, and square roots modulo primes of each
// of the three kinds (p = 3 mod 4, 5 mod 8, 1 mod 8 with long runs of twos). Every case
// prints the seed and the operands on failure.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"
#include "support.h"

namespace {

using namespace bn_testing;

constexpr std::uint32_t kSeed = 0x65636d61;

// GMP's value of a number, and a number from GMP's value.
struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  ~Z() { mpz_clear(v); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
};
void load(Z& z, const BIGNUM* a) {
  mpz_import(z.v, static_cast<std::size_t>(a->used), -1, sizeof(BN_WORD), 0, 0, a->words);
  if (a->negative != 0) mpz_neg(z.v, z.v);
}
BnPtr number_of(const Z& z) {
  std::vector<BN_WORD> words((mpz_sizeinbase(z.v, 2) + BN_WORD_BITS - 1) / BN_WORD_BITS + 1);
  std::size_t count = 0;
  mpz_export(words.data(), &count, -1, sizeof(BN_WORD), 0, 0, z.v);
  words.resize(count);
  BnPtr a = make();
  set_words(a.get(), words, mpz_sgn(z.v) < 0);
  return a;
}
bool same(const BIGNUM* a, const Z& z) {
  Z x;
  load(x, a);
  return mpz_cmp(x.v, z.v) == 0;
}

// Random values of a given bit length whose 32-bit units are uniform, all-ones, mostly zero
// or mostly all-ones, so that the folds' carries and borrows run long.
class Source {
 public:
  explicit Source(std::uint32_t seed) : rng_(seed) {}
  std::uint32_t next() { return static_cast<std::uint32_t>(rng_()); }
  BnPtr bits(int n) {
    std::vector<BN_WORD> words(static_cast<std::size_t>((n + BN_WORD_BITS - 1) / BN_WORD_BITS));
    const unsigned kind = next() % 4;
    for (BN_WORD& w : words) {
      for (int half = 0; half < BN_WORD_PER_32; ++half) {
        std::uint32_t u = next();
        if (kind == 1) u = 0xFFFFFFFF;
        if (kind == 2) u = next() % 8 == 0 ? u : 0;
        if (kind == 3) u = next() % 8 == 0 ? u : 0xFFFFFFFF;
        w = (w << 16 << 16) | u;
      }
    }
    if (n % BN_WORD_BITS != 0 && !words.empty()) words.back() &= (BN_WORD{1} << (n % BN_WORD_BITS)) - 1;
    BnPtr a = make();
    set_words(a.get(), words);
    return a;
  }

 private:
  std::mt19937 rng_;
};

struct NistCase {
  const char* name;
  const BIGNUM* (*prime)();
  BN_NIST_MOD_FN reduce;
  int bits;
};
const NistCase kNist[] = {
    {"P-192", BN_get0_nist_prime_192, BN_nist_mod_192, 192},
    {"P-224", BN_get0_nist_prime_224, BN_nist_mod_224, 224},
    {"P-256", BN_get0_nist_prime_256, BN_nist_mod_256, 256},
    {"P-384", BN_get0_nist_prime_384, BN_nist_mod_384, 384},
    {"P-521", BN_get0_nist_prime_521, BN_nist_mod_521, 521},
};

TEST(NistReductionTest, PrimesHaveTheirValues) {
  const std::string expected[] = {
      "fffffffffffffffffffffffffffffffeffffffffffffffff",
      "ffffffffffffffffffffffffffffffff000000000000000000000001",
      "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
      "1" + std::string(130, 'f'),
  };
  for (std::size_t i = 0; i < std::size(kNist); ++i) {
    const BIGNUM* p = kNist[i].prime();
    EXPECT_EQ(to_hex(p), expected[i]) << kNist[i].name;
    EXPECT_TRUE(well_formed(p));
    EXPECT_NE(BN_get_flags(p, BN_FLAG_STATIC_WORDS), 0);
  }
}

// Random inputs of every length from 0 to the square's length plus two 32-bit units, with
// the edges (p - 1, p, p + 1, (p - 1)^2, the longest fast input, one unit more) and negative
// values; written over the input half of the time.
TEST(NistReductionTest, MatchesGmpOnEveryLength) {
  BN_CTX* ctx = BN_CTX_new();
  Source source(kSeed);
  for (const NistCase& c : kNist) {
    const BIGNUM* p = c.prime();
    Z zp;
    load(zp, p);
    std::vector<BnPtr> inputs;
    const int longest = 2 * c.bits;  // the longest input that folds
    for (int bits = 0; bits <= longest + 64; bits += (bits % 32 < 2 || bits % 32 > 29) ? 1 : 7) {
      inputs.push_back(source.bits(bits));
    }
    // Edges: p - 1, p, p + 1, (p - 1)^2, 2^longest - 1, 2^longest, 2^(longest + 32) - 1.
    Z edge;
    for (int d = -1; d <= 1; ++d) {
      mpz_add_ui(edge.v, zp.v, 0);
      if (d < 0) mpz_sub_ui(edge.v, edge.v, 1);
      if (d > 0) mpz_add_ui(edge.v, edge.v, 1);
      inputs.push_back(number_of(edge));
    }
    mpz_sub_ui(edge.v, zp.v, 1);
    mpz_mul(edge.v, edge.v, edge.v);
    inputs.push_back(number_of(edge));
    for (int bits : {longest, longest + 1, longest + 32, longest + 33}) {
      mpz_ui_pow_ui(edge.v, 2, static_cast<unsigned long>(bits));
      inputs.push_back(number_of(edge));
      mpz_sub_ui(edge.v, edge.v, 1);
      inputs.push_back(number_of(edge));
    }
    for (int i = 0; i < 2000; ++i)
      inputs.push_back(source.bits(static_cast<int>(source.next() % (longest + 40))));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      BIGNUM* a = inputs[i].get();
      if (i % 5 == 4) BN_set_negative(a, 1);
      Z za, want;
      load(za, a);
      mpz_mod(want.v, za.v, zp.v);
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(kSeed) + " input " + to_hex(a));
      BnPtr fresh = make();
      BIGNUM* r = i % 2 == 0 ? fresh.get() : a;
      ASSERT_EQ(c.reduce(r, a, p, ctx), 1);
      EXPECT_TRUE(well_formed(r));
      EXPECT_TRUE(same(r, want)) << "got " << to_hex(r);
    }
  }
  BN_CTX_free(ctx);
}

TEST(KroneckerTest, MatchesGmpWithBothSigns) {
  BN_CTX* ctx = BN_CTX_new();
  Source source(kSeed + 1);
  for (int i = 0; i < 4000; ++i) {
    BnPtr a = source.bits(static_cast<int>(source.next() % 200));
    BnPtr b = source.bits(static_cast<int>(source.next() % 200));
    // Small operands often, so that zeros, ones, common factors and powers of two occur.
    if (i % 3 == 0 && BN_set_word(a.get(), source.next() % 64) == 0) FAIL();
    if (i % 4 == 0 && BN_set_word(b.get(), source.next() % 64) == 0) FAIL();
    if (i % 5 == 0 && BN_lshift(b.get(), b.get(), static_cast<int>(source.next() % 9)) == 0) FAIL();
    BN_set_negative(a.get(), static_cast<int>(source.next() & 1));
    BN_set_negative(b.get(), static_cast<int>(source.next() & 1));
    Z za, zb;
    load(za, a.get());
    load(zb, b.get());
    SCOPED_TRACE("seed " + std::to_string(kSeed + 1) + " a " + to_hex(a.get()) + " b " + to_hex(b.get()));
    EXPECT_EQ(BN_kronecker(a.get(), b.get(), ctx), mpz_kronecker(za.v, zb.v));
  }
  BN_CTX_free(ctx);
}

// A prime of about `bits` bits of the form q 2^e + 1 with q odd, so that p - 1 has exactly
// e factors of two.
BnPtr prime_with_twos(Source& source, int bits, int e) {
  Z p;
  for (;;) {
    BnPtr q = source.bits(bits - e);
    if (BN_set_bit(q.get(), 0) == 0) std::abort();
    load(p, q.get());
    mpz_mul_2exp(p.v, p.v, static_cast<mp_bitcnt_t>(e));
    mpz_add_ui(p.v, p.v, 1);
    if (mpz_probab_prime_p(p.v, 30) != 0) return number_of(p);
  }
}

// Roots of random residues verify and match one of GMP's two answers' squares; random
// non-residues fail with "not a square". p runs over the three methods and the sizes of
// the curves' fields.
TEST(ModSqrtTest, RootsOfResiduesAndFailureOnNonResidues) {
  BN_CTX* ctx = BN_CTX_new();
  Source source(kSeed + 2);
  struct Kind {
    int bits, e;
  };
  const Kind kinds[] = {{16, 1},   {31, 2},  {61, 3},  {64, 5},   {130, 1}, {192, 2},
                        {224, 96}, {256, 1}, {255, 7}, {384, 30}, {521, 1}, {200, 64}};
  for (const Kind& kind : kinds) {
    BnPtr p = prime_with_twos(source, kind.bits, kind.e);
    Z zp;
    load(zp, p.get());
    for (int i = 0; i < 60; ++i) {
      BnPtr a = source.bits(kind.bits + 8 * static_cast<int>(source.next() % 3));
      if (i % 7 == 6) BN_set_negative(a.get(), 1);
      Z za, reduced;
      load(za, a.get());
      mpz_mod(reduced.v, za.v, zp.v);
      SCOPED_TRACE("seed " + std::to_string(kSeed + 2) + " p " + to_hex(p.get()) + " a " + to_hex(a.get()));
      BnPtr r = make();
      BIGNUM* got = BN_mod_sqrt(r.get(), a.get(), p.get(), ctx);
      if (mpz_legendre(reduced.v, zp.v) == -1) {
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(drain_errors(), std::vector<QueuedError>{bn_error(BN_F_BN_MOD_SQRT, BN_R_NOT_A_SQUARE)});
        continue;
      }
      ASSERT_EQ(got, r.get());
      Z zr, square;
      load(zr, r.get());
      EXPECT_LT(mpz_cmp(zr.v, zp.v), 0);
      EXPECT_GE(mpz_sgn(zr.v), 0);
      mpz_mul(square.v, zr.v, zr.v);
      mpz_mod(square.v, square.v, zp.v);
      EXPECT_EQ(mpz_cmp(square.v, reduced.v), 0);
    }
  }
  BN_CTX_free(ctx);
}

}  // namespace
