// The built-in curves, point arithmetic and encodings: every named curve builds with the
// method its field calls for and its generator has the stated order; the generator's
// octets round-trip in every form; hostile octets end in a clean error; the windowed-NAF
// and ladder products agree.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/ec/internal.h"
#include "ec_support.h"

namespace {

using namespace ec_testing;

TEST(EcCurves, EveryNamedCurveHasAGeneratorOfItsOrder) {
  // Pins the size of the table, so a curve added or lost shows up here.
  ASSERT_EQ(EC_get_builtin_curve_count(), 67u);
  // One scratch context serves all the curves, so the calls run one after another on it.
  CtxPtr ctx(BN_CTX_new());
  for (size_t i = 0; i < EC_get_builtin_curve_count(); ++i) {
    const int nid = EC_get_builtin_curve_nid(i);
    SCOPED_TRACE(::testing::Message()
                 << "curve " << i << ", nid " << nid << ": " << EC_get_builtin_curve_comment(i));
    GroupPtr g = group(nid);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(EC_GROUP_get_curve_name(g.get()), nid);
    EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), ctx.get()), 1);
    // The group owns this point; it lives only as long as g and is not freed here.
    const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(EC_POINT_is_on_curve(g.get(), gen, ctx.get()), 1);
    PointPtr r(EC_POINT_new(g.get()));
    BnPtr order(BN_new());
    ASSERT_EQ(EC_GROUP_get_order(g.get(), order.get(), ctx.get()), 1);
    // The scalar in third place multiplies the generator, and the null pair means no second term.
    // This check alone would pass a product that is always infinity; the one for order - 1 below
    // rules that out.
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), order.get(), nullptr, nullptr, ctx.get()), 1);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
    // (order - 1) G = -G by both multiplications.
    ASSERT_EQ(BN_sub_word(order.get(), 1), 1);
    PointPtr minus(EC_POINT_dup(gen, g.get()));
    ASSERT_EQ(EC_POINT_invert(g.get(), minus.get(), ctx.get()), 1);
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), order.get(), nullptr, nullptr, ctx.get()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), minus.get(), ctx.get()), 0);
    // The secret product takes scalars below the order only, so it is tried with order - 1, the
    // largest allowed, and not with the order itself.
    ASSERT_EQ(ec_point_mul_secret(g.get(), r.get(), order.get(), nullptr, ctx.get()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), minus.get(), ctx.get()), 0);
    EXPECT_TRUE(drain_errors().empty());
  }
}

// Methods are compared by address. The primes with a special reduction get the NIST method, other
// primes Montgomery's, and binary fields the simple GF2m one.
TEST(EcCurves, EachFieldGetsItsMethod) {
  for (int nid : {kP192, kP224, kP256, kP384, kP521}) {
    EXPECT_EQ(EC_GROUP_method_of(group(nid).get()), EC_GFp_nist_method()) << nid;
  }
  for (int nid : {kSecp160r1, kSecp256k1, kSecp112r1}) {
    EXPECT_EQ(EC_GROUP_method_of(group(nid).get()), EC_GFp_mont_method()) << nid;
  }
  EXPECT_EQ(EC_GROUP_method_of(group(kK163).get()), EC_GF2m_simple_method());
  EXPECT_TRUE(drain_errors().empty()) << "the NIST method's refusal is taken off the queue";
  // This failure is deliberate and fills the queue, so the check for an empty queue has to stay
  // above it.
  EXPECT_EQ(EC_GROUP_new_by_curve_name(1), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_EC, EC_F_EC_GROUP_NEW_BY_CURVE_NAME, EC_R_UNKNOWN_GROUP));
  // The degree is the bit length of p for a prime field and the extension degree for a binary one;
  // octet lengths are derived from it.
  EXPECT_EQ(EC_GROUP_get_degree(group(kP521).get()), 521);
  EXPECT_EQ(EC_GROUP_get_degree(group(kB283).get()), 283);
}

// Three groups share p, a, b, generator and order and differ only in their method. The generator
// is carried over as affine x and y, because each method may hold its coordinates in a form of its
// own.
TEST(EcCurves, TheSimpleMethodAgreesWithTheOthers) {
  // The same curve over plain residues: the generator's multiples match.
  CtxPtr ctx(BN_CTX_new());
  GroupPtr nist = group(kP256);
  BnPtr p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new()), order(BN_new());
  ASSERT_EQ(EC_GROUP_get_curve_GFp(nist.get(), p.get(), a.get(), b.get(), ctx.get()), 1);
  GroupPtr simple(EC_GROUP_new(EC_GFp_simple_method()));
  ASSERT_EQ(EC_GROUP_set_curve_GFp(simple.get(), p.get(), a.get(), b.get(), ctx.get()), 1);
  ASSERT_EQ(get_affine(nist.get(), EC_GROUP_get0_generator(nist.get()), x.get(), y.get()), 1);
  PointPtr gen(EC_POINT_new(simple.get()));
  ASSERT_EQ(EC_POINT_set_affine_coordinates_GFp(simple.get(), gen.get(), x.get(), y.get(), ctx.get()), 1);
  ASSERT_EQ(EC_GROUP_get_order(nist.get(), order.get(), ctx.get()), 1);
  // The last argument is the cofactor, which is 1 for this curve.
  ASSERT_EQ(EC_GROUP_set_generator(simple.get(), gen.get(), order.get(), BN_value_one()), 1);
  // And a Montgomery group over the same prime.
  GroupPtr mont(EC_GROUP_new(EC_GFp_mont_method()));
  ASSERT_EQ(EC_GROUP_set_curve_GFp(mont.get(), p.get(), a.get(), b.get(), ctx.get()), 1);
  PointPtr mgen(EC_POINT_new(mont.get()));
  ASSERT_EQ(EC_POINT_set_affine_coordinates_GFp(mont.get(), mgen.get(), x.get(), y.get(), ctx.get()), 1);
  ASSERT_EQ(EC_GROUP_set_generator(mont.get(), mgen.get(), order.get(), BN_value_one()), 1);
  // A full 256-bit scalar that is still below the order, whose top 32 bits are all ones.
  BnPtr k = hex("C0FFEE1234567890ABCDEF0011223344556677889900AABBCCDDEEFF01020304");
  for (const EC_GROUP* g : {nist.get(), simple.get(), mont.get()}) {
    PointPtr r(EC_POINT_new(g));
    ASSERT_EQ(EC_POINT_mul(g, r.get(), k.get(), nullptr, nullptr, ctx.get()), 1);
    BnPtr rx(BN_new()), ry(BN_new());
    ASSERT_EQ(get_affine(g, r.get(), rx.get(), ry.get()), 1);
    // Comparing with a fixed value, and not just group with group, also catches a mistake that all
    // three methods share.
    EXPECT_EQ(to_hex(rx.get()), "92DC909DB63784037913DAA4900F41A66072398067D149999A765A58D3F887B2");
  }
}

}  // namespace

namespace {

using namespace ec_testing;

TEST(EcPoints, TheGeneratorInEveryForm) {
  // Field sizes on and off an octet boundary: 256 and 160 bits fill their octets, 163 and 283 do
  // not.
  for (int nid : {kP256, kSecp160r1, kK163, kB283}) {
    SCOPED_TRACE(::testing::Message() << "nid " << nid);
    GroupPtr g = group(nid);
    const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
    // Rounds up to whole octets: 163 bits give 170 / 8 = 21, so K-163 points take 22 octets
    // compressed and 43 in the two longer forms.
    const size_t field_len = static_cast<size_t>((EC_GROUP_get_degree(g.get()) + 7) / 8);
    for (point_conversion_form_t form :
         {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED, POINT_CONVERSION_HYBRID}) {
      const Bytes octets = point_octets(g.get(), gen, form);
      EXPECT_EQ(octets.size(), form == POINT_CONVERSION_COMPRESSED ? 1 + field_len : 1 + 2 * field_len);
      // The first octet is the form with y's bit in its lowest place: 2 or 3 compressed, 4
      // uncompressed, 6 or 7 hybrid. Masking that bit leaves the form.
      EXPECT_EQ(octets[0] & ~1, form);
      PointPtr back = point_from(g.get(), octets);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(EC_POINT_cmp(g.get(), back.get(), gen, nullptr), 0);
      // A buffer one octet short.
      Bytes small(octets.size() - 1);
      // The encoder reports failure as a length of 0, so a caller must test for it before using
      // the buffer.
      EXPECT_EQ(EC_POINT_point2oct(g.get(), gen, form, small.data(), small.size(), nullptr), 0u);
      EXPECT_EQ(drain_errors().back().reason, EC_R_BUFFER_TOO_SMALL);
    }
    // The point at infinity is the single octet 00, and back.
    PointPtr inf(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_set_to_infinity(g.get(), inf.get()), 1);
    // Braces make this one octet of value 0; Bytes(0) would be an empty vector.
    EXPECT_EQ(point_octets(g.get(), inf.get(), POINT_CONVERSION_COMPRESSED), Bytes{0});
    PointPtr back = point_from(g.get(), Bytes{0});
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), back.get()), 1);
    // 5 is none of the three forms. A null buffer usually just asks for the length, but a bad form
    // is refused even then.
    EXPECT_EQ(EC_POINT_point2oct(g.get(), gen, static_cast<point_conversion_form_t>(5), nullptr, 0, nullptr),
              0u);
    EXPECT_EQ(drain_errors().back().reason, EC_R_INVALID_FORM);
  }
  GroupPtr g = group(kP256);
  const Bytes u = point_octets(g.get(), EC_GROUP_get0_generator(g.get()), POINT_CONVERSION_UNCOMPRESSED);
  // One form octet and two coordinates of 32 octets; compressed, one coordinate only, hence 33
  // below.
  EXPECT_EQ(u.size(), 65u);
  EXPECT_EQ(u[0], 4);
  const Bytes c = point_octets(g.get(), EC_GROUP_get0_generator(g.get()), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(c.size(), 33u);
  EXPECT_TRUE(c[0] == 2 || c[0] == 3);
}

// Octets from outside that are no point of the curve: each ends in one clean error.
TEST(EcPoints, HostileOctetsFailCleanly) {
  // Prime and binary curves, among them fields whose top octet is only partly used, such as the
  // 521-bit one.
  for (int nid : {kP256, kP521, kSecp256k1, kK283, kB163}) {
    SCOPED_TRACE(::testing::Message() << "nid " << nid);
    GroupPtr g = group(nid);
    // The x = p case is added for prime fields only.
    const bool prime = is_prime_field(g.get());
    const Bytes good = point_octets(g.get(), EC_GROUP_get0_generator(g.get()), POINT_CONVERSION_UNCOMPRESSED);
    // The uncompressed form is 1 + 2 * field_len octets, so the length follows from the encoding
    // itself.
    const size_t field_len = (good.size() - 1) / 2;
    struct Case {
      const char* what;
      Bytes octets;
      // The reason the decoder must give, so that a case refused by the wrong check also fails.
      int reason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, EC_R_BUFFER_TOO_SMALL});
    Bytes form8 = good;
    form8[0] = 8;
    cases.push_back({"form 8", form8, EC_R_INVALID_ENCODING});
    cases.push_back({"infinity with the y bit", Bytes{1}, EC_R_INVALID_ENCODING});
    cases.push_back({"uncompressed with the y bit", Bytes(good.begin(), good.end()), EC_R_INVALID_ENCODING});
    // Patches the copy just stored: 5 is the uncompressed form 4 with the y bit, which that form
    // does not allow.
    cases.back().octets[0] = 5;
    cases.push_back({"infinity of two octets", Bytes{0, 0}, EC_R_INVALID_ENCODING});
    // The length has to fit the form exactly; this case and the next miss it by one on either
    // side.
    cases.push_back({"one octet short", Bytes(good.begin(), good.end() - 1), EC_R_INVALID_ENCODING});
    Bytes longer = good;
    longer.push_back(0);
    cases.push_back({"one octet long", longer, EC_R_INVALID_ENCODING});
    Bytes off = good;
    // One x has at most two points over it, with y and p - y, or y and x + y on a binary curve.
    // Changing y's lowest bit gives neither of them here, while both coordinates stay within the
    // field.
    off.back() ^= 1;
    cases.push_back({"off the curve", off, EC_R_POINT_IS_NOT_ON_CURVE});
    // x at or above the field's size: all ones.
    Bytes big = good;
    // For P-521 the 66 octets of FF make a 528-bit number; for P-256 the value 2^256 - 1 still
    // lies above p.
    for (size_t i = 1; i <= field_len; ++i) big[i] = 0xFF;
    cases.push_back({"x above the field", big, EC_R_INVALID_ENCODING});
    Bytes big_y = good;
    // y starts right after the form octet and x, and x stays valid, so only the range check on y
    // can refuse this one.
    for (size_t i = 1 + field_len; i < big_y.size(); ++i) big_y[i] = 0xFF;
    cases.push_back({"y above the field", big_y, EC_R_INVALID_ENCODING});
    Bytes hybrid = point_octets(g.get(), EC_GROUP_get0_generator(g.get()), POINT_CONVERSION_HYBRID);
    // The hybrid form carries the whole of y and its bit as well. Turning 6 into 7, or 7 into 6,
    // makes the two contradict each other.
    hybrid[0] ^= 1;
    cases.push_back({"hybrid with the wrong bit", hybrid, EC_R_INVALID_ENCODING});
    if (prime) {
      // p itself as x.
      BnPtr p(BN_new());
      ASSERT_EQ(EC_GROUP_get_curve_GFp(g.get(), p.get(), nullptr, nullptr, nullptr), 1);
      Bytes at_p = good;
      // BN_bn2bin drops leading zeros, so p is placed against the right end of x's field; with 32
      // bytes of p the offset is 1 + 32 - 32 = 1. p is the smallest value out of range and must be
      // refused, not reduced to 0.
      BN_bn2bin(p.get(), at_p.data() + 1 + field_len - static_cast<size_t>(BN_num_bytes(p.get())));
      cases.push_back({"x = p", at_p, EC_R_INVALID_ENCODING});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Making the case list and the earlier cases must not add to the count of errors below.
      ERR_clear_queue();
      PointPtr p(EC_POINT_new(g.get()));
      EXPECT_EQ(EC_POINT_oct2point(g.get(), p.get(), c.octets.data(), c.octets.size(), nullptr), 0);
      const auto errors = drain_errors();
      // Exactly one entry: the layers above the failing check add none of their own.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].library, ERR_LIB_EC);
      EXPECT_EQ(errors[0].reason, c.reason);
    }
    // A compressed x with no point over it.
    const Bytes comp = point_octets(g.get(), EC_GROUP_get0_generator(g.get()), POINT_CONVERSION_COMPRESSED);
    // Roughly half of all x values have no point, so stepping the last octet soon meets one. The
    // loop stops at the first refusal, and 39 tries without one fail the check after it.
    int refused = 0;
    for (int delta = 1; delta < 40 && refused == 0; ++delta) {
      Bytes x = comp;
      // The cast lets the octet wrap, so F5 plus 20 becomes 09 and nothing carries into the octet
      // before it.
      x.back() = static_cast<unsigned char>(x.back() + delta);
      PointPtr p(EC_POINT_new(g.get()));
      if (EC_POINT_oct2point(g.get(), p.get(), x.data(), x.size(), nullptr) == 0) {
        const auto errors = drain_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].reason, EC_R_INVALID_COMPRESSED_POINT);
        ++refused;
      } else {
        // An x that does decode must give a real point of the curve.
        EXPECT_EQ(EC_POINT_is_on_curve(g.get(), p.get(), nullptr), 1);
      }
    }
    EXPECT_EQ(refused, 1);
  }
}

TEST(EcPoints, KeysAndAgreementRefusePointsFromOutsideTheCurve) {
  seed_pool();
  GroupPtr g = group(kP256);
  KeyPtr key(EC_KEY_new_by_curve_name(kP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  // A point off the curve, set through the raw coordinates.
  PointPtr off(EC_POINT_new(g.get()));
  BnPtr one = hex("01");
  // The setter accepts (1, 1) without checking the curve equation. That is how such a point can
  // exist in an EC_POINT, and why each consumer below has to check for itself.
  ASSERT_EQ(EC_POINT_set_affine_coordinates_GFp(g.get(), off.get(), one.get(), one.get(), nullptr), 1);
  EXPECT_EQ(EC_POINT_is_on_curve(g.get(), off.get(), nullptr), 0);
  Bytes out(32);
  EXPECT_EQ(ECDH_compute_key(out.data(), out.size(), off.get(), key.get(), nullptr), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDH, ECDH_F_ECDH_COMPUTE_KEY, ECDH_R_POINT_ARITHMETIC_FAILURE));
  KeyPtr other(EC_KEY_new_by_curve_name(kP256));
  // The key's setter checks the point too, so a key cannot take this one as its public half.
  EXPECT_EQ(EC_KEY_set_public_key(other.get(), off.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_EC, EC_F_EC_KEY_SET_PUBLIC_KEY, EC_R_POINT_IS_NOT_ON_CURVE));
  // The point at infinity as a peer's key.
  PointPtr inf(EC_POINT_new(g.get()));
  ASSERT_EQ(EC_POINT_set_to_infinity(g.get(), inf.get()), 1);
  // Any multiple of infinity is infinity, which has no x to agree on.
  EXPECT_EQ(ECDH_compute_key(out.data(), out.size(), inf.get(), key.get(), nullptr), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDH, ECDH_F_ECDH_COMPUTE_KEY, ECDH_R_POINT_ARITHMETIC_FAILURE));
  // A point of order 2 on a curve with a cofactor: (0, sqrt(b)) on sect163k1.
  GroupPtr k163 = group(kK163);
  KeyPtr bkey(EC_KEY_new_by_curve_name(kK163));
  ASSERT_EQ(EC_KEY_generate_key(bkey.get()), 1);
  PointPtr two(EC_POINT_new(k163.get()));
  BnPtr zero(BN_new());
  ASSERT_EQ(BN_zero(zero.get()), 1);
  // With x = 0 the curve equation leaves y^2 = b, which has a single root, so the point is its own
  // negative and doubling it gives infinity.
  ASSERT_EQ(EC_POINT_set_compressed_coordinates_GF2m(k163.get(), two.get(), zero.get(), 0, nullptr), 1);
  EXPECT_EQ(EC_POINT_is_on_curve(k163.get(), two.get(), nullptr), 1);
  // The point is on the curve, so that check lets it through. A plain product would be infinity
  // for an even private value and the point itself for an odd one; the refusal must come for
  // either, as the key is random.
  EXPECT_EQ(ECDH_compute_key(out.data(), out.size(), two.get(), bkey.get(), nullptr), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDH, ECDH_F_ECDH_COMPUTE_KEY, ECDH_R_POINT_ARITHMETIC_FAILURE));
  // A key without a private value.
  KeyPtr pub_only(EC_KEY_new_by_curve_name(kP256));
  EXPECT_EQ(
      ECDH_compute_key(out.data(), out.size(), EC_GROUP_get0_generator(g.get()), pub_only.get(), nullptr),
      -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDH, ECDH_F_ECDH_COMPUTE_KEY, ECDH_R_NO_PRIVATE_VALUE));
}

// Without a derivation function the agreement copies out x, cut to the buffer's size; with one,
// that function decides what is written and how long it is.
TEST(EcPoints, AgreementLengthsAndTheKdf) {
  seed_pool();
  KeyPtr a(EC_KEY_new_by_curve_name(kP521)), b(EC_KEY_new_by_curve_name(kP521));
  ASSERT_EQ(EC_KEY_generate_key(a.get()), 1);
  ASSERT_EQ(EC_KEY_generate_key(b.get()), 1);
  Bytes ab(80), ba(80);
  // A 521-bit x takes (521 + 7) / 8 = 66 octets, and the return value is the number written, not
  // the buffer's 80.
  EXPECT_EQ(ECDH_compute_key(ab.data(), ab.size(), b->pub_key, a.get(), nullptr), 66);
  EXPECT_EQ(ECDH_compute_key(ba.data(), ba.size(), a->pub_key, b.get(), nullptr), 66);
  // Compares all 80 octets; both buffers start as zeros, so the 14 past the secret must match too.
  EXPECT_EQ(ab, ba);
  Bytes short20(20);
  // A short buffer is no error: it gets the leading 20 octets and the call returns 20.
  EXPECT_EQ(ECDH_compute_key(short20.data(), 20, b->pub_key, a.get(), nullptr), 20);
  EXPECT_TRUE(std::equal(short20.begin(), short20.end(), ab.begin()));
  // A derivation that takes the first 16 octets reversed.
  const ECDH_KDF kdf = [](const void* in, size_t inlen, void* out, size_t* outlen) -> void* {
    // *outlen holds the room on entry and the length written on return; a null result reports
    // failure.
    if (inlen < 16 || *outlen < 16) return nullptr;
    for (size_t i = 0; i < 16; ++i)
      static_cast<unsigned char*>(out)[i] = static_cast<const unsigned char*>(in)[15 - i];
    *outlen = 16;
    return out;
  };
  Bytes derived(32);
  // The return value is the length set by the derivation, 16, and not the size of the buffer.
  EXPECT_EQ(ECDH_compute_key(derived.data(), derived.size(), b->pub_key, a.get(), kdf), 16);
  // The octets are reversed, so the first one out is number 15 of the secret.
  EXPECT_EQ(derived[0], ab[15]);
  // Room for 8 is less than the 16 the function needs, so it returns null and the agreement
  // reports -1.
  EXPECT_EQ(ECDH_compute_key(derived.data(), 8, b->pub_key, a.get(), kdf), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDH, ECDH_F_ECDH_COMPUTE_KEY, ECDH_R_KDF_FAILED));
}

TEST(EcSignatures, DigestLengthsAndRanges) {
  seed_pool();
  // secp160r1's order has 161 bits: a 20-byte digest signs; secp112r1's 112 bits refuse it.
  KeyPtr k160(EC_KEY_new_by_curve_name(kSecp160r1));
  ASSERT_EQ(EC_KEY_generate_key(k160.get()), 1);
  // The octets not listed are zero. The leading ff makes the digest a full 160-bit number.
  unsigned char dgst[20] = {0xff, 1, 2, 3};
  EcSigPtr sig(ECDSA_do_sign(dgst, 20, k160.get()));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(ECDSA_do_verify(dgst, 20, sig.get(), k160.get()), 1);
  KeyPtr k112(EC_KEY_new_by_curve_name(kSecp112r1));
  ASSERT_EQ(EC_KEY_generate_key(k112.get()), 1);
  // The digest is measured in octets against the order: 160 bits do not fit 112, and signing
  // refuses it instead of cutting it.
  EXPECT_EQ(ECDSA_do_sign(dgst, 20, k112.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DO_SIGN, ECDSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
  // An overlong digest gives 0 here, so only the queue tells it from a signature that does not
  // match. The size is checked before the signature, which belongs to another curve.
  EXPECT_EQ(ECDSA_do_verify(dgst, 20, sig.get(), k112.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DO_VERIFY, ECDSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
  // r = 0 and s = n are out of range.
  ECDSA_SIG bad{BN_new(), BN_dup(&k160->group->order)};
  ASSERT_EQ(BN_zero(bad.r), 1);
  EXPECT_EQ(ECDSA_do_verify(dgst, 20, &bad, k160.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DO_VERIFY, ECDSA_R_BAD_SIGNATURE));
  // With r raised to 1, only s = n is still out of range, so this call tests s by itself.
  ASSERT_EQ(BN_one(bad.r), 1);
  EXPECT_EQ(ECDSA_do_verify(dgst, 20, &bad, k160.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DO_VERIFY, ECDSA_R_BAD_SIGNATURE));
  // bad is a plain struct on the stack with no owning pointer, so its two numbers are freed by
  // hand.
  BN_free(bad.r);
  BN_free(bad.s);
  // DER signatures through the digest layer's entries, on a binary curve too.
  for (int nid : {kP384, kB283}) {
    KeyPtr key(EC_KEY_new_by_curve_name(nid));
    ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
    // One octet more than the largest signature, kept for the trailing garbage written at
    // der[length] below.
    Bytes der(static_cast<size_t>(ECDSA_size(key.get())) + 1);
    unsigned int length = 0;
    ASSERT_EQ(ECDSA_sign(0, dgst, 20, der.data(), &length, key.get()), 1);
    // Also guarantees that der[length] lies inside the buffer.
    EXPECT_LE(length, der.size() - 1);
    EXPECT_EQ(ECDSA_verify(0, dgst, 20, der.data(), static_cast<int>(length), key.get()), 1);
    // The change stays for the next curve, which signs the digest as it then is.
    dgst[5] ^= 1;
    EXPECT_EQ(ECDSA_verify(0, dgst, 20, der.data(), static_cast<int>(length), key.get()), 0);
    // Trailing garbage is no DER signature.
    der[length] = 0;
    // The digest is still the changed one, so -1 in place of 0 shows that the encoding is judged
    // before the signature.
    EXPECT_EQ(ECDSA_verify(0, dgst, 20, der.data(), static_cast<int>(length) + 1, key.get()), -1);
    drain_errors();
  }
  // Preset values that give s = 0 are refused rather than replaced.
  BnPtr kinv = hex("01"), r = hex("01");
  // s = kinv (m + d r) = 0 needs m = -d r: take m as n - d (mod n), r = 1.
  KeyPtr key(EC_KEY_new_by_curve_name(kP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  BnPtr m(BN_new());
  // In small numbers, n = 7 and d = 3 give m = 4, and s = 1 * (4 + 3 * 1) = 7, which is 0 modulo
  // n.
  ASSERT_EQ(BN_sub(m.get(), &key->group->order, key->priv_key), 1);
  Bytes mbytes(32, 0);
  // n - d can be shorter than 32 bytes, so it is set against the right end and the zeros in front
  // keep its value.
  BN_bn2bin(m.get(), mbytes.data() + 32 - static_cast<size_t>(BN_num_bytes(m.get())));
  EXPECT_EQ(ECDSA_do_sign_ex(mbytes.data(), 32, kinv.get(), r.get(), key.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DO_SIGN, ECDSA_R_NEED_NEW_SETUP_VALUES));
}

// 0, 1, 2, 3, 15, 16, 255, n/2 and n - 1: the first window and digit edges, and the top.
std::vector<BnPtr> edge_scalars(const BIGNUM* n) {
  std::vector<BnPtr> out;
  for (const char* h : {"00", "01", "02", "03", "0F", "10", "FF"}) out.push_back(hex(h));
  out.emplace_back(BN_new());
  // n is odd, so the shift rounds down. The checks are EXPECT because the function returns a
  // value.
  EXPECT_EQ(BN_rshift1(out.back().get(), n), 1);
  out.emplace_back(BN_dup(n));
  EXPECT_EQ(BN_sub_word(out.back().get(), 1), 1);
  return out;
}

TEST(EcMultiplication, WindowsAndEdgeScalarsAgreeAcrossMethods) {
  // Each pair sits on the two sides of a threshold: 20, 70, 300, 800 and 2000 bits are the first
  // to use windows of 2, 3, 4, 5 and 6.
  EXPECT_EQ(ec_wNAF_window_bits(19), 1);
  EXPECT_EQ(ec_wNAF_window_bits(20), 2);
  EXPECT_EQ(ec_wNAF_window_bits(69), 2);
  EXPECT_EQ(ec_wNAF_window_bits(70), 3);
  EXPECT_EQ(ec_wNAF_window_bits(299), 3);
  EXPECT_EQ(ec_wNAF_window_bits(300), 4);
  EXPECT_EQ(ec_wNAF_window_bits(799), 4);
  EXPECT_EQ(ec_wNAF_window_bits(800), 5);
  EXPECT_EQ(ec_wNAF_window_bits(1999), 5);
  EXPECT_EQ(ec_wNAF_window_bits(2000), 6);
  CtxPtr ctx(BN_CTX_new());
  for (int nid : {kP256, kSecp256k1, kK283, kB163}) {
    SCOPED_TRACE(::testing::Message() << "nid " << nid);
    GroupPtr g = group(nid);
    GroupPtr pre(EC_GROUP_dup(g.get()));
    // The table goes into a duplicate, so g stays without one and the same scalar runs both with
    // and without stored multiples.
    ASSERT_EQ(EC_GROUP_precompute_mult(pre.get(), ctx.get()), 1);
    EXPECT_EQ(EC_GROUP_have_precompute_mult(pre.get()), 1);
    const BIGNUM* n = &g->order;
    for (const BnPtr& k : edge_scalars(n)) {
      SCOPED_TRACE(to_hex(k.get()));
      PointPtr plain(EC_POINT_new(g.get())), stored(EC_POINT_new(pre.get())), ladder(EC_POINT_new(g.get()));
      ASSERT_EQ(EC_POINT_mul(g.get(), plain.get(), k.get(), nullptr, nullptr, ctx.get()), 1);
      ASSERT_EQ(EC_POINT_mul(pre.get(), stored.get(), k.get(), nullptr, nullptr, ctx.get()), 1);
      ASSERT_EQ(ec_point_mul_secret(g.get(), ladder.get(), k.get(), nullptr, ctx.get()), 1);
      EXPECT_EQ(EC_POINT_cmp(g.get(), plain.get(), ladder.get(), ctx.get()), 0);
      // pre is a copy of g with the same curve and method, so its points can be compared under g.
      EXPECT_EQ(EC_POINT_cmp(g.get(), plain.get(), stored.get(), ctx.get()), 0);
      // k G + k G = (2k) G through the two-term sum.
      const EC_POINT* points[] = {EC_GROUP_get0_generator(g.get())};
      const BIGNUM* ks[] = {k.get()};
      PointPtr sum(EC_POINT_new(g.get())), dbl(EC_POINT_new(g.get()));
      // Adds k times the generator to k times the one listed point, which here is the generator
      // again. For k = n - 1 both sides are -2 G, and for k = 0 both are infinity.
      ASSERT_EQ(EC_POINTs_mul(g.get(), sum.get(), k.get(), 1, points, ks, ctx.get()), 1);
      ASSERT_EQ(EC_POINT_dbl(g.get(), dbl.get(), plain.get(), ctx.get()), 1);
      EXPECT_EQ(EC_POINT_cmp(g.get(), sum.get(), dbl.get(), ctx.get()), 0);
    }
    // A secret scalar outside [0, n) is refused.
    PointPtr r(EC_POINT_new(g.get()));
    // n is the first value past the range; n - 1 went through in the loop above.
    EXPECT_EQ(ec_point_mul_secret(g.get(), r.get(), n, nullptr, ctx.get()), 0);
    EXPECT_EQ(last_error(), err(ERR_LIB_EC, EC_F_EC_POINT_MUL_SECRET, EC_R_INVALID_ARGUMENT));
  }
  // Points of another method.
  GroupPtr a = group(kP256), b = group(kSecp256k1);
  PointPtr r(EC_POINT_new(a.get()));
  // The two groups use different methods, NIST and Montgomery, so their points must not be mixed
  // in one sum.
  EXPECT_EQ(EC_POINT_add(a.get(), r.get(), r.get(), EC_GROUP_get0_generator(b.get()), nullptr), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_EC, EC_F_EC_POINT_ADD, EC_R_INCOMPATIBLE_OBJECTS));
}

}  // namespace

namespace {

using namespace ec_testing;

// The secret multiplication of other points than the generator: the windows over a
// point's table, and the ladder for a point of small order, against the public product.
TEST(EcMultiplication, SecretProductsOfOtherPoints) {
  CtxPtr ctx(BN_CTX_new());
  for (int nid : {kP256, kP521, kSecp256k1, 705 /* secp112r2, cofactor 4 */, kB163}) {
    SCOPED_TRACE(::testing::Message() << "nid " << nid);
    GroupPtr g = group(nid);
    const BIGNUM* n = &g->order;
    // P = 5 G, and a point of small order: n times a point of the whole curve.
    PointPtr p(EC_POINT_new(g.get()));
    BnPtr five = hex("05");
    // 5 G also has order n, but it is not the generator, so tables stored for the generator do not
    // apply to it.
    ASSERT_EQ(EC_POINT_mul(g.get(), p.get(), five.get(), nullptr, nullptr, ctx.get()), 1);
    std::vector<PointPtr> points;
    points.push_back(std::move(p));
    // Only this curve gets a point of small order. On the other prime curves here the cofactor is
    // 1, so infinity is the only point whose order divides it.
    if (nid == 705) {
      BnPtr x = hex("02");
      for (int tries = 0; tries < 50; ++tries) {
        PointPtr any(EC_POINT_new(g.get())), small(EC_POINT_new(g.get()));
        ASSERT_EQ(BN_add_word(x.get(), 1), 1);
        // x runs from 3 up. Values with no point over them are skipped, and the errors they leave
        // are drained after the search.
        if (EC_POINT_set_compressed_coordinates_GFp(g.get(), any.get(), x.get(), 0, ctx.get()) != 1) continue;
        // The order of any divides 4n, so n times it has an order dividing 4. The result is
        // infinity when any already lies in the generator's subgroup, and then the next x is
        // tried.
        ASSERT_EQ(EC_POINT_mul(g.get(), small.get(), nullptr, any.get(), n, ctx.get()), 1);
        if (EC_POINT_is_at_infinity(g.get(), small.get()) == 1) continue;
        points.push_back(std::move(small));
        break;
      }
      ASSERT_EQ(points.size(), 2u) << "a point of small order";
      drain_errors();
    }
    const std::vector<BnPtr> scalars = edge_scalars(n);
    for (const PointPtr& pt : points) {
      for (const BnPtr& k : scalars) {
        SCOPED_TRACE(to_hex(k.get()));
        PointPtr secret(EC_POINT_new(g.get())), pub(EC_POINT_new(g.get()));
        // On the small point the running sums keep meeting infinity: with order 4, 16 P is
        // infinity and 255 P is -P, since 255 leaves 3 modulo 4. General addition formulas need
        // care in just these cases.
        ASSERT_EQ(ec_point_mul_secret(g.get(), secret.get(), k.get(), pt.get(), ctx.get()), 1);
        ASSERT_EQ(EC_POINT_mul(g.get(), pub.get(), nullptr, pt.get(), k.get(), ctx.get()), 1);
        EXPECT_EQ(EC_POINT_cmp(g.get(), secret.get(), pub.get(), ctx.get()), 0);
      }
    }
  }
  // Checked once for all curves, which is why the errors of the search had to be drained before.
  EXPECT_TRUE(drain_errors().empty());
}

}  // namespace
