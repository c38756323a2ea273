// Allocation failures in RSA and the key container: each operation runs with its k-th
// allocation failing, for every k until it runs through, on a fresh key (so the first
// use's Montgomery contexts and blinding records are made under the failure too) and on
// a key already used. A failed run must leave an error on the queue and a key that still
// works; a run that reports success must have the right answer; the leak checker sees
// anything not released. The hooks go in before the library's first allocation, so this
// program has a file of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/evp/digest.h"
#include "crypto/objects/objects.h"
#include "crypto/pkey/pkey.h"
#include "support.h"
#include "support/failing_alloc.h"

namespace {

using namespace rsa_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();

// Fails the k-th allocation from now on, once.
void arm(long k) { testing_support::fail_after(k - 1, testing_support::AllocCalls::both, true); }
void disarm() { testing_support::stop_failing(); }

struct Case {
  const char* name;
  // Runs the operation with the key; true when it reports success with the right answer,
  // false when it reports failure. A success with a wrong answer fails the test inside.
  std::function<bool(RSA* rsa)> run;
};

const unsigned char kDigest[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A signature made before any failure is armed, for the verification cases.
std::vector<unsigned char> reference_signature(RSA* rsa) {
  std::vector<unsigned char> sig(static_cast<std::size_t>(RSA_size(rsa)));
  unsigned int siglen = 0;
  EXPECT_EQ(RSA_sign(NID_sha256, kDigest, 32, sig.data(), &siglen, rsa), 1);
  return sig;
}

std::vector<Case> cases(const std::vector<unsigned char>& sig, const std::vector<unsigned char>& sealed) {
  return {
      {"sign (CRT, blinded)",
       [&](RSA* rsa) {
         std::vector<unsigned char> out(sig.size());
         unsigned int siglen = 0;
         if (RSA_sign(NID_sha256, kDigest, 32, out.data(), &siglen, rsa) != 1) return false;
         EXPECT_EQ(out, sig);
         return true;
       }},
      {"verify",
       [&](RSA* rsa) {
         const int got =
             RSA_verify(NID_sha256, kDigest, 32, sig.data(), static_cast<unsigned int>(sig.size()), rsa);
         return got == 1;
       }},
      {"OAEP decrypt",
       [&](RSA* rsa) {
         std::vector<unsigned char> out(sealed.size());
         const int got = RSA_private_decrypt(static_cast<int>(sealed.size()), sealed.data(), out.data(), rsa,
                                             RSA_PKCS1_OAEP_PADDING);
         if (got < 0) return false;
         EXPECT_EQ(got, 32);
         EXPECT_EQ(std::memcmp(out.data(), kDigest, 32), 0);
         return true;
       }},
      {"PKCS #1 encrypt",
       [&](RSA* rsa) {
         std::vector<unsigned char> out(sig.size());
         return RSA_public_encrypt(32, kDigest, out.data(), rsa, RSA_PKCS1_PADDING) == RSA_size(rsa);
       }},
      {"private key item",
       [&](RSA* rsa) {
         // The caller's buffer: the codec's allocating form is the codec's to test.
         const int length = i2d_RSAPrivateKey(rsa, nullptr);
         if (length <= 0) return false;
         std::vector<unsigned char> der(static_cast<std::size_t>(length));
         unsigned char* out = der.data();
         if (i2d_RSAPrivateKey(rsa, &out) != length) return false;
         const unsigned char* cursor = der.data();
         RSA* back = d2i_RSAPrivateKey(nullptr, &cursor, length);
         if (back == nullptr) return false;
         EXPECT_EQ(BN_cmp(back->d, rsa->d), 0);
         RSA_free(back);
         return true;
       }},
      {"EVP_SignFinal and EVP_VerifyFinal",
       [&](RSA* rsa) {
         EVP_PKEY* key = EVP_PKEY_new();
         if (key == nullptr) return false;
         bool ok = EVP_PKEY_set1_RSA(key, rsa) == 1;
         EVP_MD_CTX ctx;
         EVP_MD_CTX_init(&ctx);
         ok =
             ok && EVP_DigestInit_ex(&ctx, EVP_sha1(), nullptr) == 1 && EVP_DigestUpdate(&ctx, "abc", 3) == 1;
         std::vector<unsigned char> out(sig.size());
         unsigned int siglen = 0;
         ok = ok && EVP_SignFinal(&ctx, out.data(), &siglen, key) == 1;
         ok = ok && EVP_VerifyFinal(&ctx, out.data(), siglen, key) == 1;
         EVP_MD_CTX_cleanup(&ctx);
         EVP_PKEY_free(key);
         return ok;
       }},
  };
}

class RsaAllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_hooks_installed);
    seed_pool();
    drain_errors();
  }
};

TEST_F(RsaAllocationFailure, EveryAllocationOfEveryOperation) {
  RsaPtr signer = fixture_key("rsa1024");
  const std::vector<unsigned char> sig = reference_signature(signer.get());
  std::vector<unsigned char> sealed(sig.size());
  ASSERT_EQ(RSA_public_encrypt(32, kDigest, sealed.data(), signer.get(), RSA_PKCS1_OAEP_PADDING), 128);
  for (const Case& c : cases(sig, sealed)) {
    for (bool fresh : {true, false}) {
      RsaPtr used = fixture_key("rsa1024");
      ASSERT_TRUE(c.run(used.get())) << c.name;  // fills the caches of the used key
      long k = 1;
      for (; k < 5000; ++k) {
        RsaPtr key = fresh ? fixture_key("rsa1024") : nullptr;
        RSA* rsa = fresh ? key.get() : used.get();
        drain_errors();
        arm(k);
        const bool ok = c.run(rsa);
        const bool fired = testing_support::failure_happened();
        disarm();
        auto queued = drain_errors();
        if (!fired) {
          EXPECT_TRUE(ok) << c.name << " ran through at k = " << k;
          break;
        }
        EXPECT_TRUE(ok || !queued.empty()) << c.name << (fresh ? " (fresh key)" : "") << ", k = " << k;
        // The key is still usable afterwards.
        EXPECT_TRUE(c.run(rsa)) << c.name << " after a failure at k = " << k << " "
                                << describe(drain_errors());
      }
      EXPECT_LT(k, 5000) << c.name;
    }
  }
}

}  // namespace
