// HMAC beyond the known answers: long keys, restarts, clearing and caller mistakes.
#include "crypto/hmac/hmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypto/err/err.h"
#include "crypto/evp/digest_vectors.h"

namespace {

// One-shot HMAC as lower-case hex, the reference the tests below compare against. A call that does
// not return the caller's buffer yields "failed", which is not hex and so cannot match a real
// result.
std::string hmac_hex(const EVP_MD* md, const void* key, int key_length, const void* data, std::size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC_oneshot(md, key, key_length, data, n, out, &length) != out) return "failed";
  return to_hex(out, length);
}

TEST(Hmac, KeyLongerThanTheBlockIsItsDigest) {
  std::vector<unsigned char> key(100);
  // The bytes 0 to 99 make a key longer than SHA-1's 64-byte block, so HMAC must replace it with
  // its 20-byte digest. Passing that digest as the key directly has to give the same result.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  unsigned char hashed[EVP_MAX_MD_SIZE];
  unsigned int hashed_length = 0;
  ASSERT_EQ(EVP_Digest(key.data(), key.size(), hashed, &hashed_length, EVP_sha1(), nullptr), 1);
  ASSERT_EQ(hashed_length, 20u);
  EXPECT_EQ(hmac_hex(EVP_sha1(), key.data(), 100, "message", 7),
            hmac_hex(EVP_sha1(), hashed, 20, "message", 7));
  // The block is 128 bytes for SHA-512: 128 is kept, 129 is hashed.
  std::vector<unsigned char> long_key(129, 0x5a);
  // The buffer is reused and now holds the 64-byte SHA-512 digest of the long key, hence the
  // length 64 below.
  ASSERT_EQ(EVP_Digest(long_key.data(), 129, hashed, &hashed_length, EVP_sha512(), nullptr), 1);
  EXPECT_EQ(hmac_hex(EVP_sha512(), long_key.data(), 129, "m", 1), hmac_hex(EVP_sha512(), hashed, 64, "m", 1));
  EXPECT_NE(hmac_hex(EVP_sha512(), long_key.data(), 128, "m", 1), hmac_hex(EVP_sha512(), hashed, 64, "m", 1));
}

TEST(Hmac, SetupWithoutKeyOrDigestRestartsWithTheSameKey) {
  HMAC_CONTEXT h;
  // The record is still uninitialised here; a setup given both a key and a digest needs no
  // HMAC_CONTEXT_init first.
  ASSERT_EQ(HMAC_setup_simple(&h, "key", 3, EVP_md5()), 1);
  // These bytes must be dropped by the restart on the next line. If they survived, the result
  // would be that of "partialdata" and not of "data".
  ASSERT_EQ(HMAC_update_data(&h, "partial", 7), 1);
  ASSERT_EQ(HMAC_setup_simple(&h, nullptr, 0, nullptr), 1);
  ASSERT_EQ(HMAC_update_data(&h, "data", 4), 1);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(HMAC_finish(&h, out, &length), 1);
  EXPECT_EQ(to_hex(out, length), hmac_hex(EVP_md5(), "key", 3, "data", 4));

  // A new descriptor alone keeps the key and changes the digest.
  ASSERT_EQ(HMAC_setup(&h, nullptr, 0, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(HMAC_update_data(&h, "data", 4), 1);
  ASSERT_EQ(HMAC_finish(&h, out, &length), 1);
  // The three-byte key fits the block of either digest without being hashed, so the expected value
  // is plain HMAC-SHA-256 under "key".
  EXPECT_EQ(to_hex(out, length), hmac_hex(EVP_sha256(), "key", 3, "data", 4));
  HMAC_CONTEXT_clear(&h);
}

TEST(Hmac, ClearZeroesTheRecord) {
  HMAC_CONTEXT h;
  ASSERT_EQ(HMAC_setup_simple(&h, "secret", 6, EVP_sha1()), 1);
  HMAC_CONTEXT_clear(&h);
  std::vector<unsigned char> zeros(sizeof h);
  // The comparison covers the whole record, padding included, so clearing must wipe all its bytes
  // and not just reset the fields.
  EXPECT_EQ(std::memcmp(&h, zeros.data(), sizeof h), 0);
  HMAC_CONTEXT_clear(nullptr);
}

TEST(Hmac, FlagsReachTheThreeContexts) {
  HMAC_CONTEXT h;
  HMAC_CONTEXT_init(&h);
  // The flags are set after the init and before the setup, which must then still succeed on the
  // flagged contexts.
  HMAC_CONTEXT_set_flags(&h, MD_CTX_ALLOW_NON_APPROVED);
  for (const EVP_MD_CTX* c : {&h.running, &h.inner, &h.outer}) {
    // Masking lets a context carry other flags as well without failing the check.
    EXPECT_EQ(c->flags & MD_CTX_ALLOW_NON_APPROVED, MD_CTX_ALLOW_NON_APPROVED);
  }
  ASSERT_EQ(HMAC_setup(&h, "k", 1, EVP_sha1(), nullptr), 1);
  HMAC_CONTEXT_clear(&h);
  HMAC_CONTEXT_set_flags(nullptr, 1);
}

TEST(Hmac, OneShotWithoutOutputUsesAStaticBuffer) {
  unsigned int length = 0;
  unsigned char* shared =
      HMAC_oneshot(EVP_sha1(), "Jefe", 4, "what do ya want for nothing?", 28, nullptr, &length);
  ASSERT_NE(shared, nullptr);
  // The result has to be read before the next call, which writes its own answer into the same
  // buffer.
  EXPECT_EQ(to_hex(shared, length), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  // The same pointer must come back even for another digest, and a null length pointer is
  // accepted.
  EXPECT_EQ(HMAC_oneshot(EVP_md5(), "k", 1, "", 0, nullptr, nullptr), shared);
}

TEST(Hmac, CallerMistakesFailCleanly) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC_CONTEXT h;
  HMAC_CONTEXT_init(&h);
  EXPECT_EQ(HMAC_setup(&h, "k", 1, nullptr, nullptr), 0);  // no digest yet
  // A negative key length is refused even though the key and digest are usable.
  EXPECT_EQ(HMAC_setup(&h, "k", -1, EVP_sha1(), nullptr), 0);
  // Both setups failed, so there is no computation to finish.
  EXPECT_EQ(HMAC_finish(&h, out, &length), 0);
  HMAC_CONTEXT_clear(&h);
  EXPECT_EQ(HMAC_setup(nullptr, "k", 1, EVP_sha1(), nullptr), 0);
  EXPECT_EQ(HMAC_setup_simple(nullptr, "k", 1, EVP_sha1()), 0);
  EXPECT_EQ(HMAC_update_data(nullptr, "k", 1), 0);
  EXPECT_EQ(HMAC_finish(nullptr, out, &length), 0);
  EXPECT_EQ(HMAC_oneshot(nullptr, "k", 1, "d", 1, out, &length), nullptr);
  EXPECT_EQ(HMAC_oneshot(EVP_sha1(), "k", -5, "d", 1, out, &length), nullptr);
  // Null data is refused here because the length is 3, not zero.
  EXPECT_EQ(HMAC_oneshot(EVP_sha1(), "k", 1, nullptr, 3, out, &length), nullptr);
  HMAC_CONTEXT_init(nullptr);

  // A finish without output leaves the computation as it was.
  HMAC_CONTEXT running;
  ASSERT_EQ(HMAC_setup_simple(&running, "k", 1, EVP_sha256()), 1);
  ASSERT_EQ(HMAC_update_data(&running, "d", 1), 1);
  EXPECT_EQ(HMAC_finish(&running, nullptr, &length), 0);
  // Succeeds on the same context without a restart; the result is compared with a fresh one-shot
  // to show that the refused call consumed nothing.
  ASSERT_EQ(HMAC_finish(&running, out, &length), 1);
  EXPECT_EQ(to_hex(out, length), hmac_hex(EVP_sha256(), "k", 1, "d", 1));
  // No engine is ever configured, so one handed in cannot be initialised.
  ERR_clear_queue();
  // Only a non-null address is needed to stand for an engine; the alignment keeps the cast pointer
  // suitable for an object with 8-byte alignment.
  alignas(8) unsigned char not_an_engine[16] = {};
  EXPECT_EQ(HMAC_setup(&running, "k", 1, EVP_sha1(), reinterpret_cast<ENGINE*>(not_an_engine)), 0);
  // The queue was emptied just before the call, so this code comes from the failed setup and not
  // from the mistakes provoked earlier.
  EXPECT_EQ(ERR_get_error(), ERR_MAKE_CODE(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT_EX, EVP_R_INITIALIZATION_ERROR));
  HMAC_CONTEXT_clear(&running);

  // A context set up with a digest but never given a key uses the empty key.
  HMAC_CONTEXT keyless;
  // Needed because the setup below passes no key: it has to find an initialised record, not stray
  // stack contents.
  HMAC_CONTEXT_init(&keyless);
  ASSERT_EQ(HMAC_setup(&keyless, nullptr, 0, EVP_sha1(), nullptr), 1);
  ASSERT_EQ(HMAC_update_data(&keyless, "d", 1), 1);
  ASSERT_EQ(HMAC_finish(&keyless, out, &length), 1);
  // A null key on a fresh context must equal a one-shot call given a real pointer with length 0.
  EXPECT_EQ(to_hex(out, length), hmac_hex(EVP_sha1(), "", 0, "d", 1));
  HMAC_CONTEXT_clear(&keyless);
}

}  // namespace
