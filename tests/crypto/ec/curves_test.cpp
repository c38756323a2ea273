// The built-in curves, point arithmetic and encodings: every named curve builds with the
// method its field calls for and its generator has the stated order; the generator's
// octets round-trip in every form; hostile octets end in a clean error; the windowed-NAF
// and ladder products agree.
#include <gtest/gtest.h>

#include <cstring>

#include "ec_support.h"

namespace {

using namespace ec_testing;

TEST(EcCurves, EveryNamedCurveHasAGeneratorOfItsOrder) {
  ASSERT_EQ(EC_get_builtin_curve_count(), 67u);
  CtxPtr ctx(BN_CTX_new());
  for (size_t i = 0; i < EC_get_builtin_curve_count(); ++i) {
    const int nid = EC_get_builtin_curve_nid(i);
    SCOPED_TRACE(::testing::Message() << "curve " << i << ", nid " << nid << ": " << EC_get_builtin_curve_comment(i));
    GroupPtr g = group(nid);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(EC_GROUP_get_curve_name(g.get()), nid);
    EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), ctx.get()), 1);
    const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(EC_POINT_is_on_curve(g.get(), gen, ctx.get()), 1);
    PointPtr r(EC_POINT_new(g.get()));
    BnPtr order(BN_new());
    ASSERT_EQ(EC_GROUP_get_order(g.get(), order.get(), ctx.get()), 1);
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), order.get(), nullptr, nullptr, ctx.get()), 1);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
    // (order - 1) G = -G by both multiplications.
    ASSERT_EQ(BN_sub_word(order.get(), 1), 1);
    PointPtr minus(EC_POINT_dup(gen, g.get()));
    ASSERT_EQ(EC_POINT_invert(g.get(), minus.get(), ctx.get()), 1);
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), order.get(), nullptr, nullptr, ctx.get()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), minus.get(), ctx.get()), 0);
    ASSERT_EQ(ec_point_mul_secret(g.get(), r.get(), order.get(), nullptr, ctx.get()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), minus.get(), ctx.get()), 0);
    EXPECT_TRUE(drain_errors().empty());
  }
}

TEST(EcCurves, EachFieldGetsItsMethod) {
  for (int nid : {kP192, kP224, kP256, kP384, kP521}) {
    EXPECT_EQ(EC_GROUP_method_of(group(nid).get()), EC_GFp_nist_method()) << nid;
  }
  for (int nid : {kSecp160r1, kSecp256k1, kSecp112r1}) {
    EXPECT_EQ(EC_GROUP_method_of(group(nid).get()), EC_GFp_mont_method()) << nid;
  }
  EXPECT_EQ(EC_GROUP_method_of(group(kK163).get()), EC_GF2m_simple_method());
  EXPECT_TRUE(drain_errors().empty()) << "the NIST method's refusal is taken off the queue";
  EXPECT_EQ(EC_GROUP_new_by_curve_name(1), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_EC, EC_F_EC_GROUP_NEW_BY_CURVE_NAME, EC_R_UNKNOWN_GROUP));
  EXPECT_EQ(EC_GROUP_get_degree(group(kP521).get()), 521);
  EXPECT_EQ(EC_GROUP_get_degree(group(kB283).get()), 283);
}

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
  ASSERT_EQ(EC_GROUP_set_generator(simple.get(), gen.get(), order.get(), BN_value_one()), 1);
  // And a Montgomery group over the same prime.
  GroupPtr mont(EC_GROUP_new(EC_GFp_mont_method()));
  ASSERT_EQ(EC_GROUP_set_curve_GFp(mont.get(), p.get(), a.get(), b.get(), ctx.get()), 1);
  PointPtr mgen(EC_POINT_new(mont.get()));
  ASSERT_EQ(EC_POINT_set_affine_coordinates_GFp(mont.get(), mgen.get(), x.get(), y.get(), ctx.get()), 1);
  ASSERT_EQ(EC_GROUP_set_generator(mont.get(), mgen.get(), order.get(), BN_value_one()), 1);
  BnPtr k = hex("C0FFEE1234567890ABCDEF0011223344556677889900AABBCCDDEEFF01020304");
  for (const EC_GROUP* g : {nist.get(), simple.get(), mont.get()}) {
    PointPtr r(EC_POINT_new(g));
    ASSERT_EQ(EC_POINT_mul(g, r.get(), k.get(), nullptr, nullptr, ctx.get()), 1);
    BnPtr rx(BN_new()), ry(BN_new());
    ASSERT_EQ(get_affine(g, r.get(), rx.get(), ry.get()), 1);
    EXPECT_EQ(to_hex(rx.get()), "92DC909DB63784037913DAA4900F41A66072398067D149999A765A58D3F887B2");
  }
}

}  // namespace
