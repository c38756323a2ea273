// The scratch pool, random numbers, blinding, the cached Montgomery contexts and the
// error texts of the library.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "crypto/bn/internal.h"
#include "crypto/rand/rand.h"
#include "support.h"
#include "support/host_locks.h"

namespace {

using namespace bn_testing;

// Drives the big-number library through its C interface and compares results, record fields and
// the drained error queue with fixed expectations. Owning pointers hold the library objects, so an
// ASSERT that returns early still frees them. Random tests either seed the real generator, or swap
// in a constant one through FixedRandom, whose fill byte and buffer flag are globals shared
// between tests. Tests that compare the error queue empty it first, because entries left by
// earlier calls would otherwise appear in the list.
TEST(BnPool, FramesGrowTheMarkStackByHalves) {
  CtxPtr ctx(BN_CTX_new());
  for (int i = 0; i < 40; ++i) BN_CTX_start(ctx.get());
  EXPECT_EQ(ctx->depth, 40u);
  // Capacity may exceed depth: 40 open frames do not fit in 32 marks, and 32 grown by half is 48.
  EXPECT_EQ(ctx->capacity, 48u);
  for (int i = 0; i < 40; ++i) BN_CTX_end(ctx.get());
  EXPECT_EQ(ctx->depth, 0u);
}

// Follows 40 records through two frames. The pointers kept in first stay usable after the frame
// ends, because the pool keeps its records until the context itself is freed.
TEST(BnPool, RecordsComeInBlocksAndAreReusedWithTheirWords) {
  CtxPtr ctx(BN_CTX_new());
  BN_CTX_start(ctx.get());
  std::vector<BIGNUM*> first;
  for (int i = 0; i < 40; ++i) {
    BIGNUM* n = BN_CTX_get(ctx.get());
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(BN_is_zero(n));
    EXPECT_GE(n->allocated, 1);
    // A nonzero value goes into each record so that the later zero checks prove the pool clears
    // records on reuse.
    ASSERT_EQ(BN_set_word(n, static_cast<BN_WORD>(i + 1)), 1);
    first.push_back(n);
  }
  // Records are made ahead of need: 40 requests leave 48 in the pool, of which 40 count as used.
  EXPECT_EQ(ctx->pool_size, 48u);
  EXPECT_EQ(ctx->used, 40u);
  // A nested frame hands out records after those of the outer one.
  BN_CTX_start(ctx.get());
  BIGNUM* inner = BN_CTX_get(ctx.get());
  EXPECT_EQ(std::set<BIGNUM*>(first.begin(), first.end()).count(inner), 0u);
  BN_CTX_end(ctx.get());
  // Ending the inner frame gives back only its own record, so the count returns to 40 and not to
  // 0.
  EXPECT_EQ(ctx->used, 40u);
  BN_CTX_end(ctx.get());
  EXPECT_EQ(ctx->used, 0u);

  // The next frame gets the same records again, zeroed, with their arrays.
  BN_CTX_start(ctx.get());
  for (int i = 0; i < 40; ++i) {
    // The array's address is read before the record is handed out again, so the comparison below
    // shows that reuse keeps the allocation.
    BN_WORD* words = first[static_cast<std::size_t>(i)]->words;
    BIGNUM* n = BN_CTX_get(ctx.get());
    EXPECT_EQ(n, first[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(n->words, words);
    EXPECT_TRUE(BN_is_zero(n));
  }
  BN_CTX_end(ctx.get());
  // The second round of 40 was served from existing records, so the pool did not grow.
  EXPECT_EQ(ctx->pool_size, 48u);
  BN_CTX_free(nullptr);
}

// Checks each rule by the smallest and largest value it permits. With top 1 the two highest bits
// are set, so 8 bits start at 128 + 64 = 192 and 9 bits at 256 + 128 = 384. With top 0 only the
// highest bit is set, giving 128, and with top -1 nothing is forced, giving 0. The upper limit is
// 2^bits - 1 throughout.
TEST(BnRandom, TopAndBottomRules) {
  unsigned char seed[32] = {};
  RAND_seed(seed, sizeof seed);
  BnPtr r = make();
  struct Case {
    int bits, top, bottom;
    BN_WORD low, high;
    bool odd;
  };
  // The cases stay within 32 bits so that BN_get_word can return the whole value at either word
  // width.
  for (const Case& c : {Case{8, 1, 1, 192, 255, true}, Case{9, 1, 0, 384, 511, false},
                        Case{8, 0, 0, 128, 255, false}, Case{8, -1, 1, 0, 255, true},
                        Case{1, 0, 0, 1, 1, false}, Case{32, 1, 0, 0xC0000000, 0xFFFFFFFF, false}}) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits, top " << c.top << ", bottom " << c.bottom);
    for (bool strong : {true, false}) {
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ((strong ? BN_rand : BN_pseudo_rand)(r.get(), c.bits, c.top, c.bottom), 1);
        const BN_WORD v = BN_get_word(r.get());
        EXPECT_GE(v, c.low);
        EXPECT_LE(v, c.high);
        // Oddness is checked only where bottom is 1; otherwise the lowest bit is free and may be
        // either value.
        if (c.odd) {
          EXPECT_TRUE(BN_is_odd(r.get()));
        }
      }
    }
  }
  // Zero bits is a valid request that yields 0, even though top and bottom ask for set bits.
  ASSERT_EQ(BN_rand(r.get(), 0, 1, 1), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  // This length spans many words. Top 0 forces the highest bit, so the bit count must be exactly
  // 1000.
  ASSERT_EQ(BN_rand(r.get(), 1000, 0, 1), 1);
  EXPECT_EQ(BN_num_bits(r.get()), 1000);
  ERR_clear_queue();
  EXPECT_EQ(BN_rand(r.get(), -1, 0, 0), 0);
  EXPECT_EQ(BN_pseudo_rand(r.get(), 1, 1, 0), 0);  // two top bits do not fit in one
  // Both entry points report under the same function code, so the two entries are equal.
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{bn_error(BN_F_BNRAND, BN_R_INVALID_LENGTH),
                                                      bn_error(BN_F_BNRAND, BN_R_INVALID_LENGTH)}));
}

// Alternates the two range functions and collects the results. Since each value is asserted to be
// below range, a set of exactly range members means that no value was missed.
TEST(BnRandom, RangesAreCoveredAndNeverLeft) {
  unsigned char seed[32] = {};
  RAND_seed(seed, sizeof seed);
  BnPtr r = make();
  // 0x80 takes the draw of one bit more folded by subtraction, 0xc0 plain rejection.
  for (BN_WORD range : {0x80u, 0xC0u, 5u, 2u}) {
    SCOPED_TRACE(range);
    BnPtr bound = from_word(range);
    std::set<BN_WORD> seen;
    // The count is large enough to make a missed value very unlikely: with 0xC0 = 192 values, one
    // given value escapes 4000 uniform draws with a chance of about one in a billion.
    for (int i = 0; i < 4000; ++i) {
      ASSERT_EQ((i % 2 == 0 ? BN_rand_range : BN_pseudo_rand_range)(r.get(), bound.get()), 1);
      ASSERT_LT(BN_get_word(r.get()), range);
      seen.insert(BN_get_word(r.get()));
    }
    EXPECT_EQ(seen.size(), range);
  }
  // A range of 1 leaves 0 as the only possible result.
  BnPtr one = from_word(1);
  ASSERT_EQ(BN_rand_range(r.get(), one.get()), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  ERR_clear_queue();
  // The bound is exclusive, so zero and negative bounds admit no result and must be refused.
  BnPtr zero = from_word(0), negative = from_word(5, true);
  EXPECT_EQ(BN_rand_range(r.get(), zero.get()), 0);
  EXPECT_EQ(BN_pseudo_rand_range(r.get(), negative.get()), 0);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{bn_error(BN_F_BN_RAND_RANGE, BN_R_INVALID_RANGE),
                                                      bn_error(BN_F_BN_RAND_RANGE, BN_R_INVALID_RANGE)}));
}

// A generator that answers every request with one byte value, and notes whether every
// buffer it was handed held only zeros.
unsigned char g_fill = 0;
// Once false it stays false, so a test that relies on it must set it to true first.
bool g_handed_zeros = true;
int fill_bytes(unsigned char* out, int length) {
  // The inspection has to come before the memset, which overwrites the bytes being checked.
  for (int i = 0; i < length; ++i) g_handed_zeros = g_handed_zeros && out[i] == 0;
  std::memset(out, g_fill, static_cast<std::size_t>(length));
  return 1;
}
void ignore_seed(const void*, int) {}
void ignore_add(const void*, int, double) {}
int always_seeded() { return 1; }
// Both byte sources are fill_bytes, so strong and pseudo-random requests get the same fill and
// pass the same buffer check.
constexpr RAND_METHOD kFilling = {
    .seed = ignore_seed,
    .bytes = fill_bytes,
    .cleanup = nullptr,
    .add = ignore_add,
    .pseudo_bytes = fill_bytes,
    .status = always_seeded,
};

// Installs the constant generator for the lifetime of the object and takes it out in the
// destructor, also when an ASSERT leaves the test early. Only one may live at a time: a second
// would overwrite g_fill, and whichever ended first would remove the method for both.
class FixedRandom {
 public:
  explicit FixedRandom(unsigned char fill) {
    g_fill = fill;
    RAND_set_rand_method(&kFilling);
  }
  ~FixedRandom() { RAND_set_rand_method(nullptr); }
  // A copy would uninstall the generator when it was destroyed, while the original was still in
  // use.
  FixedRandom(const FixedRandom&) = delete;
  FixedRandom& operator=(const FixedRandom&) = delete;
};

// With all bits set no draw can be accepted. For 0xC0 an 8-bit draw is 255, above 191. For 0x80 a
// 9-bit draw is 511, and even two subtractions of 128 leave 255, still not below 128. The call
// must give up with an error instead of looping forever.
TEST(BnRandom, DrawsThatNeverFitEndAfterAHundred) {
  FixedRandom all_ones(0xFF);
  BnPtr r = make();
  ERR_clear_queue();
  for (BN_WORD range : {0x80u, 0xC0u}) {
    BnPtr bound = from_word(range);
    EXPECT_EQ(BN_rand_range(r.get(), bound.get()), 0);
  }
  const QueuedError too_many = bn_error(BN_F_BN_RAND_RANGE, BN_R_TOO_MANY_ITERATIONS);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{too_many, too_many}));
}

// The pool mixes the output buffer's old bytes into what it hands out, so BN_rand must
// hand it zeros, not whatever an earlier block left (here the wiped buffer of the draw
// before, which the allocator gives back).
TEST(BnRandom, ThePoolIsHandedAClearedBuffer) {
  FixedRandom fill(0xA5);
  // Earlier tests may have cleared the flag through the same generator.
  g_handed_zeros = true;
  BnPtr r = make();
  // Repeating one size makes it likely that a later draw receives the block an earlier one used; a
  // single draw could get zeroed memory by chance.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(BN_rand(r.get(), 256, 0, 0), 1);
    EXPECT_EQ(BN_pseudo_rand(r.get(), 256, 0, 0), 1);
  }
  EXPECT_TRUE(g_handed_zeros);
}

// A small RSA key from two Mersenne primes: n = (2^127 - 1)(2^89 - 1), e = 65537.
struct SmallKey {
  // All three are owned by the key, so tests pass them on with get() and the key must outlive
  // those uses.
  BnPtr n = make(), e = from_word(65537), d = make();
  explicit SmallKey(BN_CTX* ctx) {
    BnPtr p = make(), q = make(), phi = make();
    // The order matters: n is the product of the primes themselves, and only then is each lowered
    // by one to form phi = (p - 1)(q - 1). The exponent d is the inverse of e modulo phi, so x^(e
    // d) = x modulo n.
    if (BN_set_bit(p.get(), 127) == 0 || BN_sub_word(p.get(), 1) == 0 || BN_set_bit(q.get(), 89) == 0 ||
        BN_sub_word(q.get(), 1) == 0 || BN_mul(n.get(), p.get(), q.get(), ctx) == 0 ||
        BN_sub_word(p.get(), 1) == 0 || BN_sub_word(q.get(), 1) == 0 ||
        BN_mul(phi.get(), p.get(), q.get(), ctx) == 0 ||
        BN_mod_inverse(d.get(), e.get(), phi.get(), ctx) == nullptr) {
      // ASSERT macros return from the enclosing function and cannot be used in a constructor, so
      // failed setup ends the process.
      std::abort();
    }
  }
};

struct BlindingDeleter {
  void operator()(BN_BLINDING* b) const { BN_BLINDING_free(b); }
};
using BlindingPtr = std::unique_ptr<BN_BLINDING, BlindingDeleter>;

// Blinding multiplies by A and unblinding by Ai. With the factors as given, 65 becomes 195, and
// 195 * 1078 = 210210 leaves 65 modulo 3233. The inputs include 0 and 3232, the ends of the
// residue range. The eight conversions stay below the 32nd use, at which factors are renewed.
TEST(BnBlinding, ConvertThenInvertGivesTheInputBack) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr mod = from_word(3233), A = from_word(3), Ai = from_word(1078);  // 3 * 1078 = 3234
  BlindingPtr b(BN_BLINDING_new(A.get(), Ai.get(), mod.get()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->counter, BN_BLINDING_COUNTER);
  for (BN_WORD x : {0u, 1u, 65u, 3232u}) {
    BnPtr n = from_word(x), factor = make();
    // The caller's factor receives the unblinding value that belongs to this conversion, and the
    // same object must be passed to the inversion.
    ASSERT_EQ(BN_BLINDING_convert_ex(n.get(), factor.get(), b.get(), ctx.get()), 1);
    ASSERT_EQ(BN_BLINDING_invert_ex(n.get(), factor.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(BN_get_word(n.get()), x);
    BnPtr m = from_word(x);
    // With a null factor the inversion relies on the value held in the record, so the two calls
    // must follow each other as a pair.
    ASSERT_EQ(BN_BLINDING_convert_ex(m.get(), nullptr, b.get(), ctx.get()), 1);
    ASSERT_EQ(BN_BLINDING_invert_ex(m.get(), nullptr, b.get(), ctx.get()), 1);
    EXPECT_EQ(BN_get_word(m.get()), x);
  }
}

// Runs the private exponentiation on blinded input: (x r^e)^d = x^d r, and multiplying by r^-1
// leaves x^d. The loop goes one use past the renewal, so it also covers the first use of the new
// factors.
TEST(BnBlinding, PrivateOperationThroughBlindingAndTheRenewalAfter32Uses) {
  unsigned char seed[32] = {};
  RAND_seed(seed, sizeof seed);
  CtxPtr ctx(BN_CTX_new());
  SmallKey key(ctx.get());
  // A null first argument asks for a new record, and the two trailing nulls mean that no
  // exponentiation function or Montgomery context is supplied.
  BlindingPtr b(BN_BLINDING_create_param(nullptr, key.e.get(), key.n.get(), ctx.get(), nullptr, nullptr));
  ASSERT_NE(b, nullptr);
  BN_BLINDING_set_thread_id(b.get(), 77);
  EXPECT_EQ(BN_BLINDING_get_thread_id(b.get()), 77u);
  // A Ai^e = 1: A = r^e and Ai = r^-1.
  BnPtr check = make();
  ASSERT_EQ(BN_mod_exp(check.get(), b->Ai, key.e.get(), key.n.get(), ctx.get()), 1);
  ASSERT_EQ(BN_mod_mul(check.get(), check.get(), b->A, key.n.get(), ctx.get()), 1);
  EXPECT_TRUE(BN_is_one(check.get()));

  BnPtr x = from_hex("123456789abcdef0123456789"), plain = make();
  // The unblinded result is the reference that each blinded round must reproduce.
  ASSERT_EQ(BN_mod_exp(plain.get(), x.get(), key.d.get(), key.n.get(), ctx.get()), 1);
  for (int use = 1; use <= 33; ++use) {
    SCOPED_TRACE(use);
    // The record changes A in place during a use, so the old value is copied first to compute the
    // expected square.
    BnPtr before_A(BN_dup(b->A)), squared = make();
    ASSERT_EQ(BN_mod_mul(squared.get(), before_A.get(), before_A.get(), key.n.get(), ctx.get()), 1);
    // The three steps below overwrite n, so each round starts from a fresh copy of x.
    BnPtr n(BN_dup(x.get())), unblind = make();
    ASSERT_EQ(BN_BLINDING_convert_ex(n.get(), unblind.get(), b.get(), ctx.get()), 1);
    ASSERT_EQ(BN_mod_exp(n.get(), n.get(), key.d.get(), key.n.get(), ctx.get()), 1);
    ASSERT_EQ(BN_BLINDING_invert_ex(n.get(), unblind.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(BN_cmp(n.get(), plain.get()), 0);
    // Every use squares the factors, except the 32nd, which draws new ones.
    EXPECT_EQ(BN_cmp(b->A, squared.get()) == 0, use != 32);
    // The counter falls by one per use and restarts at the renewal: 31 below the start after use
    // 31, back at the start after use 32, and one below it after use 33.
    EXPECT_EQ(b->counter, use < 32 ? BN_BLINDING_COUNTER - use : BN_BLINDING_COUNTER - (use - 32));
  }
}

// Covers records that have a modulus but no factors, and draws that can never succeed. A failed
// create_param leaves a record passed in by the caller alive, so b is still used and freed here.
TEST(BnBlinding, MissingFactorsAndHopelessDraws) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr mod = from_word(3233), n = from_word(5);
  ERR_clear_queue();
  EXPECT_EQ(BN_BLINDING_new(nullptr, nullptr, nullptr), nullptr);
  // Only the modulus is mandatory; factors may be left out and the record is still made.
  BlindingPtr b(BN_BLINDING_new(nullptr, nullptr, mod.get()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BN_BLINDING_convert_ex(n.get(), nullptr, b.get(), ctx.get()), 0);
  EXPECT_EQ(BN_BLINDING_invert_ex(n.get(), nullptr, b.get(), ctx.get()), 0);
  EXPECT_EQ(BN_BLINDING_update(b.get(), ctx.get()), 0);
  // Without an exponent no factors can be made.
  EXPECT_EQ(BN_BLINDING_create_param(b.get(), nullptr, nullptr, ctx.get(), nullptr, nullptr), nullptr);
  // Five calls failed but four entries are expected: create_param without an exponent returns null
  // and queues nothing.
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{bn_error(BN_F_BN_BLINDING_NEW, ERR_R_PASSED_NULL_PARAMETER),
                                      bn_error(BN_F_BN_BLINDING_CONVERT_EX, BN_R_NOT_INITIALIZED),
                                      bn_error(BN_F_BN_BLINDING_INVERT_EX, BN_R_NOT_INITIALIZED),
                                      bn_error(BN_F_BN_BLINDING_UPDATE, BN_R_NOT_INITIALIZED)}));
  // The failed draw leaves no half-made factors behind: the record still refuses to blind
  // (a zero A would blind every input to 0).
  EXPECT_EQ(BN_BLINDING_convert_ex(n.get(), nullptr, b.get(), ctx.get()), 0);
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{bn_error(BN_F_BN_BLINDING_CONVERT_EX, BN_R_NOT_INITIALIZED)}));

  // Every draw is 0, which has no inverse: 33 attempts, then "too many iterations" after
  // the last attempt's own error. The factor is a secret, so its inverse is the
  // branch-free one.
  FixedRandom zeros(0);
  BnPtr e = from_word(17);
  EXPECT_EQ(BN_BLINDING_create_param(nullptr, e.get(), mod.get(), ctx.get(), nullptr, nullptr), nullptr);
  // A single "no inverse" entry stands for all the attempts, so a retry must not leave its
  // predecessor's error in the queue.
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{bn_error(BN_F_BN_MOD_INVERSE_NO_BRANCH, BN_R_NO_INVERSE),
                                      bn_error(BN_F_BN_BLINDING_CREATE_PARAM, BN_R_TOO_MANY_ITERATIONS)}));
}

// Checks that create_param computes r^e through the function it is given, and that the resulting
// factors still satisfy A Ai^e = 1.
TEST(BnBlinding, ACallersExponentiationIsUsedWithItsContext) {
  unsigned char seed[32] = {};
  RAND_seed(seed, sizeof seed);
  CtxPtr ctx(BN_CTX_new());
  SmallKey key(ctx.get());
  MontPtr mont(BN_MONT_CONTEXT_new());
  ASSERT_EQ(BN_MONT_CONTEXT_set(mont.get(), key.n.get(), ctx.get()), 1);
  // Static, because the lambda is passed as a plain function pointer and so cannot capture a local
  // variable.
  static int calls = 0;
  // Reset explicitly, since a static keeps its value when the test is repeated in one process.
  calls = 0;
  auto counting = [](BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* c,
                     BN_MONT_CONTEXT* mc) {
    ++calls;
    return BN_mod_exp_mont(r, a, p, m, c, mc);
  };
  BnPtr secret_mod(BN_dup(key.n.get()));
  // The flag is set on a copy, so key.n stays unflagged for the checks below.
  BN_set_flags(secret_mod.get(), BN_FLAG_CONSTANT_TIME);
  BlindingPtr b(
      BN_BLINDING_create_param(nullptr, key.e.get(), secret_mod.get(), ctx.get(), counting, mont.get()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(calls, 1);
  // The record's modulus must carry the flag over, so that later work with it is still treated as
  // secret.
  EXPECT_NE(BN_get_flags(b->mod, BN_FLAG_CONSTANT_TIME), 0);
  BnPtr check = make();
  ASSERT_EQ(BN_mod_exp(check.get(), b->Ai, key.e.get(), key.n.get(), ctx.get()), 1);
  ASSERT_EQ(BN_mod_mul(check.get(), check.get(), b->A, key.n.get(), ctx.get()), 1);
  EXPECT_TRUE(BN_is_one(check.get()));
}

// Eight threads race to fill one empty slot. Whichever context ends up there, each caller must get
// that same pointer back and not one of its own.
TEST(BnMontgomery, TheCachedContextIsMadeOnceUnderTheLock) {
  testing_support::HostLocks locks;
  // Montgomery arithmetic needs an odd modulus; this one ends in the digit 1.
  BnPtr m = from_hex("f123456789abcdef0123456789abcdef1");
  BN_MONT_CONTEXT* slot = nullptr;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them.
  std::vector<BN_MONT_CONTEXT*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own scratch context, as a BN_CTX must not be used by several threads
      // at once.
      CtxPtr ctx(BN_CTX_new());
      seen[i] = BN_MONT_CONTEXT_set_locked(&slot, CRYPTO_LOCK_RSA, m.get(), ctx.get());
    });
  }
  // Joining comes before any read of slot or seen, which the threads write.
  for (std::thread& t : threads) t.join();
  ASSERT_NE(slot, nullptr);
  for (BN_MONT_CONTEXT* c : seen) EXPECT_EQ(c, slot);
  EXPECT_EQ(BN_cmp(&slot->N, m.get()), 0);
  // The slot's owner frees the context, and only once, although eight pointers to it were
  // returned.
  BN_MONT_CONTEXT_free(slot);

  // A modulus that cannot be set up leaves the slot empty.
  BnPtr even = from_word(10);
  BN_MONT_CONTEXT* empty = nullptr;
  CtxPtr ctx(BN_CTX_new());
  EXPECT_EQ(BN_MONT_CONTEXT_set_locked(&empty, CRYPTO_LOCK_DH, even.get(), ctx.get()), nullptr);
  EXPECT_EQ(empty, nullptr);
  // The failure's error entries are not examined, so they are dropped to keep them out of later
  // tests.
  ERR_clear_queue();
}

TEST(BnErrors, TheLibraryItsFunctionsAndReasonsHaveTexts) {
  // The texts must be registered before the lookups below can find them.
  ERR_register_all_strings();
  struct Case {
    int function, reason;
    const char* function_text;
    const char* reason_text;
  };
  // The expected function texts follow no single spelling: some are upper case, others mixed. The
  // malloc failure case uses a general ERR_R_ reason, which must also resolve under this library's
  // number.
  for (const Case& c :
       {Case{BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG, "BN_EXPAND_INTERNAL", "bignum too long"},
        Case{BN_F_BN_DIV, BN_R_DIV_BY_ZERO, "BN_div", "div by zero"},
        Case{BN_F_BN_MOD_INVERSE_NO_BRANCH, BN_R_NO_INVERSE, "BN_mod_inverse_no_branch", "no inverse"},
        Case{BN_F_BNRAND, ERR_R_MALLOC_FAILURE, "BNRAND", "malloc failure"},
        Case{BN_F_BN_BLINDING_CREATE_PARAM, BN_R_TOO_MANY_ITERATIONS, "BN_BLINDING_create_param",
             "too many iterations"},
        Case{BN_F_BN_CTX_GET, BN_R_TOO_MANY_TEMPORARY_VARIABLES, "BN_CTX_get",
             "too many temporary variables"},
        Case{BN_F_BN_MOD_EXP_MONT, BN_R_CALLED_WITH_EVEN_MODULUS, "BN_mod_exp_mont",
             "called with even modulus"}}) {
    // One code packs library, function and reason, and each lookup below picks out its own part.
    const unsigned long code = ERR_MAKE_CODE(ERR_LIB_BN, c.function, c.reason);
    EXPECT_STREQ(ERR_library_text(code), "bignum routines");
    EXPECT_STREQ(ERR_function_text(code), c.function_text);
    EXPECT_STREQ(ERR_reason_text(code), c.reason_text);
  }
}

}  // namespace
