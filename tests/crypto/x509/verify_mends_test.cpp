// The ways a verification can fail other than by a bad certificate, and the marks it
// leaves on shared certificates: every answer other than 1 carries a non-zero code, and a
// store certificate is marked as checked only once its signature has verified.
#include <gtest/gtest.h>

#include <limits>

#include "verify_support.h"

namespace {

using namespace verify_testing;

constexpr long long kReference = 1893456000;

class VerifyMends : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EVP_add_signature_digests(), 1); }
};

TEST_F(VerifyMends, FailingIssuerSearchLeavesACode) {
  Store store = store_of({"root", "inter"});
  ASSERT_TRUE(store);
  store->get_issuer = [](X509** issuer, X509_STORE_CTX*, X509*) {
    *issuer = nullptr;
    return -1;
  };
  Cert leaf = load("leaf");
  const Outcome outcome = verify(store.get(), leaf.get(), nullptr, {.time = kReference});
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(outcome.error, VERIFY_APPLICATION_FAILURE);
}

TEST_F(VerifyMends, CallbackRefusingAPassedCertificateLeavesACode) {
  Store store = store_of({"root"});
  Cert leaf = load("leaf");
  Untrusted untrusted;
  untrusted.add(load("inter"));
  Options options{.time = kReference};
  options.callback = [](int ok, X509_STORE_CTX*) { return ok == 1 ? 0 : ok; };
  const Outcome outcome = verify(store.get(), leaf.get(), untrusted.stack, options);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.error, VERIFY_APPLICATION_FAILURE);
}

TEST_F(VerifyMends, NoCertificateIsAnError) {
  Store store = store_of({"root"});
  Context context(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), nullptr, nullptr), 1);
  EXPECT_EQ(X509_verify_cert(context.get()), -1);
  EXPECT_NE(context->error, VERIFY_OK);
  EXPECT_EQ(ERR_GET_REASON(testing_support::sole_error()), X509_R_NO_CERT_SET_FOR_US_TO_VERIFY);
}

// A store intermediate whose signature does not verify, accepted once by a lenient
// callback, is checked again (and refused) by the next verification.
TEST_F(VerifyMends, SignatureMarkOnlyAfterAVerifiedSignature) {
  Cert inter = load("inter");
  ASSERT_TRUE(inter);
  inter->signature->data[inter->signature->length / 2] ^= 0x01;
  Store store = store_of({"root"});
  ASSERT_EQ(X509_STORE_add_cert(store.get(), inter.get()), 1);
  Cert leaf = load("leaf");
  Options lenient{.time = kReference};
  lenient.callback = [](int, X509_STORE_CTX*) { return 1; };
  Outcome outcome = verify(store.get(), leaf.get(), nullptr, lenient);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(inter->signature_checked, 0);
  outcome = verify(store.get(), leaf.get(), nullptr, {.time = kReference});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.error, VERIFY_CERT_SIGNATURE_BAD);
  EXPECT_EQ(outcome.depth, 1);
  // A good one is marked, and so spared the check next time.
  Cert good_inter = load("inter");
  Store good = store_of({"root"});
  ASSERT_EQ(X509_STORE_add_cert(good.get(), good_inter.get()), 1);
  EXPECT_EQ(verify(good.get(), leaf.get(), nullptr, {.time = kReference}).result, 1);
  EXPECT_EQ(good_inter->signature_checked, 1);
}

// Two CAs that certify each other: with a depth far above the pair the climb ends where
// it meets a certificate already on the chain.
TEST_F(VerifyMends, CrossCertifiedPairEndsTheClimb) {
  Store store = store_of({"cross_a", "cross_b"});
  Cert leaf = load("cross_leaf");
  const Outcome outcome = verify(store.get(), leaf.get(), nullptr, {.time = kReference, .depth = 1000});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.error, VERIFY_ISSUER_NOT_FOUND);
  EXPECT_EQ(outcome.chain_length, 3);
}

// A path-length limit as large as a long holds (a pathLenConstraint of 2^63-1, or 2^31-1
// where long has 32 bits) is no limit at all, and the comparison does not overflow.
TEST_F(VerifyMends, LargestPathLengthLimitAllowsTheChain) {
  Store store = store_of({"root"});
  Cert limited = load("limited");
  ASSERT_TRUE(limited);
  X509_cache_extensions(limited.get(), true);
  limited->path_length = std::numeric_limits<long>::max();
  Untrusted untrusted;
  untrusted.add(load("sub"));
  untrusted.add(std::move(limited));
  Cert leaf = load("below_sub");
  const Outcome outcome = verify(store.get(), leaf.get(), untrusted.stack,
                                 {.time = kReference, .purpose = purpose_id("sslserver")});
  EXPECT_EQ(outcome.error, VERIFY_OK) << X509_verify_result_text(outcome.error);
  EXPECT_EQ(outcome.result, 1);
}

TEST_F(VerifyMends, ResultTexts) {
  EXPECT_STREQ(X509_verify_result_text(VERIFY_OK), "ok");
  EXPECT_STREQ(X509_verify_result_text(VERIFY_CERT_EXPIRED), "certificate has expired");
  EXPECT_STREQ(X509_verify_result_text(1), "unknown result code");
}

}  // namespace
