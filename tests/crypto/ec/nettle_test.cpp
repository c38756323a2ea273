// Differential tests against nettle on the prime curves P-192 to P-521, on keys and
// digests nettle draws from a fixed seed (printed on failure): both sides of an ECDH
// agreement match, keys made here are nettle's public points, and ECDSA signatures made
// by either library verify in the other while a changed digest fails in both.
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/yarrow.h>

#include "ec_support.h"
#include "support/nettle_oracle.h"

namespace {

using namespace ec_testing;

constexpr unsigned kSeed = 20261224;

using testing_support::from_mpz;
using testing_support::nettle_random;
using testing_support::seed_yarrow;
using testing_support::to_mpz;

struct Curve {
  int nid;
  const ecc_curve* (*nettle)();
  size_t digest_bytes;
};

constexpr Curve kCurves[] = {
    {kP192, nettle_get_secp_192r1, 20}, {kP224, nettle_get_secp_224r1, 28},
    {kP256, nettle_get_secp_256r1, 32}, {kP384, nettle_get_secp_384r1, 48},
    {kP521, nettle_get_secp_521r1, 64},
};

// A nettle point as octets of the curve's group.
PointPtr point_of(const EC_GROUP* g, const ecc_point* p) {
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  ecc_point_get(p, x, y);
  BnPtr bx(from_mpz(x)), by(from_mpz(y));
  mpz_clears(x, y, nullptr);
  PointPtr out(EC_POINT_new(g));
  EXPECT_EQ(EC_POINT_set_affine_coordinates_GFp(g, out.get(), bx.get(), by.get(), nullptr), 1);
  return out;
}

class EcNettle : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_pool();
    seed_yarrow(&random_, kSeed);
  }
  yarrow256_ctx random_;
};

TEST_F(EcNettle, AgreementAndSignaturesCrossBothWays) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  for (const Curve& curve : kCurves) {
    SCOPED_TRACE(::testing::Message() << "nid " << curve.nid);
    const ecc_curve* ecc = curve.nettle();
    GroupPtr g = group(curve.nid);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(::testing::Message() << "round " << round);
      // nettle's key pair, copied here.
      ecc_point pub;
      ecc_scalar priv;
      ecc_point_init(&pub, ecc);
      ecc_scalar_init(&priv, ecc);
      ecdsa_generate_keypair(&pub, &priv, &random_, nettle_random);
      mpz_t z;
      mpz_init(z);
      ecc_scalar_get(&priv, z);
      BnPtr d(from_mpz(z));
      KeyPtr theirs(EC_KEY_new_by_curve_name(curve.nid));
      ASSERT_EQ(EC_KEY_set_private_key(theirs.get(), d.get()), 1);
      PointPtr q = point_of(g.get(), &pub);
      ASSERT_EQ(EC_KEY_set_public_key(theirs.get(), q.get()), 1);
      ASSERT_EQ(EC_KEY_check_key(theirs.get()), 1) << "nettle's d G is our d G";

      // Our key pair, as nettle's.
      KeyPtr ours(EC_KEY_new_by_curve_name(curve.nid));
      ASSERT_EQ(EC_KEY_generate_key(ours.get()), 1);
      ecc_point our_pub;
      ecc_point_init(&our_pub, ecc);
      mpz_t x, y;
      mpz_inits(x, y, nullptr);
      BnPtr bx(BN_new()), by(BN_new());
      ASSERT_EQ(get_affine(g.get(), ours->pub_key, bx.get(), by.get()), 1);
      to_mpz(x, bx.get());
      to_mpz(y, by.get());
      ASSERT_EQ(ecc_point_set(&our_pub, x, y), 1) << "our public point is on nettle's curve";

      // ECDH: our d times nettle's point, against nettle's d times our point.
      Bytes shared(66);
      const int n = ECDH_compute_key(shared.data(), shared.size(), q.get(), ours.get(), nullptr);
      ASSERT_GT(n, 0);
      shared.resize(static_cast<size_t>(n));
      ecc_point product;
      ecc_point_init(&product, ecc);
      ecc_point_mul(&product, &priv, &our_pub);
      ecc_point_get(&product, x, nullptr);
      BnPtr px(from_mpz(x));
      Bytes expected(static_cast<size_t>(n), 0);
      BN_bn2bin(px.get(), expected.data() + expected.size() - static_cast<size_t>(BN_num_bytes(px.get())));
      EXPECT_EQ(shared, expected);

      // ECDSA both ways.
      Bytes dgst(curve.digest_bytes);
      nettle_random(&random_, dgst.size(), dgst.data());
      dsa_signature nsig;
      dsa_signature_init(&nsig);
      ecdsa_sign(&priv, &random_, nettle_random, dgst.size(), dgst.data(), &nsig);
      ECDSA_SIG sig{from_mpz(nsig.r), from_mpz(nsig.s)};
      EXPECT_EQ(ECDSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), &sig, theirs.get()), 1);
      BN_free(sig.r);
      BN_free(sig.s);
      EcSigPtr mine(ECDSA_do_sign(dgst.data(), static_cast<int>(dgst.size()), ours.get()));
      ASSERT_NE(mine, nullptr);
      to_mpz(nsig.r, mine->r);
      to_mpz(nsig.s, mine->s);
      EXPECT_EQ(ecdsa_verify(&our_pub, dgst.size(), dgst.data(), &nsig), 1);
      dgst[0] ^= 0x80;
      EXPECT_EQ(ecdsa_verify(&our_pub, dgst.size(), dgst.data(), &nsig), 0);
      EXPECT_EQ(ECDSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), mine.get(), ours.get()), 0);
      drain_errors();

      dsa_signature_clear(&nsig);
      mpz_clears(x, y, z, nullptr);
      ecc_point_clear(&product);
      ecc_point_clear(&our_pub);
      ecc_point_clear(&pub);
      ecc_scalar_clear(&priv);
    }
  }
}

}  // namespace
