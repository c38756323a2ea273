// Differential tests against nettle's DSA and GMP's exponentiation, on domain parameters
// and keys nettle makes from a fixed seed (printed on failure): signatures made by either
// library verify in the other, a changed digest fails in both, and a DH agreement gives
// the value GMP computes.
#include <gmp.h>
#include <gtest/gtest.h>
#include <nettle/dsa.h>
#include <nettle/yarrow.h>

#include <string>

#include "../pk_support.h"
#include "support/nettle_oracle.h"

namespace {

using namespace pk_testing;

// Only nettle's generator starts from this value; the pool of the library under test is seeded
// apart, by seed_pool().
constexpr unsigned kSeed = 20261223;

using testing_support::from_mpz;
using testing_support::nettle_random;
using testing_support::seed_yarrow;
using testing_support::to_mpz;

// gtest builds a new fixture for each test, so either test starts the generator from kSeed again
// and its parameters do not depend on which test ran before.
class Nettle : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_pool();
    seed_yarrow(&random_, kSeed);
  }
  // Each draw moves this state on, so the order of calls within a test decides the parameters,
  // keys and digests. An extra draw changes every value after it.
  yarrow256_ctx random_;
};

TEST_F(Nettle, SignaturesCrossBothWays) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  // 1024 stands twice on purpose: the generator has moved on by the second pass, so it yields
  // other parameters of the same size.
  for (unsigned p_bits : {1024u, 1024u, 2048u}) {
    SCOPED_TRACE(::testing::Message() << "p of " << p_bits << " bits");
    dsa_params params;
    dsa_params_init(&params);
    // q has 160 bits to match the 20-byte digests below. The two null arguments are nettle's
    // progress callback and its context.
    ASSERT_EQ(dsa_generate_params(&params, &random_, nettle_random, nullptr, nullptr, p_bits, 160), 1);
    for (int key_index = 0; key_index < 3; ++key_index) {
      mpz_t y, x;
      mpz_inits(y, x, nullptr);
      dsa_generate_keypair(&params, y, x, &random_, nettle_random);
      DsaPtr dsa(DSA_new());
      // The numbers are converted rather than shared, because nettle goes on using params, y and x
      // beside this key.
      dsa->p = from_mpz(params.p);
      dsa->q = from_mpz(params.q);
      dsa->g = from_mpz(params.g);
      dsa->pub_key = from_mpz(y);
      dsa->priv_key = from_mpz(x);
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message() << "key " << key_index << ", round " << round);
        uint8_t dgst[20];
        // Random bytes stand in for a digest, since neither library's signing call hashes here.
        nettle_random(&random_, sizeof dgst, dgst);
        // Kestrav signs, nettle verifies.
        SigPtr ours(DSA_do_sign(dgst, 20, dsa.get()));
        ASSERT_NE(ours, nullptr);
        dsa_signature theirs;
        dsa_signature_init(&theirs);
        to_mpz(theirs.r, ours->r);
        to_mpz(theirs.s, ours->s);
        EXPECT_EQ(dsa_verify(&params, y, 20, dgst, &theirs), 1);
        // Nettle signs, Kestrav verifies, also through the DER form.
        ASSERT_EQ(dsa_sign(&params, x, &random_, nettle_random, 20, dgst, &theirs), 1);
        SigPtr back(DSA_SIG_new());
        back->r = from_mpz(theirs.r);
        back->s = from_mpz(theirs.s);
        EXPECT_EQ(DSA_do_verify(dgst, 20, back.get(), dsa.get()), 1);
        unsigned char* der = nullptr;
        // A null der makes the encoder allocate the buffer itself, which is why CRYPTO_free
        // follows.
        const int length = i2d_DSA_SIG(back.get(), &der);
        ASSERT_GT(length, 0);
        EXPECT_EQ(DSA_verify(0, dgst, 20, der, length, dsa.get()), 1);
        CRYPTO_free(der);
        // One changed bit fails in both.
        dgst[round] ^= 1;
        // The flip changes the digest's number by a power of two, for round 2 by 2^136, which an
        // odd prime q cannot divide. The answer is 0 for a mismatch, not -1 for an error.
        EXPECT_EQ(DSA_do_verify(dgst, 20, back.get(), dsa.get()), 0);
        // dsa_sign has overwritten theirs with nettle's own signature, so ours is loaded again
        // before nettle judges it.
        to_mpz(theirs.r, ours->r);
        to_mpz(theirs.s, ours->s);
        EXPECT_EQ(dsa_verify(&params, y, 20, dgst, &theirs), 0);
        dsa_signature_clear(&theirs);
        ERR_clear_queue();
      }
      mpz_clears(y, x, nullptr);
    }
    dsa_params_clear(&params);
  }
}

TEST_F(Nettle, DhAgreementMatchesGmp) {
  SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
  for (unsigned p_bits : {1024u, 2048u}) {
    dsa_params params;
    dsa_params_init(&params);
    ASSERT_EQ(dsa_generate_params(&params, &random_, nettle_random, nullptr, nullptr, p_bits, 160), 1);
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(::testing::Message() << p_bits << " bits, round " << round);
      DhPtr dh(DH_new());
      dh->p = from_mpz(params.p);
      dh->g = from_mpz(params.g);
      // Even rounds set no exponent length, odd ones ask for 160 bits, the size of q.
      dh->length = round % 2 == 0 ? 0 : 160;
      ASSERT_EQ(DH_generate_key(dh.get()), 1);
      mpz_t x, want, peer_x, peer;
      mpz_inits(x, want, peer_x, peer, nullptr);
      to_mpz(x, dh->priv_key);
      mpz_powm(want, params.g, x, params.p);
      BnPtr want_pub(from_mpz(want));
      EXPECT_EQ(BN_cmp(want_pub.get(), dh->pub_key), 0);
      // The peer's value from a random exponent of its own.
      uint8_t bytes[32];
      nettle_random(&random_, sizeof bytes, bytes);
      // Reads the 32 bytes as one number, most significant first. It may exceed the 160-bit q
      // without harm, as g has order q and only the exponent modulo q counts.
      mpz_import(peer_x, sizeof bytes, 1, 1, 1, 0, bytes);
      mpz_powm(peer, params.g, peer_x, params.p);
      // want held the public value until here; want_pub already has its own copy of that.
      mpz_powm(want, peer, x, params.p);
      BnPtr peer_bn(from_mpz(peer));
      // 256 bytes fit a value under the largest p, 2048 bits.
      unsigned char secret[256];
      const int length = DH_compute_key(secret, peer_bn.get(), dh.get());
      ASSERT_GT(length, 0);
      BnPtr got(BN_bin2bn(secret, length, nullptr));
      BnPtr want_bn(from_mpz(want));
      EXPECT_EQ(BN_cmp(got.get(), want_bn.get()), 0);
      // The secret comes without leading zero bytes: under a 1024-bit p, a value whose top byte is
      // zero gives 127, not 128.
      EXPECT_EQ(length, BN_num_bytes(want_bn.get()));
      mpz_clears(x, want, peer_x, peer, nullptr);
    }
    dsa_params_clear(&params);
  }
}

}  // namespace
