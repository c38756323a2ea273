// Fast reduction modulo the five NIST primes (FIPS 186-2, appendix 6). Each prime but P-521
// is a generalized Mersenne number: with the input split into 32-bit units c0, c1, ..., its
// high units fold into the low ones by a fixed sum of word permutations, with small signed
// coefficients. The sums are formed column by column in signed 64-bit accumulators, carried
// into units, and brought into [0, p) by adding 8p and four subtractions of 8p, 4p, 2p and p
// chosen by masks. P-521 = 2^521 - 1 folds as (a mod 2^521) + (a >> 521).
//
// The units are 32 bits at either word width, so the tables below are the same for both.
#include <array>
#include <cstdint>

#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"

namespace {

using Unit = std::uint32_t;

constexpr int kMaxUnits = 17;  // P-521

// The primes, least significant unit first.
constexpr Unit kP192[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr Unit kP224[] = {0x00000001, 0x00000000, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr Unit kP256[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                          0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
constexpr Unit kP384[] = {0xFFFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF,
                          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr Unit kP521[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x000001FF};

constexpr int words_of(int units) { return (units + BN_WORD_PER_32 - 1) / BN_WORD_PER_32; }

template <std::size_t N>
constexpr std::array<BN_WORD, words_of(N)> to_words(const Unit (&units)[N]) {
  std::array<BN_WORD, words_of(N)> w{};
  for (std::size_t i = 0; i < N; ++i) {
    w[i / BN_WORD_PER_32] |= static_cast<BN_WORD>(units[i]) << (32 * (i % BN_WORD_PER_32));
  }
  return w;
}

// The shared primes: static words, never written.
std::array<BN_WORD, words_of(6)> g_p192 = to_words(kP192);
std::array<BN_WORD, words_of(7)> g_p224 = to_words(kP224);
std::array<BN_WORD, words_of(8)> g_p256 = to_words(kP256);
std::array<BN_WORD, words_of(12)> g_p384 = to_words(kP384);
std::array<BN_WORD, words_of(17)> g_p521 = to_words(kP521);

template <std::size_t N>
constexpr BIGNUM prime_record(std::array<BN_WORD, N>& words) {
  return BIGNUM{words.data(), static_cast<int>(N), static_cast<int>(N), 0, BN_FLAG_STATIC_WORDS};
}
const BIGNUM kPrime192 = prime_record(g_p192);
const BIGNUM kPrime224 = prime_record(g_p224);
const BIGNUM kPrime256 = prime_record(g_p256);
const BIGNUM kPrime384 = prime_record(g_p384);
const BIGNUM kPrime521 = prime_record(g_p521);

// One term of a fold: its coefficient and, for each result unit from the lowest, the input
// unit that lands there (-1: none).
struct FoldTerm {
  int coefficient;
  std::array<std::int8_t, 12> units;
};

struct Fold {
  int units;  // of the prime
  const Unit* prime;
  const BIGNUM* record;
  const FoldTerm* terms;
  int count;
};

// Read from the appendix's rows, which list units from the highest: T + S1 + S2 + S3.
constexpr FoldTerm kFold192[] = {
    {1, {0, 1, 2, 3, 4, 5}},
    {1, {6, 7, 6, 7, -1, -1}},
    {1, {-1, -1, 8, 9, 8, 9}},
    {1, {10, 11, 10, 11, 10, 11}},
};
// T + S1 + S2 - D1 - D2.
constexpr FoldTerm kFold224[] = {
    {1, {0, 1, 2, 3, 4, 5, 6}},      {1, {-1, -1, -1, 7, 8, 9, 10}},     {1, {-1, -1, -1, 11, 12, 13, -1}},
    {-1, {7, 8, 9, 10, 11, 12, 13}}, {-1, {11, 12, 13, -1, -1, -1, -1}},
};
// T + 2 S1 + 2 S2 + S3 + S4 - D1 - D2 - D3 - D4.
constexpr FoldTerm kFold256[] = {
    {1, {0, 1, 2, 3, 4, 5, 6, 7}},         {2, {-1, -1, -1, 11, 12, 13, 14, 15}},
    {2, {-1, -1, -1, 12, 13, 14, 15, -1}}, {1, {8, 9, 10, -1, -1, -1, 14, 15}},
    {1, {9, 10, 11, 13, 14, 15, 13, 8}},   {-1, {11, 12, 13, -1, -1, -1, 8, 10}},
    {-1, {12, 13, 14, 15, -1, -1, 9, 11}}, {-1, {13, 14, 15, 8, 9, 10, -1, 12}},
    {-1, {14, 15, -1, 9, 10, 11, -1, 13}},
};
// T + 2 S1 + S2 + S3 + S4 + S5 + S6 - D1 - D2 - D3.
constexpr FoldTerm kFold384[] = {
    {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {2, {-1, -1, -1, -1, 21, 22, 23, -1, -1, -1, -1, -1}},
    {1, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
    {1, {21, 22, 23, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    {1, {-1, 23, -1, 20, 12, 13, 14, 15, 16, 17, 18, 19}},
    {1, {-1, -1, -1, -1, 20, 21, 22, 23, -1, -1, -1, -1}},
    {1, {20, -1, -1, 21, 22, 23, -1, -1, -1, -1, -1, -1}},
    {-1, {23, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
    {-1, {-1, 20, 21, 22, 23, -1, -1, -1, -1, -1, -1, -1}},
    {-1, {-1, -1, -1, 23, 23, -1, -1, -1, -1, -1, -1, -1}},
};

constexpr Fold kNist192 = {6, kP192, &kPrime192, kFold192, 4};
constexpr Fold kNist224 = {7, kP224, &kPrime224, kFold224, 5};
constexpr Fold kNist256 = {8, kP256, &kPrime256, kFold256, 9};
constexpr Fold kNist384 = {12, kP384, &kPrime384, kFold384, 10};

// Unit i of |a|, 0 above its words.
Unit unit_of(const BIGNUM* a, int i) {
  const int word = i / BN_WORD_PER_32;
  if (word >= a->used) return 0;
  return static_cast<Unit>(a->words[word] >> (32 * (i % BN_WORD_PER_32)));
}

// x (n units) becomes x - (p << s) when that is not negative, else stays: the subtraction
// runs in full and its borrow picks the result by mask. p has pn < n units, s < 32.
void subtract_if_not_below(Unit* x, int n, const Unit* p, int pn, int s) {
  Unit d[kMaxUnits + 1];
  std::uint64_t borrow = 0;
  for (int j = 0; j < n; ++j) {
    const Unit low = j < pn ? static_cast<Unit>(p[j] << s) : 0;
    const Unit high = (s != 0 && j > 0 && j - 1 < pn) ? static_cast<Unit>(p[j - 1] >> (32 - s)) : 0;
    const std::uint64_t diff = static_cast<std::uint64_t>(x[j]) - (low | high) - borrow;
    d[j] = static_cast<Unit>(diff);
    borrow = (diff >> 32) & 1;
  }
  const Unit keep = static_cast<Unit>(0) - static_cast<Unit>(borrow);  // all-ones: x < p << s
  for (int j = 0; j < n; ++j) x[j] = kv::ct::select(keep, x[j], d[j]);
}

// r from n units, normalised without a branch on the values.
[[nodiscard]] int set_from_units(BIGNUM* r, const Unit* x, int n) {
  const int words = words_of(n);
  if (bn_wexpand(r, words) == nullptr) return 0;
  BN_WORD w[words_of(kMaxUnits)] = {};
  for (int i = 0; i < n; ++i)
    w[i / BN_WORD_PER_32] |= static_cast<BN_WORD>(x[i]) << (32 * (i % BN_WORD_PER_32));
  bn_set_words_consttime(r, w, words);
  return 1;
}

int nist_fold(BIGNUM* r, const BIGNUM* a, const Fold& f, BN_CTX* ctx) {
  const int k = f.units;
  // Up to the square's length the fold below holds: its sum lies in (-8p, 8p). Anything
  // longer, by even one word, takes the general remainder.
  if (a->negative != 0 || a->used > words_of(2 * k)) return BN_mod_nonneg(r, a, f.record, ctx);
  Unit c[24];
  for (int i = 0; i < 2 * k; ++i) c[i] = unit_of(a, i);
  std::int64_t column[12] = {};
  for (int t = 0; t < f.count; ++t) {
    const FoldTerm& term = f.terms[t];
    for (int j = 0; j < k; ++j) {
      if (term.units[j] >= 0) column[j] += term.coefficient * static_cast<std::int64_t>(c[term.units[j]]);
    }
  }
  // Carried into k units and a signed top unit (two's complement over k + 1 units), then 8p
  // added so the value lies in [0, 16p).
  Unit x[13];
  std::int64_t carry = 0;
  for (int j = 0; j < k; ++j) {
    carry += column[j];
    x[j] = static_cast<Unit>(carry);
    carry >>= 32;  // arithmetic: the carry keeps its sign
  }
  x[k] = static_cast<Unit>(carry);
  std::uint64_t sum = 0;
  for (int j = 0; j <= k; ++j) {
    const Unit eight_p =
        static_cast<Unit>((j < k ? f.prime[j] << 3 : 0) | (j > 0 ? f.prime[j - 1] >> 29 : 0));
    sum += static_cast<std::uint64_t>(x[j]) + eight_p;
    x[j] = static_cast<Unit>(sum);
    sum >>= 32;
  }
  for (int s = 3; s >= 0; --s) subtract_if_not_below(x, k + 1, f.prime, k, s);
  return set_from_units(r, x, k);
}

}  // namespace

const BIGNUM* BN_get0_nist_prime_192() { return &kPrime192; }
const BIGNUM* BN_get0_nist_prime_224() { return &kPrime224; }
const BIGNUM* BN_get0_nist_prime_256() { return &kPrime256; }
const BIGNUM* BN_get0_nist_prime_384() { return &kPrime384; }
const BIGNUM* BN_get0_nist_prime_521() { return &kPrime521; }

int BN_nist_mod_192(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_fold(r, a, kNist192, ctx);
}
int BN_nist_mod_224(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_fold(r, a, kNist224, ctx);
}
int BN_nist_mod_256(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_fold(r, a, kNist256, ctx);
}
int BN_nist_mod_384(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_fold(r, a, kNist384, ctx);
}

int BN_nist_mod_521(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  constexpr int k = 17;
  // Up to 34 units (1088 bits: the words that hold the square's 1042, at either width), so
  // that the length test reads the word count only.
  constexpr int kUnits = 2 * k;
  if (a->negative != 0 || a->used > words_of(kUnits)) return BN_mod_nonneg(r, a, &kPrime521, ctx);
  Unit c[kUnits + 1] = {};
  for (int i = 0; i < kUnits; ++i) c[i] = unit_of(a, i);
  // x = (a mod 2^521) + (a >> 521), below 2^568, over 18 units; then the same fold once more
  // leaves at most 2^521 + 2^47, below 2p.
  Unit x[k + 1];
  std::uint64_t sum = 0;
  for (int j = 0; j <= k; ++j) {
    const Unit low = j < k - 1 ? c[j] : j == k - 1 ? c[j] & 0x1FF : 0;
    const Unit high = (c[16 + j] >> 9) | (c[17 + j] << 23);
    sum += static_cast<std::uint64_t>(low) + high;
    x[j] = static_cast<Unit>(sum);
    sum >>= 32;
  }
  const Unit spill[2] = {(x[16] >> 9) | (x[17] << 23), x[17] >> 9};
  x[16] &= 0x1FF;
  x[17] = 0;
  sum = 0;
  for (int j = 0; j <= k; ++j) {
    sum += static_cast<std::uint64_t>(x[j]) + (j < 2 ? spill[j] : 0);
    x[j] = static_cast<Unit>(sum);
    sum >>= 32;
  }
  // Below 2p: one masked subtraction brings it below p (2^1042 - 1, whose halves sum to 2p
  // exactly, comes out as 0).
  subtract_if_not_below(x, k + 1, kP521, k, 0);
  return set_from_units(r, x, k);
}
