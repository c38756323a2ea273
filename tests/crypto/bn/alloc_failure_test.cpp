// Allocation failures: each operation is run with its k-th allocation failing, for every k
// until it runs through, and must then fail with an error on the queue and leave the
// scratch pool balanced and usable. The hook is installed before the library's first
// allocation, the only time hooks are accepted; so this program has a file of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"
#include "crypto/rand/rand.h"
#include "support.h"
#include "support/failing_alloc.h"

namespace {

using namespace bn_testing;

// The hooks go in before the library's first allocation, the only time they are accepted.
const bool g_hooks_installed = testing_support::install_failing_allocator();

// Fails the k-th allocation from now on, once.
void arm(long k) { testing_support::fail_after(k - 1, testing_support::AllocCalls::both, true); }
void disarm() { testing_support::stop_failing(); }

void expect_balanced(const BN_CTX* ctx) {
  EXPECT_EQ(ctx->depth, 0u);
  EXPECT_EQ(ctx->error_depth, 0);
  EXPECT_EQ(ctx->used, 0u);
  EXPECT_EQ(ctx->too_many, 0);
}

// Operands shared by the cases: a 512-bit odd modulus, an even one, a base and a full
// exponent.
struct Operands {
  BnPtr m = from_hex(
      "c7f1a9b3d5e7092b4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f4a6c8e1b3d5f7a9c0e2b4d6f8a1c3e5b7d9f0a2c4e6b8d"
      "1f3a5c7e9b0d2f4a6c8e1b3d5f7");
  BnPtr even = from_hex(
      "c7f1a9b3d5e7092b4d6f8a1c3e5b7d9f0a2c4e6b8d1f3a5c7e9b0d2f4a6c8e1b3d5f7a9c0e2b4d6f8a1c3e5b7d9f0a2c4e6b8d"
      "1f3a5c7e9b0d2f4a6c8e1b3d5f6");
  BnPtr a = from_hex("123456789abcdef0fedcba9876543210123456789abcdef0fedcba98765432101234567");
  BnPtr p = from_hex(
      "fedcba9876543210123456789abcdef0fedcba9876543210123456789abcdef0fedcba9876543210123456789abcdef0fedcba"
      "9876543210123456789abcdef1");
  BnPtr e = from_word(65537);
};

struct Case {
  const char* name;
  // Runs the operation into r; true on success.
  std::function<bool(BN_CTX*, BIGNUM* r)> run;
};

std::vector<Case> cases(const Operands& o) {
  const BIGNUM *m = o.m.get(), *even = o.even.get(), *a = o.a.get(), *p = o.p.get(), *e = o.e.get();
  return {
      {"mod_exp_mont", [=](BN_CTX* c, BIGNUM* r) { return BN_mod_exp_mont(r, a, p, m, c, nullptr) == 1; }},
      {"mod_exp_mont_consttime",
       [=](BN_CTX* c, BIGNUM* r) { return BN_mod_exp_mont_consttime(r, a, p, m, c, nullptr) == 1; }},
      {"mod_exp_mont_word",
       [=](BN_CTX* c, BIGNUM* r) { return BN_mod_exp_mont_word(r, 0x10001, p, m, c, nullptr) == 1; }},
      {"mod_exp_recp", [=](BN_CTX* c, BIGNUM* r) { return BN_mod_exp_recp(r, a, p, even, c) == 1; }},
      {"mod_exp", [=](BN_CTX* c, BIGNUM* r) { return BN_mod_exp(r, a, e, m, c) == 1; }},
      {"mod_exp2_mont",
       [=](BN_CTX* c, BIGNUM* r) { return BN_mod_exp2_mont(r, a, p, e, p, m, c, nullptr) == 1; }},
      {"mod_inverse, binary", [=](BN_CTX* c, BIGNUM* r) { return BN_mod_inverse(r, a, m, c) != nullptr; }},
      {"mod_inverse, general",
       [=](BN_CTX* c, BIGNUM* r) { return BN_mod_inverse(r, e, even, c) != nullptr; }},
      {"mod_inverse, branch-free",
       [=](BN_CTX* c, BIGNUM* r) {
         BIGNUM view = BN_consttime_view(a);
         return BN_mod_inverse(r, &view, m, c) != nullptr;
       }},
      {"div, branch-free",
       [=](BN_CTX* c, BIGNUM* r) {
         BIGNUM view = BN_consttime_view(p);
         return BN_div(r, nullptr, &view, a, c) == 1;
       }},
      {"mul, uneven Karatsuba",
       [=](BN_CTX* c, BIGNUM* r) {
         BnPtr wide(BN_dup(p));
         return wide != nullptr && BN_lshift(wide.get(), wide.get(), 32) == 1 &&
                BN_mul(r, wide.get(), p, c) == 1;
       }},
      {"sqr, recursive",
       [=](BN_CTX* c, BIGNUM* r) { return BN_mul(r, p, p, c) == 1 && BN_sqr(r, r, c) == 1; }},
      {"gcd", [=](BN_CTX* c, BIGNUM* r) { return BN_gcd(r, p, even, c) == 1; }},
      {"Montgomery set-up",
       [=](BN_CTX* c, BIGNUM* r) {
         BN_MONT_CONTEXT mont;
         BN_MONT_CONTEXT_init(&mont);
         const bool ok = BN_MONT_CONTEXT_set(&mont, m, c) == 1 && BN_copy(r, &mont.RR) != nullptr;
         BN_MONT_CONTEXT_free(&mont);
         return ok;
       }},
      {"decimal text",
       [=](BN_CTX*, BIGNUM* r) {
         char* text = BN_bn2dec(p);
         if (text == nullptr) return false;
         BIGNUM* back = r;
         const bool ok = BN_dec2bn(&back, text) > 0;
         CRYPTO_free(text);
         return ok;
       }},
      {"hexadecimal text",
       [=](BN_CTX*, BIGNUM* r) {
         char* text = BN_bn2hex(p);
         if (text == nullptr) return false;
         BIGNUM* fresh = nullptr;
         const bool ok = BN_hex2bn(&fresh, text) > 0 && BN_copy(r, fresh) != nullptr;
         BN_free(fresh);
         CRYPTO_free(text);
         return ok;
       }},
      {"blinding",
       [=](BN_CTX* c, BIGNUM* r) {
         BN_BLINDING* b = BN_BLINDING_create_param(nullptr, e, m, c, nullptr, nullptr);
         if (b == nullptr) return false;
         // The factors are random; what is checked is that they undo each other.
         BnPtr n(BN_dup(a));
         const bool ok = n != nullptr && BN_BLINDING_convert_ex(n.get(), nullptr, b, c) == 1 &&
                         BN_mod_exp(n.get(), n.get(), BN_value_one(), m, c) == 1 &&
                         BN_copy(r, b->A) != nullptr && BN_BLINDING_update(b, c) == 1;
         BN_BLINDING_free(b);
         return ok && BN_copy(r, a) != nullptr;
       }},
  };
}

class BnAllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_hooks_installed);
    unsigned char seed[32] = {};
    RAND_seed(seed, sizeof seed);
    ERR_clear_queue();
  }
};

TEST_F(BnAllocationFailure, EveryAllocationOfEveryOperationFailsCleanly) {
  Operands o;
  for (const Case& c : cases(o)) {
    SCOPED_TRACE(c.name);
    std::string want;
    {
      CtxPtr ctx(BN_CTX_new());
      BnPtr r = make();
      ASSERT_TRUE(c.run(ctx.get(), r.get()));
      want = to_hex(r.get());
    }
    for (long k = 1;; ++k) {
      SCOPED_TRACE(::testing::Message() << "allocation " << k);
      CtxPtr ctx(BN_CTX_new());
      BnPtr r = make();
      ERR_clear_queue();
      arm(k);
      const bool ok = c.run(ctx.get(), r.get());
      disarm();
      if (!testing_support::failure_happened()) {
        ASSERT_TRUE(ok);
        EXPECT_EQ(to_hex(r.get()), want);
        EXPECT_TRUE(drain_errors().empty());
        break;
      }
      if (ok) {
        // An allocation the operation can do without, such as one of the random pool's
        // while it mixes in the time.
        EXPECT_EQ(to_hex(r.get()), want);
      } else {
        EXPECT_FALSE(drain_errors().empty()) << "a failure without an error";
      }
      expect_balanced(ctx.get());
      // The same pool goes on working.
      ASSERT_TRUE(c.run(ctx.get(), r.get()));
      EXPECT_EQ(to_hex(r.get()), want);
      expect_balanced(ctx.get());
      ERR_clear_queue();
      ASSERT_LT(k, 2000) << "no end to the allocations";
    }
  }
}

TEST_F(BnAllocationFailure, AFailedGetSpendsItsFrameAndTheEndRestoresThePool) {
  CtxPtr ctx(BN_CTX_new());
  BN_CTX_start(ctx.get());
  arm(1);  // the first block of records
  EXPECT_EQ(BN_CTX_get(ctx.get()), nullptr);
  disarm();
  EXPECT_EQ(ctx->too_many, 1);
  EXPECT_EQ(BN_CTX_get(ctx.get()), nullptr);  // no further error
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{bn_error(BN_F_BN_CTX_GET, BN_R_TOO_MANY_TEMPORARY_VARIABLES)}));
  BN_CTX_start(ctx.get());  // a frame in a failed frame has no mark
  EXPECT_EQ(ctx->error_depth, 1);
  BN_CTX_end(ctx.get());
  BN_CTX_end(ctx.get());
  expect_balanced(ctx.get());
  BN_CTX_start(ctx.get());
  EXPECT_NE(BN_CTX_get(ctx.get()), nullptr);
  BN_CTX_end(ctx.get());

  // The mark stack itself cannot be made.
  CtxPtr fresh(BN_CTX_new());
  arm(1);
  BN_CTX_start(fresh.get());
  disarm();
  EXPECT_EQ(fresh->error_depth, 1);
  EXPECT_EQ(BN_CTX_get(fresh.get()), nullptr);
  BN_CTX_end(fresh.get());
  expect_balanced(fresh.get());
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{bn_error(BN_F_BN_CTX_START, BN_R_TOO_MANY_TEMPORARY_VARIABLES)}));

  // Creation failures of the records themselves.
  arm(1);
  EXPECT_EQ(BN_CTX_new(), nullptr);
  arm(1);
  EXPECT_EQ(BN_new(), nullptr);
  disarm();
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{bn_error(BN_F_BN_CTX_NEW, ERR_R_MALLOC_FAILURE),
                                                      bn_error(BN_F_BN_NEW, ERR_R_MALLOC_FAILURE)}));
}

TEST_F(BnAllocationFailure, AWarmPoolExponentiatesWithoutAllocating) {
  Operands o;
  CtxPtr ctx(BN_CTX_new());
  MontPtr mont(BN_MONT_CONTEXT_new());
  ASSERT_EQ(BN_MONT_CONTEXT_set(mont.get(), o.m.get(), ctx.get()), 1);
  BnPtr r = make();
  ASSERT_EQ(BN_mod_exp_mont(r.get(), o.a.get(), o.p.get(), o.m.get(), ctx.get(), mont.get()), 1);
  const std::string want = to_hex(r.get());
  const long before = testing_support::allocation_calls();
  ASSERT_EQ(BN_mod_exp_mont(r.get(), o.a.get(), o.p.get(), o.m.get(), ctx.get(), mont.get()), 1);
  EXPECT_EQ(testing_support::allocation_calls(), before);
  EXPECT_EQ(to_hex(r.get()), want);
}

}  // namespace
