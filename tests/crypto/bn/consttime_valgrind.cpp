// The secret paths under valgrind's memcheck: every secret (exponent, base, blinding
// factor, secret modulus) is marked undefined before the operation, so that any branch or
// memory address that depends on it is reported. Run as
//   valgrind --error-exitcode=1 bn_consttime_test
// it fails on the first such report; run on its own it checks the results only. The
// library's public outcomes (a word count, whether an inverse exists) pass through its
// declassify hook, which marks them defined again.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <string>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"
#include "crypto/rand/rand.h"
#include "support.h"

namespace {

using namespace bn_testing;

int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++g_failures;
  }
}

void declassify(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

// Marks a number's words as unknown to memcheck: from here on they are secret.
void secret(const BIGNUM* a) {
  if (a->used > 0)
    (void)VALGRIND_MAKE_MEM_UNDEFINED(a->words, sizeof(BN_WORD) * static_cast<std::size_t>(a->used));
}

// A result leaves the secret domain when the caller reads it.
std::string reveal(const BIGNUM* a) {
  (void)VALGRIND_MAKE_MEM_DEFINED(&a->used, sizeof a->used);
  (void)VALGRIND_MAKE_MEM_DEFINED(&a->negative, sizeof a->negative);
  if (a->used > 0)
    (void)VALGRIND_MAKE_MEM_DEFINED(a->words, sizeof(BN_WORD) * static_cast<std::size_t>(a->used));
  return to_hex(a);
}

// The pool's output counts as undefined to memcheck while the pool mixes in what its
// output buffer held before; the test's own numbers are public until it says otherwise.
BnPtr random_number(int bits, bool odd) {
  BnPtr a = make();
  if (BN_pseudo_rand(a.get(), bits, 0, odd ? 1 : 0) != 1) std::abort();
  reveal(a.get());
  return a;
}

BnPtr dup(const BIGNUM* a) { return BnPtr(BN_dup(a)); }

void exponentiation(BN_CTX* ctx, int bits) {
  const std::string size = std::to_string(bits) + " bits";
  BnPtr m = random_number(bits, true), p = random_number(bits, false), a = random_number(bits - 1, false);
  BnPtr wide = random_number(2 * bits + 7, false);  // longer than m: reduced first
  MontPtr mont(BN_MONT_CONTEXT_new());
  check(BN_MONT_CONTEXT_set(mont.get(), m.get(), ctx) == 1, "context " + size);
  BnPtr want = make(), want_wide = make(), r = make();
  check(BN_mod_exp_mont(want.get(), a.get(), p.get(), m.get(), ctx, mont.get()) == 1, "plain " + size);
  check(BN_mod_exp_mont(want_wide.get(), wide.get(), p.get(), m.get(), ctx, mont.get()) == 1,
        "plain " + size);

  BnPtr sp = dup(p.get()), sa = dup(a.get()), sw = dup(wide.get());
  BN_set_flags(sp.get(), BN_FLAG_CONSTANT_TIME);
  secret(sp.get());
  secret(sa.get());
  secret(sw.get());
  check(BN_mod_exp_mont_consttime(r.get(), sa.get(), sp.get(), m.get(), ctx, mont.get()) == 1 &&
            reveal(r.get()) == to_hex(want.get()),
        "consttime " + size);
  check(BN_mod_exp_mont(r.get(), sa.get(), sp.get(), m.get(), ctx, mont.get()) == 1 &&
            reveal(r.get()) == to_hex(want.get()),
        "mont with a secret exponent " + size);
  check(BN_mod_exp(r.get(), sa.get(), sp.get(), m.get(), ctx) == 1 && reveal(r.get()) == to_hex(want.get()),
        "mod_exp with a secret exponent " + size);
  check(BN_mod_exp_mont_consttime(r.get(), sw.get(), sp.get(), m.get(), ctx, mont.get()) == 1 &&
            reveal(r.get()) == to_hex(want_wide.get()),
        "consttime, long base " + size);
  // A secret base with a public exponent, as blinding raises its factor to e.
  BnPtr e = from_word(65537);
  check(BN_mod_exp_mont(want.get(), a.get(), e.get(), m.get(), ctx, mont.get()) == 1, "public exponent");
  check(BN_mod_exp_mont(r.get(), sa.get(), e.get(), m.get(), ctx, mont.get()) == 1 &&
            reveal(r.get()) == to_hex(want.get()),
        "mont with a secret base " + size);

  // A secret modulus (a prime of a key): its context and an exponentiation by it.
  BnPtr sm = dup(m.get());
  BN_set_flags(sm.get(), BN_FLAG_CONSTANT_TIME);
  secret(sm.get());
  MontPtr secret_mont(BN_MONT_CONTEXT_new());
  check(BN_MONT_CONTEXT_set(secret_mont.get(), sm.get(), ctx) == 1, "secret context " + size);
  (void)VALGRIND_MAKE_MEM_DEFINED(&secret_mont->ninv, sizeof secret_mont->ninv);
  check(reveal(&secret_mont->RR) == to_hex(&mont->RR) && secret_mont->ninv == mont->ninv,
        "secret RR " + size);
  secret(&secret_mont->RR);
  secret(&secret_mont->N);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(&secret_mont->ninv, sizeof secret_mont->ninv);
  check(BN_mod_exp_mont(want.get(), a.get(), p.get(), m.get(), ctx, mont.get()) == 1, "plain " + size);
  check(BN_mod_exp_mont_consttime(r.get(), sa.get(), sp.get(), sm.get(), ctx, secret_mont.get()) == 1 &&
            reveal(r.get()) == to_hex(want.get()),
        "consttime, secret modulus " + size);
}

void division_and_inverse(BN_CTX* ctx, int bits) {
  const std::string size = std::to_string(bits) + " bits";
  BnPtr n = random_number(bits, true), a = random_number(2 * bits, false), q = make(), r = make();
  BnPtr wq = make(), wr = make();
  check(BN_div(wq.get(), wr.get(), a.get(), n.get(), ctx) == 1, "plain division");
  // Secret dividend, and secret divisor.
  for (int which = 0; which < 2; ++which) {
    BnPtr sa = dup(a.get()), sn = dup(n.get());
    BIGNUM* s = which == 0 ? sa.get() : sn.get();
    BN_set_flags(s, BN_FLAG_CONSTANT_TIME);
    secret(s);
    check(BN_div(q.get(), r.get(), sa.get(), sn.get(), ctx) == 1 && reveal(q.get()) == to_hex(wq.get()) &&
              reveal(r.get()) == to_hex(wr.get()),
          "branch-free division " + size);
  }

  // Odd modulus, secret a; and an even secret modulus with a public a (a private exponent
  // from e and the group order).
  BnPtr x = random_number(bits - 3, false), want(BN_mod_inverse(nullptr, x.get(), n.get(), ctx));
  while (want == nullptr) {  // x shares a factor with n: the next one
    if (BN_add_word(x.get(), 1) != 1) std::abort();
    want.reset(BN_mod_inverse(nullptr, x.get(), n.get(), ctx));
  }
  BnPtr sx = dup(x.get());
  BN_set_flags(sx.get(), BN_FLAG_CONSTANT_TIME);
  secret(sx.get());
  BnPtr got(BN_mod_inverse(nullptr, sx.get(), n.get(), ctx));
  check(want != nullptr && got != nullptr && reveal(got.get()) == to_hex(want.get()), "inverse, odd " + size);
  BnPtr even = random_number(bits, false), e = from_word(65537);
  if (BN_is_odd(even.get()) && BN_add_word(even.get(), 1) != 1) std::abort();
  want.reset(BN_mod_inverse(nullptr, e.get(), even.get(), ctx));
  BnPtr se = dup(even.get());
  BN_set_flags(se.get(), BN_FLAG_CONSTANT_TIME);
  secret(se.get());
  got.reset(BN_mod_inverse(nullptr, e.get(), se.get(), ctx));
  check((want == nullptr) == (got == nullptr), "inverse, even modulus: existence");
  if (want != nullptr && got != nullptr)
    check(reveal(got.get()) == to_hex(want.get()), "inverse, even " + size);
  ERR_clear_queue();
}

void blinding(BN_CTX* ctx, int bits) {
  const std::string size = std::to_string(bits) + " bits";
  // The factors r and r^-1: a conversion and an inversion undo each other.
  BnPtr n = random_number(bits, true), x = random_number(bits - 1, false);
  MontPtr mont(BN_MONT_CONTEXT_new());
  check(BN_MONT_CONTEXT_set(mont.get(), n.get(), ctx) == 1, "blinding context");
  // Factors made here (the record's own are drawn from the pool, see above).
  BnPtr A = random_number(bits - 1, false), Ai(BN_mod_inverse(nullptr, A.get(), n.get(), ctx));
  while (Ai == nullptr) {
    if (BN_add_word(A.get(), 1) != 1) std::abort();
    Ai.reset(BN_mod_inverse(nullptr, A.get(), n.get(), ctx));
  }
  ERR_clear_queue();
  for (bool with_context : {true, false}) {
    BN_BLINDING* b = BN_BLINDING_new(A.get(), Ai.get(), n.get());
    check(b != nullptr, "blinding " + size);
    if (b == nullptr) continue;
    if (with_context) b->m_ctx = mont.get();
    // A few uses: the factors are squared each time.
    secret(b->A);
    secret(b->Ai);
    for (int use = 0; use < 3; ++use) {
      BnPtr v = dup(x.get()), unblind = make();
      check(BN_BLINDING_convert_ex(v.get(), unblind.get(), b, ctx) == 1 &&
                BN_BLINDING_invert_ex(v.get(), unblind.get(), b, ctx) == 1 &&
                reveal(v.get()) == to_hex(x.get()),
            "blinding round trip " + size);
    }
    BN_BLINDING_free(b);
  }
}

}  // namespace

int main() {
  bn_set_declassify_hook(declassify);
  unsigned char seed[32] = {7};
  RAND_seed(seed, sizeof seed);
  BnPtr unused = make();
  CtxPtr ctx(BN_CTX_new());
  // Word-boundary and fixed-kernel sizes; small enough for memcheck's pace.
  for (int bits : {256, 1024}) {
    exponentiation(ctx.get(), bits);
    division_and_inverse(ctx.get(), bits);
    blinding(ctx.get(), bits);
  }
  std::printf("%s: %d failures\n", RUNNING_ON_VALGRIND ? "under valgrind" : "without valgrind", g_failures);
  return g_failures == 0 ? 0 : 1;
}
