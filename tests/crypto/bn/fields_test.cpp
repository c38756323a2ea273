// The number theory under the curves on every target: binary-field arithmetic against a
// plain shift-and-xor model of polynomials over GF(2) written here, the known answers and
// edge cases of the square roots, the Kronecker symbol and the NIST reductions, and the
// hostile inputs that must fail with their one error.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/bn/fields.h"
#include "crypto/bn/internal.h"
#include "crypto/rand/rand.h"
#include "support.h"

namespace {

using namespace bn_testing;

constexpr std::uint32_t kSeed = 0x67663273;

// ---------------------------------------------------------------------------------------
// The model: a polynomial as its coefficients in 32-bit words, least significant first.

using Poly = std::vector<std::uint32_t>;

int degree(const Poly& a) {
  for (int i = static_cast<int>(a.size()) * 32 - 1; i >= 0; --i) {
    if (((a[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1) != 0) return i;
  }
  return -1;
}
bool bit(const Poly& a, int i) {
  return static_cast<std::size_t>(i / 32) < a.size() &&
         ((a[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1) != 0;
}
void flip(Poly& a, int i) {
  if (a.size() <= static_cast<std::size_t>(i / 32)) a.resize(static_cast<std::size_t>(i / 32) + 1);
  a[static_cast<std::size_t>(i / 32)] ^= 1U << (i % 32);
}
// a += b x^shift: b's words shifted and xored in.
void add_shifted(Poly& a, const Poly& b, int shift) {
  const std::size_t words = static_cast<std::size_t>(shift / 32);
  const int bits = shift % 32;
  if (a.size() < b.size() + words + 1) a.resize(b.size() + words + 1);
  for (std::size_t i = 0; i < b.size(); ++i) {
    a[i + words] ^= b[i] << bits;
    if (bits != 0) a[i + words + 1] ^= b[i] >> (32 - bits);
  }
}
Poly model_mul(const Poly& a, const Poly& b) {
  Poly r;
  const int top = degree(b);
  for (int i = 0; i <= top; ++i) {
    if (bit(b, i)) add_shifted(r, a, i);
  }
  return r;
}
Poly model_mod(Poly a, const Poly& p) {
  const int m = degree(p);
  for (int i = degree(a); i >= m; --i) {
    if (bit(a, i)) add_shifted(a, p, i - m);
  }
  return a;
}
Poly poly_of(const std::vector<int>& exponents) {
  Poly p;
  for (int e : exponents) flip(p, e);
  return p;
}

std::string hex_of(const Poly& a) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = a.size(); i-- > 0;) {
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(a[i] >> shift) & 0xF];
  }
  out.erase(0, out.find_first_not_of('0'));
  return out.empty() ? "0" : out;
}
BnPtr number(const Poly& a) { return from_hex(hex_of(a)); }
Poly model_of(const BIGNUM* a) {
  Poly r;
  const std::string hex = to_hex(a);
  for (std::size_t end = hex.size(); end > 0;) {
    const std::size_t start = end >= 8 ? end - 8 : 0;
    r.push_back(static_cast<std::uint32_t>(std::stoul(hex.substr(start, end - start), nullptr, 16)));
    end = start;
  }
  return r;
}
bool same(const BIGNUM* a, const Poly& b) { return well_formed(a) && to_hex(a) == hex_of(b); }

Poly random_poly(std::mt19937& rng, int bits) {
  Poly a(static_cast<std::size_t>((bits + 31) / 32));
  for (auto& w : a) w = static_cast<std::uint32_t>(rng());
  if (bits % 32 != 0 && !a.empty()) a.back() &= (1U << (bits % 32)) - 1;
  return a;
}

// The curves' polynomials (trinomials and pentanomials of the named binary curves), and
// some whose second term lies less than a word below the degree or whose degree is a
// multiple of the word, so that the reduction's other path runs too.
const std::vector<std::vector<int>> kCurvePolys = {
    {163, 7, 6, 3, 0},  {233, 74, 0}, {283, 12, 7, 5, 0}, {409, 87, 0},
    {571, 10, 5, 2, 0}, {113, 9, 0},  {239, 158, 0},
};
const std::vector<std::vector<int>> kOtherPolys = {
    {8, 4, 3, 1, 0}, {64, 4, 3, 1, 0}, {97, 60, 0}, {100, 90, 31, 0},
    {128, 127, 0},   {2, 1, 0},        {1, 0},      {40, 39, 38, 0},
};

std::vector<std::vector<int>> all_polys() {
  std::vector<std::vector<int>> all = kCurvePolys;
  all.insert(all.end(), kOtherPolys.begin(), kOtherPolys.end());
  return all;
}

std::string trace_of(const std::vector<int>& p) {
  std::string s = "seed " + std::to_string(kSeed) + " polynomial {";
  for (int e : p) s += std::to_string(e) + ",";
  return s + "}";
}

// ---------------------------------------------------------------------------------------
// Binary fields

TEST(Gf2mTest, WordProductsMatchTheModel) {
  std::mt19937 rng(kSeed);
  const BN_WORD edges[] = {
      0, 1, 2, 3, kTopBit, kTopBit >> 1, kTopBit | (kTopBit >> 1), BN_WORD_MAX, BN_WORD_MAX - 1};
  auto word = [&](int i) -> BN_WORD {
    if (i < 81) return edges[i % 9];
    BN_WORD w = 0;
    for (int k = 0; k < BN_WORD_PER_32; ++k) w = (w << 16 << 16) | static_cast<BN_WORD>(rng());
    return w;
  };
  for (int i = 0; i < 2000; ++i) {
    const BN_WORD a1 = word(i), a0 = word(i / 9), b1 = word(i + 3), b0 = word(i * 7);
    BnPtr xa = make(), xb = make();
    set_words(xa.get(), {a0, a1});
    set_words(xb.get(), {b0, b1});
    const Poly want = model_mul(model_of(xa.get()), model_of(xb.get()));
    BN_WORD r[4];
    bn_GF2m_mul_2x2(r, a1, a0, b1, b0);
    BnPtr got = make();
    set_words(got.get(), {r[0], r[1], r[2], r[3]});
    ASSERT_TRUE(same(got.get(), want))
        << "seed " << kSeed << " a " << to_hex(xa.get()) << " b " << to_hex(xb.get());
    BN_WORD h = 0, l = 0;
    bn_GF2m_mul_1x1(&h, &l, a0, b0);
    set_words(xa.get(), {a0});
    set_words(xb.get(), {b0});
    set_words(got.get(), {l, h});
    ASSERT_TRUE(same(got.get(), model_mul(model_of(xa.get()), model_of(xb.get()))));
  }
}

// Addition, reduction, multiplication and squaring against the model over operands of
// every length up to twice the degree and beyond, in both polynomial forms, with results
// written over an operand.
TEST(Gf2mTest, FieldOperationsMatchTheModel) {
  std::mt19937 rng(kSeed + 1);
  CtxPtr ctx(BN_CTX_new());
  for (const auto& terms : all_polys()) {
    SCOPED_TRACE(trace_of(terms));
    const Poly p = poly_of(terms);
    BnPtr pn = number(p);
    const int m = terms[0];
    for (int i = 0; i < 60; ++i) {
      const Poly a = random_poly(rng, static_cast<int>(rng() % static_cast<unsigned>(2 * m + 70)));
      const Poly b =
          random_poly(rng, i % 3 == 0 ? m : static_cast<int>(rng() % static_cast<unsigned>(m + 40)));
      BnPtr x = number(a), y = number(b), r = make();
      SCOPED_TRACE("a " + hex_of(a) + " b " + hex_of(b));
      ASSERT_EQ(BN_GF2m_add(r.get(), x.get(), y.get()), 1);
      Poly sum = a;
      add_shifted(sum, b, 0);
      EXPECT_TRUE(same(r.get(), sum));

      ASSERT_EQ(BN_GF2m_mod_arr(r.get(), x.get(), terms.data()), 1);
      EXPECT_TRUE(same(r.get(), model_mod(a, p)));
      ASSERT_EQ(BN_GF2m_mod(r.get(), x.get(), pn.get()), 1);
      EXPECT_TRUE(same(r.get(), model_mod(a, p)));

      const Poly product = model_mod(model_mul(a, b), p);
      ASSERT_EQ(BN_GF2m_mod_mul_arr(r.get(), x.get(), y.get(), terms.data(), ctx.get()), 1);
      EXPECT_TRUE(same(r.get(), product));
      BnPtr x2 = number(a);
      ASSERT_EQ(BN_GF2m_mod_mul(x2.get(), x2.get(), y.get(), pn.get(), ctx.get()), 1);
      EXPECT_TRUE(same(x2.get(), product));

      const Poly square = model_mod(model_mul(a, a), p);
      ASSERT_EQ(BN_GF2m_mod_sqr_arr(r.get(), x.get(), terms.data(), ctx.get()), 1);
      EXPECT_TRUE(same(r.get(), square));
      ASSERT_EQ(BN_GF2m_mod_mul(r.get(), x.get(), x.get(), pn.get(), ctx.get()), 1);
      EXPECT_TRUE(same(r.get(), square));
      ASSERT_EQ(BN_GF2m_mod_sqr(x.get(), x.get(), pn.get(), ctx.get()), 1);
      EXPECT_TRUE(same(x.get(), square));
    }
  }
}

TEST(Gf2mTest, PolynomialForms) {
  const int terms[] = {163, 7, 6, 3, 0};
  BnPtr p = make();
  ASSERT_EQ(BN_GF2m_arr2poly(terms, p.get()), 1);
  EXPECT_EQ(to_hex(p.get()), "800000000000000000000000000000000000000c9");
  int back[8] = {};
  EXPECT_EQ(BN_GF2m_poly2arr(p.get(), back, 8), 5);
  EXPECT_EQ(std::vector<int>(back, back + 5), std::vector<int>(terms, terms + 5));
  // Only the first max exponents are stored; the count is still the whole.
  int two[2] = {};
  EXPECT_EQ(BN_GF2m_poly2arr(p.get(), two, 2), 5);
  EXPECT_EQ(two[1], 7);
  // x^4 + x has no constant term, and zero has no terms.
  BnPtr no_constant = from_hex("12"), zero = make();
  EXPECT_EQ(BN_GF2m_poly2arr(no_constant.get(), back, 8), 0);
  EXPECT_EQ(BN_GF2m_poly2arr(zero.get(), back, 8), 0);
  // A polynomial of more terms than fit on the stack goes through the heap.
  std::vector<int> dense = {40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 0};
  BnPtr dn = number(poly_of(dense)), x = from_hex("ffffffffffffffffffffffffff"), r = make();
  ASSERT_EQ(BN_GF2m_mod(r.get(), x.get(), dn.get()), 1);
  EXPECT_TRUE(same(r.get(), model_mod(model_of(x.get()), poly_of(dense))));
}

TEST(Gf2mTest, KnownAnswers) {
  CtxPtr ctx(BN_CTX_new());
  const int p163[] = {163, 7, 6, 3, 0};
  // x^163 = x^7 + x^6 + x^3 + 1.
  BnPtr x163 = make(), r = make();
  ASSERT_EQ(BN_set_bit(x163.get(), 163), 1);
  ASSERT_EQ(BN_GF2m_mod_arr(r.get(), x163.get(), p163), 1);
  EXPECT_EQ(to_hex(r.get()), "c9");
  // The polynomial 1 (array {0}) reduces everything to 0.
  const int one[] = {0};
  ASSERT_EQ(BN_GF2m_mod_arr(r.get(), x163.get(), one), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  // In GF(2^8) with x^8 + x^4 + x^3 + x + 1: 0x53 0xCA = 1 (FIPS 197, 4.2).
  const int aes[] = {8, 4, 3, 1, 0};
  BnPtr a = from_hex("53"), b = from_hex("ca"), c = from_hex("57"), d = from_hex("83");
  ASSERT_EQ(BN_GF2m_mod_mul_arr(r.get(), a.get(), b.get(), aes, ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "1");
  ASSERT_EQ(BN_GF2m_mod_inv_arr(r.get(), a.get(), aes, ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "ca");
  // {57} {83} = {c1}.
  ASSERT_EQ(BN_GF2m_mod_mul_arr(r.get(), c.get(), d.get(), aes, ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "c1");
  ASSERT_EQ(BN_GF2m_mod_div_arr(r.get(), r.get(), d.get(), aes, ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "57");
}

// Inverse, division, exponentiation and square roots over the curves' fields and two of
// even degree: a a^-1 = 1, (y / x) x = y, a^e by repeated products, sqrt(a)^2 = a.
TEST(Gf2mTest, InverseDivisionPowersAndRoots) {
  std::mt19937 rng(kSeed + 2);
  CtxPtr ctx(BN_CTX_new());
  std::vector<std::vector<int>> fields = kCurvePolys;
  fields.push_back({8, 4, 3, 1, 0});
  fields.push_back({128, 7, 2, 1, 0});
  for (const auto& terms : fields) {
    SCOPED_TRACE(trace_of(terms));
    const Poly p = poly_of(terms);
    BnPtr pn = number(p);
    const int m = terms[0];
    for (int i = 0; i < 12; ++i) {
      Poly a = random_poly(rng, i % 4 == 0 ? m + 30 : m);
      if (degree(model_mod(a, p)) < 0) a = {1};
      const Poly y = random_poly(rng, m);
      BnPtr x = number(a), yn = number(y), r = make(), s = make();
      SCOPED_TRACE("a " + hex_of(a) + " y " + hex_of(y));
      ASSERT_EQ(BN_GF2m_mod_inv(r.get(), x.get(), pn.get(), ctx.get()), 1);
      EXPECT_TRUE(same(r.get(), model_mod(model_of(r.get()), p)));  // reduced
      EXPECT_EQ(hex_of(model_mod(model_mul(model_of(r.get()), a), p)), "1");
      ASSERT_EQ(BN_GF2m_mod_div(s.get(), yn.get(), x.get(), pn.get(), ctx.get()), 1);
      EXPECT_TRUE(same(s.get(), model_mod(model_mul(y, model_of(r.get())), p)));

      // Exponents 0, 1, 2, 3 and a random one of up to 40 bits against repeated products.
      const std::uint64_t exponents[] = {0, 1, 2, 3, (static_cast<std::uint64_t>(rng()) << 8) | rng() % 256};
      for (std::uint64_t e : exponents) {
        Poly want = {1};
        Poly base = model_mod(a, p);
        for (std::uint64_t k = e; k != 0; k >>= 1) {
          if ((k & 1) != 0) want = model_mod(model_mul(want, base), p);
          base = model_mod(model_mul(base, base), p);
        }
        BnPtr en = from_word(static_cast<BN_WORD>(e >> 32));
        ASSERT_EQ(BN_lshift(en.get(), en.get(), 32), 1);
        ASSERT_EQ(BN_add_word(en.get(), static_cast<BN_WORD>(e & 0xFFFFFFFF)), 1);
        ASSERT_EQ(BN_GF2m_mod_exp(r.get(), x.get(), en.get(), pn.get(), ctx.get()), 1);
        EXPECT_TRUE(same(r.get(), want)) << "exponent " << e;
      }

      ASSERT_EQ(BN_GF2m_mod_sqrt(r.get(), x.get(), pn.get(), ctx.get()), 1);
      EXPECT_TRUE(same(r.get(), model_mod(model_of(r.get()), p)));
      EXPECT_TRUE(same(x.get(), a));
      EXPECT_EQ(hex_of(model_mod(model_mul(model_of(r.get()), model_of(r.get())), p)),
                hex_of(model_mod(a, p)));
      // The root of a^2 is a.
      ASSERT_EQ(BN_GF2m_mod_sqr(s.get(), x.get(), pn.get(), ctx.get()), 1);
      ASSERT_EQ(BN_GF2m_mod_sqrt(s.get(), s.get(), pn.get(), ctx.get()), 1);
      EXPECT_TRUE(same(s.get(), model_mod(a, p)));
    }
  }
}

// The trace of a in GF(2^m): a + a^2 + a^4 + ... + a^(2^(m-1)), 0 or 1.
int model_trace(const Poly& a, const Poly& p, int m) {
  Poly t, u = model_mod(a, p);
  for (int i = 0; i < m; ++i) {
    add_shifted(t, u, 0);
    u = model_mod(model_mul(u, u), p);
  }
  return degree(t) == 0 ? 1 : 0;
}

// z^2 + z = a has a solution exactly when a has trace 0: odd degrees by the half-trace,
// even ones with random draws; a of trace 1 gives "no solution".
TEST(Gf2mTest, QuadraticSolver) {
  unsigned char seed[32] = {1};
  RAND_seed(seed, sizeof seed);
  std::mt19937 rng(kSeed + 3);
  CtxPtr ctx(BN_CTX_new());
  std::vector<std::vector<int>> fields = {
      {163, 7, 6, 3, 0}, {233, 74, 0}, {8, 4, 3, 1, 0}, {128, 7, 2, 1, 0}};
  for (const auto& terms : fields) {
    SCOPED_TRACE(trace_of(terms));
    const Poly p = poly_of(terms);
    BnPtr pn = number(p);
    for (int i = 0; i < 16; ++i) {
      const Poly a = random_poly(rng, terms[0] + (i % 5 == 0 ? 9 : 0));
      BnPtr x = number(a), r = make();
      SCOPED_TRACE("a " + hex_of(a));
      const int solved = BN_GF2m_mod_solve_quad(r.get(), x.get(), pn.get(), ctx.get());
      if (model_trace(a, p, terms[0]) == 1) {
        EXPECT_EQ(solved, 0);
        EXPECT_EQ(drain_errors(),
                  std::vector<QueuedError>{bn_error(BN_F_BN_GF2M_MOD_SOLVE_QUAD_ARR, BN_R_NO_SOLUTION)});
        continue;
      }
      ASSERT_EQ(solved, 1);
      Poly check = model_mul(model_of(r.get()), model_of(r.get()));
      add_shifted(check, model_of(r.get()), 0);
      EXPECT_EQ(hex_of(model_mod(check, p)), hex_of(model_mod(a, p)));
    }
    BnPtr zero = make(), r = make();
    ASSERT_EQ(BN_GF2m_mod_solve_quad(r.get(), zero.get(), pn.get(), ctx.get()), 1);
    EXPECT_TRUE(BN_is_zero(r.get()));
  }
}

// An element with no inverse, a polynomial with no constant term or none at all: one error
// each, naming the function.
TEST(Gf2mTest, HostileInputsFailCleanly) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr r = make(), a = from_hex("1234"), zero = make();
  BnPtr p163 = number(poly_of({163, 7, 6, 3, 0}));
  // 0 and p itself have no inverse.
  EXPECT_EQ(BN_GF2m_mod_inv(r.get(), zero.get(), p163.get(), ctx.get()), 0);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{bn_error(BN_F_BN_GF2M_MOD_INV, BN_R_NO_INVERSE)});
  EXPECT_EQ(BN_GF2m_mod_inv(r.get(), p163.get(), p163.get(), ctx.get()), 0);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{bn_error(BN_F_BN_GF2M_MOD_INV, BN_R_NO_INVERSE)});
  // x^8 + 1 = (x + 1)^8 is reducible: x + 1 and its multiples have no inverse; x^2 + x + 1 does.
  const int reducible[] = {8, 0};
  BnPtr x1 = from_hex("3"), x2 = from_hex("f"), x3 = from_hex("7");
  EXPECT_EQ(BN_GF2m_mod_inv_arr(r.get(), x1.get(), reducible, ctx.get()), 0);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{bn_error(BN_F_BN_GF2M_MOD_INV, BN_R_NO_INVERSE)});
  EXPECT_EQ(BN_GF2m_mod_div_arr(r.get(), a.get(), x2.get(), reducible, ctx.get()), 0);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{bn_error(BN_F_BN_GF2M_MOD_INV, BN_R_NO_INVERSE)});
  ASSERT_EQ(BN_GF2m_mod_inv_arr(r.get(), x3.get(), reducible, ctx.get()), 1);
  EXPECT_EQ(hex_of(model_mod(model_mul(model_of(r.get()), {7}), poly_of({8, 0}))), "1");
  // Modulo x^8 + 1 squaring is no bijection: x has no root, and a^(2^7) is no root of it.
  BnPtr x = from_hex("2");
  EXPECT_EQ(BN_GF2m_mod_sqrt_arr(r.get(), x.get(), reducible, ctx.get()), 0);
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{bn_error(BN_F_BN_GF2M_MOD_SQRT, BN_R_NOT_A_SQUARE)});

  // x^4 + x (no constant term) and 0 are no polynomials of a field.
  BnPtr no_constant = from_hex("12");
  for (const BIGNUM* p : {no_constant.get(), zero.get()}) {
    EXPECT_EQ(BN_GF2m_mod(r.get(), a.get(), p), 0);
    EXPECT_EQ(BN_GF2m_mod_mul(r.get(), a.get(), a.get(), p, ctx.get()), 0);
    EXPECT_EQ(BN_GF2m_mod_mul(r.get(), a.get(), x1.get(), p, ctx.get()), 0);
    EXPECT_EQ(BN_GF2m_mod_sqr(r.get(), a.get(), p, ctx.get()), 0);
    EXPECT_EQ(BN_GF2m_mod_exp(r.get(), a.get(), a.get(), p, ctx.get()), 0);
    EXPECT_EQ(BN_GF2m_mod_sqrt(r.get(), a.get(), p, ctx.get()), 0);
    EXPECT_EQ(BN_GF2m_mod_solve_quad(r.get(), a.get(), p, ctx.get()), 0);
    EXPECT_EQ(BN_GF2m_mod_inv(r.get(), a.get(), p, ctx.get()), 0);
    EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{
                                  bn_error(BN_F_BN_GF2M_MOD, BN_R_INVALID_LENGTH),
                                  bn_error(BN_F_BN_GF2M_MOD_MUL, BN_R_INVALID_LENGTH),
                                  bn_error(BN_F_BN_GF2M_MOD_MUL, BN_R_INVALID_LENGTH),
                                  bn_error(BN_F_BN_GF2M_MOD_SQR, BN_R_INVALID_LENGTH),
                                  bn_error(BN_F_BN_GF2M_MOD_EXP, BN_R_INVALID_LENGTH),
                                  bn_error(BN_F_BN_GF2M_MOD_SQRT, BN_R_INVALID_LENGTH),
                                  bn_error(BN_F_BN_GF2M_MOD_SOLVE_QUAD, BN_R_INVALID_LENGTH),
                                  bn_error(BN_F_BN_GF2M_MOD, BN_R_INVALID_LENGTH),
                              }));
  }
}

// ---------------------------------------------------------------------------------------
// The Kronecker symbol and square roots modulo a prime

TEST(KroneckerTest, KnownAnswers) {
  CtxPtr ctx(BN_CTX_new());
  struct Case {
    BN_WORD a;
    bool a_negative;
    BN_WORD b;
    bool b_negative;
    int symbol;
  };
  const Case cases[] = {
      {2, false, 7, false, 1}, {3, false, 7, false, -1}, {7, false, 21, false, 0},
      {1, false, 0, false, 1}, {1, true, 0, false, 1},   {2, false, 0, false, 0},
      {0, false, 0, false, 0}, {4, false, 6, false, 0},  {1, true, 7, false, -1},
      {1, true, 5, false, 1},  {3, false, 8, false, -1}, {5, false, 3, true, -1},
      {5, true, 3, true, -1},  {0, false, 1, false, 1},  {1001, false, 9907, false, -1},
  };
  for (const Case& c : cases) {
    BnPtr a = from_word(c.a, c.a_negative), b = from_word(c.b, c.b_negative);
    EXPECT_EQ(BN_kronecker(a.get(), b.get(), ctx.get()), c.symbol)
        << to_hex(a.get()) << " | " << to_hex(b.get());
  }
}

TEST(ModSqrtTest, KnownAnswersAndEdges) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr r = make();
  struct Case {
    BN_WORD a, p, root;
  };
  // 2 mod 7 (p = 3 mod 4); 10 mod 13 (p = 5 mod 8: 6^2 = 36 = 10 or 7^2); 2 mod 17 (e = 4);
  // mod 2 the root is the low bit; 0 and 1 are their own roots; multiples of p have the root 0.
  const Case cases[] = {{2, 7, 4}, {5, 2, 1}, {4, 2, 0}, {0, 23, 0}, {1, 23, 1}, {13, 13, 0}, {34, 17, 0}};
  for (const Case& c : cases) {
    BnPtr a = from_word(c.a), p = from_word(c.p);
    ASSERT_EQ(BN_mod_sqrt(r.get(), a.get(), p.get(), ctx.get()), r.get()) << c.a << " mod " << c.p;
    EXPECT_EQ(to_hex(r.get()), to_hex(from_word(c.root).get())) << c.a << " mod " << c.p;
  }
  // Every residue modulo 13 and 17 (Atkin, Tonelli-Shanks) and a negative modulus.
  for (BN_WORD p : {13, 17, 41, 97}) {
    for (BN_WORD x = 1; x < p; ++x) {
      BnPtr a = from_word(x * x % p), pn = from_word(p, p == 97);
      BIGNUM* got = BN_mod_sqrt(nullptr, a.get(), pn.get(), ctx.get());
      ASSERT_NE(got, nullptr) << x << "^2 mod " << p;
      EXPECT_EQ(BN_get_word(got) * BN_get_word(got) % p, x * x % p);
      BN_free(got);
    }
  }
}

TEST(ModSqrtTest, HostileModuliAndNonSquaresFailCleanly) {
  CtxPtr ctx(BN_CTX_new());
  struct Case {
    BN_WORD a, p;
    int reason;
  };
  const Case cases[] = {
      {3, 7, BN_R_NOT_A_SQUARE},     // no root
      {5, 13, BN_R_NOT_A_SQUARE},    // p = 5 mod 8
      {3, 17, BN_R_NOT_A_SQUARE},    // Tonelli-Shanks
      {7, 9, BN_R_P_IS_NOT_PRIME},   // 9 - 1 = 2^3: the search meets 3, whose symbol is 0
      {2, 1, BN_R_P_IS_NOT_PRIME},   // |p| = 1
      {2, 0, BN_R_P_IS_NOT_PRIME},   // zero
      {2, 10, BN_R_P_IS_NOT_PRIME},  // even
      {2, 15, BN_R_NOT_A_SQUARE},    // 15 = 3 mod 4: the root found does not square back
  };
  for (const Case& c : cases) {
    BnPtr a = from_word(c.a), p = from_word(c.p);
    EXPECT_EQ(BN_mod_sqrt(nullptr, a.get(), p.get(), ctx.get()), nullptr) << c.a << " mod " << c.p;
    EXPECT_EQ(drain_errors(), std::vector<QueuedError>{bn_error(BN_F_BN_MOD_SQRT, c.reason)})
        << c.a << " mod " << c.p;
  }
  // A composite p - 1 = 2^e q with e > 2 and no small factor: 41 * 73 = 2993 (2992 = 2^4 187).
  // Whatever the search meets, the answer is a clean failure or a root that squares back.
  BnPtr p = from_word(2993);
  for (BN_WORD x = 2; x < 200; ++x) {
    BnPtr a = from_word(x);
    BIGNUM* got = BN_mod_sqrt(nullptr, a.get(), p.get(), ctx.get());
    if (got == nullptr) {
      const auto errors = drain_errors();
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].function, BN_F_BN_MOD_SQRT);
      continue;
    }
    EXPECT_EQ(BN_get_word(got) * BN_get_word(got) % 2993, x);
    BN_free(got);
  }
}

// ---------------------------------------------------------------------------------------
// The NIST reductions' edges against the general remainder

struct Nist {
  const BIGNUM* (*prime)();
  BN_NIST_MOD_FN reduce;
  int fast_bits;  // the longest input that folds
};
const Nist kNist[] = {
    {BN_get0_nist_prime_192, BN_nist_mod_192, 384},  {BN_get0_nist_prime_224, BN_nist_mod_224, 448},
    {BN_get0_nist_prime_256, BN_nist_mod_256, 512},  {BN_get0_nist_prime_384, BN_nist_mod_384, 768},
    {BN_get0_nist_prime_521, BN_nist_mod_521, 1088},
};

TEST(NistReductionTest, EdgesMatchTheGeneralRemainder) {
  CtxPtr ctx(BN_CTX_new());
  std::mt19937 rng(kSeed + 4);
  for (const Nist& n : kNist) {
    const BIGNUM* p = n.prime();
    std::vector<BnPtr> inputs;
    BnPtr v = make();
    ASSERT_NE(BN_copy(v.get(), p), nullptr);
    inputs.push_back(BnPtr(BN_dup(v.get())));  // p: 0
    ASSERT_EQ(BN_sub_word(v.get(), 1), 1);
    inputs.push_back(BnPtr(BN_dup(v.get())));  // p - 1: unchanged
    BnPtr square = make();
    ASSERT_EQ(BN_sqr(square.get(), v.get(), ctx.get()), 1);
    inputs.push_back(std::move(square));  // (p - 1)^2
    // 2^k - 1 and 2^k around the longest fast input, up to one 32-bit unit more (2k + 1
    // words), and far beyond it.
    for (int bits : {n.fast_bits - 1, n.fast_bits, n.fast_bits + 1, n.fast_bits + 31, n.fast_bits + 32,
                     n.fast_bits + 33, 27 * 32, 1042, 1043, 2 * n.fast_bits}) {
      BnPtr x = make(), y = make();
      ASSERT_EQ(BN_set_bit(x.get(), bits), 1);
      inputs.push_back(BnPtr(BN_dup(x.get())));
      ASSERT_EQ(BN_sub_word(x.get(), 1), 1);
      inputs.push_back(std::move(x));
      // A random value of that length.
      ASSERT_EQ(BN_pseudo_rand(y.get(), bits, 0, static_cast<int>(rng() & 1)), 1);
      inputs.push_back(std::move(y));
    }
    for (auto& a : inputs) {
      BnPtr want = make(), got = make(), negative = BnPtr(BN_dup(a.get()));
      ASSERT_EQ(BN_mod_nonneg(want.get(), a.get(), p, ctx.get()), 1);
      ASSERT_EQ(n.reduce(got.get(), a.get(), p, ctx.get()), 1);
      EXPECT_EQ(to_hex(got.get()), to_hex(want.get()))
          << "seed " << kSeed + 4 << " input " << to_hex(a.get());
      EXPECT_TRUE(well_formed(got.get()));
      BN_set_negative(negative.get(), 1);
      ASSERT_EQ(BN_mod_nonneg(want.get(), negative.get(), p, ctx.get()), 1);
      ASSERT_EQ(n.reduce(negative.get(), negative.get(), p, ctx.get()), 1);
      EXPECT_EQ(to_hex(negative.get()), to_hex(want.get())) << "negative " << to_hex(a.get());
    }
  }
}

TEST(NistReductionTest, KnownAnswers) {
  CtxPtr ctx(BN_CTX_new());
  BnPtr r = make(), a = make();
  // 2^521 = 1 and 2^1042 - 1 = 0 modulo 2^521 - 1.
  ASSERT_EQ(BN_set_bit(a.get(), 521), 1);
  ASSERT_EQ(BN_nist_mod_521(r.get(), a.get(), nullptr, ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "1");
  BnPtr b = make();
  ASSERT_EQ(BN_set_bit(b.get(), 1042), 1);
  ASSERT_EQ(BN_sub_word(b.get(), 1), 1);
  ASSERT_EQ(BN_nist_mod_521(r.get(), b.get(), nullptr, ctx.get()), 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  // 2^192 = 2^64 + 1 modulo P-192; 2^256 modulo P-256 = 2^224 - 2^192 - 2^96 + 1.
  BnPtr c = make();
  ASSERT_EQ(BN_set_bit(c.get(), 192), 1);
  ASSERT_EQ(BN_nist_mod_192(r.get(), c.get(), nullptr, ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "10000000000000001");
  BnPtr d = make();
  ASSERT_EQ(BN_set_bit(d.get(), 256), 1);
  ASSERT_EQ(BN_nist_mod_256(r.get(), d.get(), nullptr, ctx.get()), 1);
  EXPECT_EQ(to_hex(r.get()), "fffffffeffffffffffffffffffffffff000000000000000000000001");
}

}  // namespace
