// The one runner of the digest and HMAC known answers. Besides each vector's own answer it
// checks, for every vector: updates split at each offset (at the interesting ones for the
// long messages), a context copied while running, reuse after finishing, and input that
// starts at every misalignment.
#include <gtest/gtest.h>

#include <set>

#include "crypto/evp/digest_vectors.h"
#include "crypto/hmac/hmac.h"

namespace {

// Every offset of a short message; for a long one the offsets around the block
// boundaries (64 and 128 bytes) near both ends and the middle.
std::vector<std::size_t> split_offsets(std::size_t n) {
  std::vector<std::size_t> offsets;
  if (n <= 1024) {
    for (std::size_t i = 0; i <= n; ++i) offsets.push_back(i);
    return offsets;
  }
  std::set<std::size_t> chosen = {n / 2, n / 2 + 1};
  for (std::size_t i : {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129}) {
    chosen.insert(i);
    chosen.insert(n - i);
  }
  return {chosen.begin(), chosen.end()};
}

void expect_output(const DigestVector& v, const unsigned char* out, unsigned int length, const char* how) {
  const std::size_t compared = v.prefix_only ? v.expect.size() : length;
  ASSERT_GE(length, v.expect.size()) << how;
  EXPECT_EQ(to_hex(out, compared), to_hex(v.expect.data(), v.expect.size())) << how;
}

void check_digest(const DigestVector& v) {
  const unsigned char* m = v.message.data();
  const std::size_t n = v.message.size();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;

  ASSERT_EQ(EVP_Digest(m, n, out, &length, v.digest, nullptr), 1);
  ASSERT_EQ(length, static_cast<unsigned int>(v.digest->digest_size));
  expect_output(v, out, length, "one shot");

  // One context for every split: after the first, each computation restarts it with no
  // descriptor, which is the reuse after EVP_DigestFinal_ex.
  EVP_MD_CTX context;
  EVP_MD_CTX_init(&context);
  ASSERT_EQ(EVP_DigestInit_ex(&context, v.digest, nullptr), 1);
  bool first = true;
  for (std::size_t split : split_offsets(n)) {
    SCOPED_TRACE("split at " + std::to_string(split));
    if (!first) {
      ASSERT_EQ(EVP_DigestInit_ex(&context, nullptr, nullptr), 1);
    }
    first = false;
    ASSERT_EQ(EVP_DigestUpdate(&context, m, split), 1);
    ASSERT_EQ(EVP_DigestUpdate(&context, m + split, n - split), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(&context, out, &length), 1);
    expect_output(v, out, length, "split");
    if (::testing::Test::HasFailure()) break;
  }

  // Copies taken half way, into a fresh context and into one that already uses the same
  // digest, finish like the original.
  EVP_MD_CTX fresh, same;
  EVP_MD_CTX_init(&fresh);
  EVP_MD_CTX_init(&same);
  ASSERT_EQ(EVP_DigestInit_ex(&same, v.digest, nullptr), 1);
  ASSERT_EQ(EVP_DigestInit_ex(&context, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&context, m, n / 2), 1);
  ASSERT_EQ(EVP_MD_CTX_copy(&fresh, &context), 1);
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&same, &context), 1);
  for (EVP_MD_CTX* c : {&context, &fresh, &same}) {
    ASSERT_EQ(EVP_DigestUpdate(c, m + n / 2, n - n / 2), 1);
    ASSERT_EQ(EVP_DigestFinal(c, out, &length), 1);
    expect_output(v, out, length, "copy");
  }

  // The cores read words from any address.
  std::vector<unsigned char> shifted(n + 8);
  for (std::size_t shift = 1; shift<8; shift += n> 1024 ? 3 : 1) {
    std::copy(v.message.begin(), v.message.end(), shifted.begin() + static_cast<std::ptrdiff_t>(shift));
    ASSERT_EQ(EVP_Digest(shifted.data() + shift, n, out, &length, v.digest, nullptr), 1);
    expect_output(v, out, length, ("misaligned by " + std::to_string(shift)).c_str());
  }
}

void check_hmac(const DigestVector& v) {
  const unsigned char* m = v.message.data();
  const std::size_t n = v.message.size();
  const int key_length = static_cast<int>(v.key.size());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;

  ASSERT_EQ(HMAC_oneshot(v.digest, v.key.data(), key_length, m, n, out, &length), out);
  expect_output(v, out, length, "one shot");

  // One context, set up once; each later computation restarts it with neither key nor
  // descriptor, which keeps the key.
  HMAC_CONTEXT hmac;
  ASSERT_EQ(HMAC_setup_simple(&hmac, v.key.data(), key_length, v.digest), 1);
  bool first = true;
  for (std::size_t split : split_offsets(n)) {
    SCOPED_TRACE("split at " + std::to_string(split));
    if (!first) {
      ASSERT_EQ(HMAC_setup(&hmac, nullptr, 0, nullptr, nullptr), 1);
    }
    first = false;
    ASSERT_EQ(HMAC_update_data(&hmac, m, split), 1);
    ASSERT_EQ(HMAC_update_data(&hmac, m + split, n - split), 1);
    ASSERT_EQ(HMAC_finish(&hmac, out, &length), 1);
    expect_output(v, out, length, "split");
    if (::testing::Test::HasFailure()) break;
  }

  // The running computation copied half way finishes like the original.
  ASSERT_EQ(HMAC_setup(&hmac, nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(HMAC_update_data(&hmac, m, n / 2), 1);
  HMAC_CONTEXT copy;
  HMAC_CONTEXT_init(&copy);
  copy.digest = hmac.digest;
  ASSERT_EQ(EVP_MD_CTX_copy(&copy.running, &hmac.running), 1);
  ASSERT_EQ(EVP_MD_CTX_copy(&copy.outer, &hmac.outer), 1);
  for (HMAC_CONTEXT* h : {&hmac, &copy}) {
    ASSERT_EQ(HMAC_update_data(h, m + n / 2, n - n / 2), 1);
    ASSERT_EQ(HMAC_finish(h, out, &length), 1);
    expect_output(v, out, length, "copy");
    HMAC_CONTEXT_clear(h);
  }
}

TEST(DigestVectors, EveryVectorOfEveryFile) {
  const std::vector<DigestVector> vectors = load_digest_vectors();
  ASSERT_FALSE(vectors.empty());
  std::set<std::string> seen;
  for (const DigestVector& v : vectors) {
    SCOPED_TRACE(v.where + " (" + (v.hmac ? "hmac " : "digest ") + v.algorithm + ")");
    seen.insert((v.hmac ? "hmac-" : "") + v.algorithm);
    if (v.hmac) {
      check_hmac(v);
    } else {
      check_digest(v);
    }
  }
  // Each algorithm has answers from its standard, so a file that goes missing shows.
  for (const char* name : {"md2", "md5", "sha1", "sha224", "sha256", "sha384", "sha512", "hmac-md5",
                           "hmac-sha1", "hmac-sha224", "hmac-sha256", "hmac-sha384", "hmac-sha512"}) {
    EXPECT_TRUE(seen.count(name) == 1) << "no known answers for " << name;
  }
}

}  // namespace
