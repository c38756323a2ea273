// The field routines that the curves run on secret-derived values, under valgrind's
// memcheck with their operands marked undefined: the NIST folds and the binary fields'
// addition, reduction, products and squares must neither branch on nor index memory by
// them. Run as
//   valgrind --error-exitcode=1 bn_fields_consttime_test
// it fails on the first such report; on its own it checks the results only. The result's
// word count passes through the library's declassify hook, which marks it defined.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"
#include "crypto/rand/rand.h"
#include "support.h"

namespace {

using namespace bn_testing;

// Every answer is first computed from defined operands, then the operands are hidden and the work
// is repeated, so memcheck sees the routine under test while the two answers must still agree.
// hide marks a number's words undefined, and shown lifts the marks from a result so that printing
// and comparing it raise no reports of their own. Mismatches are counted here and decide the exit
// status.
int g_failures = 0;

void expect(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++g_failures;
}

void mark_defined(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

// Only the words become undefined; length and sign stay defined, so code may branch on them
// without a report.
void hide(const BIGNUM* a) {
  if (a->used > 0)
    (void)VALGRIND_MAKE_MEM_UNDEFINED(a->words, sizeof(BN_WORD) * static_cast<std::size_t>(a->used));
}

std::string shown(const BIGNUM* a) {
  // The length must be marked first, because the code below branches on it and uses it as a size.
  mark_defined(&a->used, sizeof a->used);
  mark_defined(&a->negative, sizeof a->negative);
  if (a->used > 0) mark_defined(a->words, sizeof(BN_WORD) * static_cast<std::size_t>(a->used));
  return to_hex(a);
}

BnPtr random_bits(int bits) {
  BnPtr a = make();
  if (BN_pseudo_rand(a.get(), bits, 0, 0) != 1) std::abort();
  // Called only for its marking: the reference results must start from defined words.
  shown(a.get());
  return a;
}

void nist_folds(BN_CTX* ctx) {
  struct Prime {
    const BIGNUM* (*get)();
    BN_NIST_MOD_FN reduce;
    int bits;
  };
  const Prime primes[] = {{BN_get0_nist_prime_192, BN_nist_mod_192, 192},
                          {BN_get0_nist_prime_224, BN_nist_mod_224, 224},
                          {BN_get0_nist_prime_256, BN_nist_mod_256, 256},
                          {BN_get0_nist_prime_384, BN_nist_mod_384, 384},
                          {BN_get0_nist_prime_521, BN_nist_mod_521, 521}};
  for (const Prime& p : primes) {
    // A value one bit shorter than the prime is already reduced and comes back unchanged; twice
    // the length is the size of a product.
    for (int bits : {p.bits - 1, 2 * p.bits}) {
      BnPtr a = random_bits(bits), want = make(), r = make();
      // The general remainder runs before hide, so its own branches cannot cause a report.
      expect(BN_mod_nonneg(want.get(), a.get(), p.get(), ctx) == 1, "remainder");
      hide(a.get());
      expect(p.reduce(r.get(), a.get(), nullptr, ctx) == 1 && shown(r.get()) == to_hex(want.get()),
             "fold of " + std::to_string(bits) + " bits by P-" + std::to_string(p.bits));
    }
  }
}

void binary_fields(BN_CTX* ctx) {
  // Exponents run downwards and end in 0; the first is the field's degree.
  const std::vector<std::vector<int>> polys = {
      {163, 7, 6, 3, 0}, {233, 74, 0}, {283, 12, 7, 5, 0}, {571, 10, 5, 2, 0}};
  for (const auto& p : polys) {
    const int m = p[0];
    const std::string name = "GF(2^" + std::to_string(m) + ")";
    // Factors of degree up to m - 1 give a product of degree up to 2m - 2, hence 2m - 1 bits: 325
    // for m = 163.
    BnPtr a = random_bits(m), b = random_bits(m), wide = random_bits(2 * m - 1);
    BnPtr sum = make(), mod = make(), product = make(), square = make(), r = make();
    // These reference answers must all exist before the operands are hidden below.
    expect(BN_GF2m_add(sum.get(), a.get(), b.get()) == 1 &&
               BN_GF2m_mod_arr(mod.get(), wide.get(), p.data()) == 1 &&
               BN_GF2m_mod_mul_arr(product.get(), a.get(), b.get(), p.data(), ctx) == 1 &&
               BN_GF2m_mod_sqr_arr(square.get(), a.get(), p.data(), ctx) == 1,
           name + " public");
    hide(a.get());
    hide(b.get());
    hide(wide.get());
    expect(BN_GF2m_add(r.get(), a.get(), b.get()) == 1 && shown(r.get()) == to_hex(sum.get()), name + " add");
    expect(BN_GF2m_mod_arr(r.get(), wide.get(), p.data()) == 1 && shown(r.get()) == to_hex(mod.get()),
           name + " mod");
    expect(BN_GF2m_mod_mul_arr(r.get(), a.get(), b.get(), p.data(), ctx) == 1 &&
               shown(r.get()) == to_hex(product.get()),
           name + " mul");
    expect(
        BN_GF2m_mod_sqr_arr(r.get(), a.get(), p.data(), ctx) == 1 && shown(r.get()) == to_hex(square.get()),
        name + " sqr");
  }
}

}  // namespace

int main() {
  // The hook goes in before any arithmetic, or the word counts of results would stay undefined.
  bn_set_declassify_hook(mark_defined);
  unsigned char seed[32] = {9};
  RAND_seed(seed, sizeof seed);
  CtxPtr ctx(BN_CTX_new());
  nist_folds(ctx.get());
  binary_fields(ctx.get());
  std::printf("%s: %d failures\n", RUNNING_ON_VALGRIND ? "under valgrind" : "without valgrind", g_failures);
  // This covers wrong answers only; memcheck's reports reach the exit status through valgrind's
  // own option.
  return g_failures == 0 ? 0 : 1;
}
