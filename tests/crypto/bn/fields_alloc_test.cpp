// Allocation failures in the field routines: each runs with its k-th allocation failing,
// for every k until it runs through; it must then fail with an error on the queue (or
// succeed with the right answer) and leave its scratch pool balanced. The hooks go in
// before the library's first allocation, so this program has a file of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"
#include "crypto/rand/rand.h"
#include "support.h"
#include "support/failing_alloc.h"

namespace {

using namespace bn_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();

struct FieldCase {
  const char* name;
  std::function<bool(BN_CTX*, BIGNUM*)> run;
};

std::vector<FieldCase> field_cases() {
  // Primes for the three root methods: 3 mod 4 (P-256), 5 mod 8 (2^255 - 19) and 1 mod 8
  // with many twos (P-224); a residue modulo each, the square of a number.
  static const BnPtr q = from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  static const BnPtr x = from_hex("123456789abcdef0fedcba98765432100123456789abcdef");
  static const BnPtr wide = from_hex(
      "c7f1a9b3d5e7092b4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f4a6c8e1b3d5f7a9c0e2b4d6f8a1c3e5b7d9f0a2c4e6b8"
      "d");
  static const BnPtr p163 = from_hex("800000000000000000000000000000000000000c9");
  static const BnPtr p128 = from_hex("100000000000000000000000000000087");
  static const BnPtr dense = from_hex("1fff0000000000000000000000001");  // 15 terms: the heap array
  auto sqrt_mod = [](const BIGNUM* p) {
    return [p](BN_CTX* c, BIGNUM* r) {
      BnPtr square = make();
      return BN_mod_mul(square.get(), x.get(), x.get(), p, c) == 1 &&
             BN_mod_sqrt(r, square.get(), p, c) == r && BN_mod_sqr(r, r, p, c) == 1;
    };
  };
  // a = x^2 + x is always solvable; of its roots x and x + 1 (the even degree's draws pick
  // either) the answer given is z^2 + z, which must be a.
  auto solve_quad = [](const BIGNUM* p) {
    return [p](BN_CTX* c, BIGNUM* r) {
      BnPtr a = make(), z = make();
      return BN_GF2m_mod_sqr(a.get(), x.get(), p, c) == 1 && BN_GF2m_add(a.get(), a.get(), x.get()) == 1 &&
             BN_GF2m_mod_solve_quad(z.get(), a.get(), p, c) == 1 && BN_GF2m_mod_sqr(r, z.get(), p, c) == 1 &&
             BN_GF2m_add(r, r, z.get()) == 1;
    };
  };
  return {
      {"sqrt, p = 3 mod 4", sqrt_mod(BN_get0_nist_prime_256())},
      {"sqrt, p = 5 mod 8", sqrt_mod(q.get())},
      {"sqrt, Tonelli-Shanks", sqrt_mod(BN_get0_nist_prime_224())},
      {"kronecker",
       [](BN_CTX* c, BIGNUM* r) {
         const int k = BN_kronecker(x.get(), q.get(), c);
         return k >= -1 && BN_set_word(r, static_cast<BN_WORD>(k + 1)) == 1;
       }},
      {"nist fold", [](BN_CTX* c, BIGNUM* r) { return BN_nist_mod_256(r, wide.get(), nullptr, c) == 1; }},
      {"nist 521 fold", [](BN_CTX* c, BIGNUM* r) { return BN_nist_mod_521(r, wide.get(), nullptr, c) == 1; }},
      {"nist general", [](BN_CTX* c, BIGNUM* r) { return BN_nist_mod_192(r, wide.get(), nullptr, c) == 1; }},
      {"gf2m mul",
       [](BN_CTX* c, BIGNUM* r) { return BN_GF2m_mod_mul(r, x.get(), wide.get(), p163.get(), c) == 1; }},
      {"gf2m sqr, heap array",
       [](BN_CTX* c, BIGNUM* r) { return BN_GF2m_mod_sqr(r, wide.get(), dense.get(), c) == 1; }},
      {"gf2m inv", [](BN_CTX* c, BIGNUM* r) { return BN_GF2m_mod_inv(r, x.get(), p163.get(), c) == 1; }},
      {"gf2m div",
       [](BN_CTX* c, BIGNUM* r) { return BN_GF2m_mod_div(r, wide.get(), x.get(), p163.get(), c) == 1; }},
      {"gf2m exp",
       [](BN_CTX* c, BIGNUM* r) { return BN_GF2m_mod_exp(r, x.get(), wide.get(), p163.get(), c) == 1; }},
      {"gf2m sqrt", [](BN_CTX* c, BIGNUM* r) { return BN_GF2m_mod_sqrt(r, wide.get(), p163.get(), c) == 1; }},
      {"gf2m quadratic, odd degree", solve_quad(p163.get())},
      {"gf2m quadratic, even degree", solve_quad(p128.get())},
  };
}

bool pool_balanced(const BN_CTX* ctx) {
  return ctx->depth == 0 && ctx->error_depth == 0 && ctx->used == 0 && ctx->too_many == 0;
}

TEST(FieldAllocationFailure, EveryAllocationFailsCleanly) {
  ASSERT_TRUE(g_hooks_installed);
  unsigned char seed[32] = {7};
  RAND_seed(seed, sizeof seed);
  for (const FieldCase& c : field_cases()) {
    SCOPED_TRACE(c.name);
    BnPtr expected = make();
    CtxPtr first(BN_CTX_new());
    ASSERT_TRUE(c.run(first.get(), expected.get()));
    for (long k = 0; k < 5000; ++k) {
      CtxPtr ctx(BN_CTX_new());
      BnPtr r = make();
      ERR_clear_queue();
      const bool ok = testing_support::with_successes(k, [&] { return c.run(ctx.get(), r.get()); });
      const bool failed_once = testing_support::failure_happened();
      const auto errors = drain_errors();
      if (ok) {
        EXPECT_EQ(to_hex(r.get()), to_hex(expected.get())) << "with " << k << " allocations";
      } else {
        EXPECT_FALSE(errors.empty()) << "a failure without an error, with " << k << " allocations";
      }
      EXPECT_TRUE(pool_balanced(ctx.get())) << "with " << k << " allocations";
      if (!failed_once) break;
    }
  }
}

}  // namespace
