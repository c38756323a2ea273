// The key container with DSA and DH keys: aliases, sizes and bits, parameters missing,
// copied and compared, key comparison, references, and the DSA-with-SHA-1 digest signing
// and verifying through the container.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../dsa/cavs_key.h"
#include "../pk_support.h"
#include "crypto/pkey/pkey.h"

namespace {

using namespace pk_testing;
using namespace cavs_key;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

PkeyPtr holding(DSA* dsa, int code = EVP_PKEY_DSA) {
  PkeyPtr key(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_assign(key.get(), code, dsa), 1);
  return key;
}

class DsaDhPkey : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_pool();
    ERR_clear_queue();
  }
};

TEST_F(DsaDhPkey, DsaKeysAnswerThroughTheContainer) {
  PkeyPtr key = holding(dsa_key(kP, kQ, kG, kY, kX).release(), EVP_PKEY_DSA1);
  EXPECT_EQ(key->type, EVP_PKEY_DSA);
  EXPECT_EQ(key->save_type, EVP_PKEY_DSA1);
  EXPECT_EQ(EVP_PKEY_size(key.get()), 48);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 1024);
  EXPECT_EQ(EVP_PKEY_missing_parameters(key.get()), 0);

  // A key from a certificate whose parameters are inherited: p, q and g missing, then
  // copied in from the issuer's key.
  PkeyPtr bare = holding(dsa_key("", "", "", kY).release());
  EXPECT_EQ(EVP_PKEY_missing_parameters(bare.get()), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(key.get(), bare.get()), 0);
  EXPECT_EQ(EVP_PKEY_cmp(key.get(), bare.get()), 0);
  EXPECT_EQ(EVP_PKEY_copy_parameters(key.get(), bare.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_EVP, EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_MISSING_PARAMETERS));
  ASSERT_EQ(EVP_PKEY_copy_parameters(bare.get(), key.get()), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(key.get(), bare.get()), 1);
  EXPECT_EQ(EVP_PKEY_cmp(key.get(), bare.get()), 1);

  // Another public value on the same group is another key.
  PkeyPtr other = holding(dsa_key(kP, kQ, kG, kG).release());
  EXPECT_EQ(EVP_PKEY_cmp(key.get(), other.get()), 0);

  // References: get1 adds one, set1 holds its own.
  DSA* dsa = EVP_PKEY_get1_DSA(key.get());
  ASSERT_EQ(dsa, key->pkey.dsa);
  EXPECT_EQ(dsa->references, 2);
  PkeyPtr second(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set1_DSA(second.get(), dsa), 1);
  EXPECT_EQ(dsa->references, 3);
  second.reset();
  DSA_free(dsa);
  EXPECT_EQ(key->pkey.dsa->references, 1);
  EXPECT_EQ(EVP_PKEY_get1_DH(key.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_EVP, EVP_F_EVP_PKEY_GET1_DH, EVP_R_EXPECTING_A_DH_KEY));
}

struct Digesting {
  EVP_MD_CTX ctx;
  explicit Digesting(const EVP_MD* md, const std::string& message) {
    EVP_MD_CTX_init(&ctx);
    EXPECT_EQ(EVP_DigestInit_ex(&ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(&ctx, message.data(), message.size()), 1);
  }
  ~Digesting() { EVP_MD_CTX_cleanup(&ctx); }
};

TEST_F(DsaDhPkey, TheDsaDigestSignsAndVerifiesThroughTheContainer) {
  PkeyPtr key = holding(dsa_key(kP, kQ, kG, kY, kX).release());
  const Bytes message = bytes_of(kMsg);
  const std::string text(message.begin(), message.end());
  {
    // The CAVS signature over the message verifies; a changed one does not.
    Digesting d(EVP_dss1(), text);
    const Bytes sig = bytes_of(kSig);
    EXPECT_EQ(EVP_VerifyFinal(&d.ctx, sig.data(), static_cast<unsigned int>(sig.size()), key.get()), 1);
    Bytes changed = sig;
    changed[10] ^= 1;
    EXPECT_EQ(EVP_VerifyFinal(&d.ctx, changed.data(), static_cast<unsigned int>(changed.size()), key.get()),
              0);
    EXPECT_EQ(EVP_VerifyFinal(&d.ctx, sig.data(), static_cast<unsigned int>(sig.size()) - 1, key.get()), -1);
    ERR_clear_queue();
  }
  Digesting d(EVP_dss1(), text);
  unsigned char sig[48];
  unsigned int siglen = 0;
  ASSERT_EQ(EVP_SignFinal(&d.ctx, sig, &siglen, key.get()), 1);
  EXPECT_LE(siglen, 48u);
  EXPECT_EQ(EVP_VerifyFinal(&d.ctx, sig, siglen, key.get()), 1);

  // MD5 does not pair with a DSA key.
  Digesting md5(EVP_md5(), text);
  EXPECT_EQ(EVP_VerifyFinal(&md5.ctx, sig, siglen, key.get()), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_EVP, EVP_F_EVP_VERIFYFINAL, EVP_R_WRONG_PUBLIC_KEY_TYPE));
  EXPECT_EQ(EVP_SignFinal(&md5.ctx, sig, &siglen, key.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_EVP, EVP_F_EVP_SIGNFINAL, EVP_R_WRONG_PUBLIC_KEY_TYPE));
}

TEST_F(DsaDhPkey, DhKeysHaveNoSizeAndCannotBeCompared) {
  DH* dh = DH_new();
  dh->p = hex_number(kP);
  dh->g = hex_number("2");
  PkeyPtr a(EVP_PKEY_new()), b(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set1_DH(a.get(), dh), 1);
  ASSERT_EQ(EVP_PKEY_set1_DH(b.get(), dh), 1);
  EXPECT_EQ(dh->references, 3);
  DH_free(dh);
  EXPECT_EQ(a->type, EVP_PKEY_DH);
  EXPECT_EQ(EVP_PKEY_size(a.get()), 0);
  EXPECT_EQ(EVP_PKEY_bits(a.get()), 0);
  EXPECT_EQ(EVP_PKEY_missing_parameters(a.get()), 0);
  EXPECT_EQ(EVP_PKEY_copy_parameters(a.get(), b.get()), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a.get(), b.get()), -1);
  EXPECT_EQ(EVP_PKEY_cmp(a.get(), b.get()), -2);
  DH* got = EVP_PKEY_get1_DH(a.get());
  EXPECT_EQ(got->references, 3);
  DH_free(got);
  EXPECT_EQ(EVP_PKEY_get1_DSA(a.get()), nullptr);
  EXPECT_EQ(last_error(), err(ERR_LIB_EVP, EVP_F_EVP_PKEY_GET1_DSA, EVP_R_EXPECTING_A_DSA_KEY));
  // Signing with a DH key: no digest pairs with it.
  Digesting d(EVP_dss1(), "x");
  unsigned char sig[48];
  unsigned int siglen = 0;
  EXPECT_EQ(EVP_SignFinal(&d.ctx, sig, &siglen, a.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_EVP, EVP_F_EVP_SIGNFINAL, EVP_R_WRONG_PUBLIC_KEY_TYPE));
}

}  // namespace
