// The key container with RSA keys: type codes and aliases, references through set1 and
// get1 (the same record set twice included), sizes, comparison, parameters, and the
// signature operations picking the routine by the key's family.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../rsa/support.h"
#include "crypto/objects/objects.h"
#include "crypto/pkey/pkey.h"

namespace {

using namespace rsa_testing;

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

class Pkey : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_pool();
    drain_errors();
  }
  void TearDown() override { drain_errors(); }
};

// A container holding its own reference to a new key made from the fixture.
PkeyPtr rsa_container(const std::string& name, Parts parts = Parts::kPrivate) {
  PkeyPtr key(EVP_PKEY_new());
  RsaPtr rsa = fixture_key(name, parts);
  EXPECT_EQ(EVP_PKEY_set1_RSA(key.get(), rsa.get()), 1);
  return key;
}

TEST_F(Pkey, TypeCodes) {
  const int table[][2] = {{6, 6},     {19, 6},   {28, 28},   {116, 116}, {67, 116}, {66, 116},
                          {113, 116}, {70, 116}, {408, 408}, {0, 0},     {64, 0},   {-1, 0}};
  for (const auto& row : table) EXPECT_EQ(EVP_PKEY_type(row[0]), row[1]) << row[0];
}

TEST_F(Pkey, EmptyKey) {
  PkeyPtr key(EVP_PKEY_new());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, EVP_PKEY_NONE);
  EXPECT_EQ(key->references, 1);
  EXPECT_EQ(key->save_parameters, 1);
  EXPECT_EQ(EVP_PKEY_size(key.get()), 0);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 0);
  EXPECT_EQ(EVP_PKEY_size(nullptr), 0);
  EXPECT_EQ(EVP_PKEY_missing_parameters(key.get()), 0);
  EXPECT_EQ(EVP_PKEY_get1_RSA(key.get()), nullptr);
  auto queued = drain_errors();
  EXPECT_TRUE(has_error(queued, EVP_F_EVP_PKEY_GET1_RSA, EVP_R_EXPECTING_AN_RSA_KEY)) << describe(queued);
  EVP_PKEY_free(nullptr);
}

TEST_F(Pkey, AssignWithAlias) {
  PkeyPtr key(EVP_PKEY_new());
  RSA* rsa = fixture_key("rsa1024").release();
  ASSERT_EQ(EVP_PKEY_assign(key.get(), EVP_PKEY_RSA2, rsa), 1);
  EXPECT_EQ(key->type, EVP_PKEY_RSA);
  EXPECT_EQ(key->save_type, EVP_PKEY_RSA2);
  EXPECT_EQ(key->pkey.rsa, rsa);
  EXPECT_EQ(rsa->references, 1);  // assign takes the caller's reference over
  EXPECT_EQ(EVP_PKEY_assign(key.get(), EVP_PKEY_RSA, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_assign(nullptr, EVP_PKEY_RSA, rsa), 0);
  // A code of no family, or of a family the container has no entry for, is refused: the
  // record could never be released.
  int dummy = 0;
  EXPECT_EQ(EVP_PKEY_assign(key.get(), 64, &dummy), 0);
  EXPECT_EQ(key->pkey.rsa, rsa);
  // Reassignment releases the previous record.
  ASSERT_EQ(EVP_PKEY_assign_RSA(key.get(), fixture_key("rsa2048").release()), 1);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 2048);
}

TEST_F(Pkey, ReferencesThroughSet1AndGet1) {
  PkeyPtr key(EVP_PKEY_new());
  RsaPtr rsa = fixture_key("rsa1024");
  ASSERT_EQ(EVP_PKEY_set1_RSA(key.get(), rsa.get()), 1);
  EXPECT_EQ(rsa->references, 2);
  // Setting the record the key already holds keeps it alive (the new reference is taken
  // before the old one is dropped).
  ASSERT_EQ(EVP_PKEY_set1_RSA(key.get(), rsa.get()), 1);
  EXPECT_EQ(rsa->references, 2);
  RSA* got = EVP_PKEY_get1_RSA(key.get());
  EXPECT_EQ(got, rsa.get());
  EXPECT_EQ(rsa->references, 3);
  RSA_free(got);
  EXPECT_EQ(EVP_PKEY_up_ref(key.get()), 2);
  EVP_PKEY_free(key.get());
  EXPECT_EQ(rsa->references, 2);
  key.reset();
  EXPECT_EQ(rsa->references, 1);
  EXPECT_EQ(EVP_PKEY_set1_RSA(nullptr, rsa.get()), 0);
  EXPECT_EQ(rsa->references, 1);
}

TEST_F(Pkey, SizesAndBits) {
  PkeyPtr key = rsa_container("rsa1024");
  EXPECT_EQ(EVP_PKEY_size(key.get()), 128);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 1024);
  // The exact bit length, not a multiple of eight.
  PkeyPtr small = rsa_container("rsa360");
  EXPECT_EQ(EVP_PKEY_bits(small.get()), 360);
  EXPECT_EQ(EVP_PKEY_size(small.get()), 45);
}

TEST_F(Pkey, CompareAndParameters) {
  PkeyPtr a = rsa_container("rsa1024", Parts::kPublic);
  PkeyPtr b = rsa_container("rsa1024");
  EXPECT_EQ(EVP_PKEY_cmp(a.get(), b.get()), 1);
  // The same n with another e is another key.
  ASSERT_EQ(BN_add_word(b->pkey.rsa->e, 2), 1);
  EXPECT_EQ(EVP_PKEY_cmp(a.get(), b.get()), 0);
  PkeyPtr c = rsa_container("rsa2048");
  EXPECT_EQ(EVP_PKEY_cmp(a.get(), c.get()), 0);
  PkeyPtr empty(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_cmp(a.get(), empty.get()), -1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a.get(), c.get()), -1);
  // RSA keys have no parameters: copying succeeds and changes nothing.
  EXPECT_EQ(EVP_PKEY_copy_parameters(c.get(), a.get()), 1);
  EXPECT_EQ(EVP_PKEY_bits(c.get()), 2048);
  EXPECT_EQ(EVP_PKEY_copy_parameters(empty.get(), a.get()), 0);
  auto queued = drain_errors();
  EXPECT_TRUE(has_error(queued, EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_DIFFERENT_KEY_TYPES))
      << describe(queued);
}

// Runs a digest over the message into a fresh context.
struct Digesting {
  EVP_MD_CTX ctx;
  explicit Digesting(const EVP_MD* md, const char* message = "the quick brown fox") {
    EVP_MD_CTX_init(&ctx);
    EXPECT_EQ(EVP_DigestInit_ex(&ctx, md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(&ctx, message, std::strlen(message)), 1);
  }
  ~Digesting() { EVP_MD_CTX_cleanup(&ctx); }
};

TEST_F(Pkey, SignAndVerifyFinal) {
  PkeyPtr key = rsa_container("rsa2048");
  for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_sha512(), EVP_md5()}) {
    Digesting d(md);
    unsigned char sig[256];
    unsigned int siglen = 0;
    ASSERT_EQ(EVP_SignFinal(&d.ctx, sig, &siglen, key.get()), 1) << describe(drain_errors());
    EXPECT_EQ(siglen, 256u);
    // The caller's context is still running: more data, then a signature over all of it.
    EXPECT_EQ(EVP_VerifyFinal(&d.ctx, sig, siglen, key.get()), 1);
    ASSERT_EQ(EVP_DigestUpdate(&d.ctx, "!", 1), 1);
    EXPECT_EQ(EVP_VerifyFinal(&d.ctx, sig, siglen, key.get()), 0);
    drain_errors();
    // The signature is RSA_sign's over the digest.
    Digesting whole(md, "the quick brown fox");
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_DigestFinal_ex(&whole.ctx, value, &length), 1);
    EXPECT_EQ(RSA_verify(md->nid, value, length, sig, siglen, key->pkey.rsa), 1);
  }
}

TEST_F(Pkey, DigestThatDoesNotPairWithTheKey) {
  PkeyPtr key = rsa_container("rsa1024");
  Digesting d(EVP_dss1());
  unsigned char sig[128] = {};
  unsigned int siglen = 7;
  EXPECT_EQ(EVP_SignFinal(&d.ctx, sig, &siglen, key.get()), 0);
  EXPECT_EQ(siglen, 0u);
  auto queued = drain_errors();
  EXPECT_TRUE(has_error(queued, EVP_F_EVP_SIGNFINAL, EVP_R_WRONG_PUBLIC_KEY_TYPE)) << describe(queued);
  EXPECT_EQ(EVP_VerifyFinal(&d.ctx, sig, 128, key.get()), -1);
  queued = drain_errors();
  EXPECT_TRUE(has_error(queued, EVP_F_EVP_VERIFYFINAL, EVP_R_WRONG_PUBLIC_KEY_TYPE)) << describe(queued);
  // An empty key pairs with no digest.
  PkeyPtr empty(EVP_PKEY_new());
  Digesting s(EVP_sha1());
  EXPECT_EQ(EVP_VerifyFinal(&s.ctx, sig, 128, empty.get()), -1);
  drain_errors();
}

}  // namespace
