// Differential test against nettle: random messages of every length from 0 to 300 bytes
// and a few long ones, fed in random pieces, and HMAC with random keys on both sides of
// each block size. The seed is fixed and printed with every failure.
#include <gtest/gtest.h>
#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/evp/digest_vectors.h"
#include "crypto/hmac/hmac.h"

namespace {

// RandomMessages seeds its generator with this value and RandomHmac with this value plus one, so
// the two tests draw different streams. The C++ standard fixes what mt19937 yields, so a failure
// repeats on any machine, but one more draw anywhere shifts every later length, byte and split in
// that test.
constexpr unsigned kSeed = 0x4b565436;

struct Pair {
  const EVP_MD* ours;
  const nettle_hash* theirs;
};
// A row must name the same algorithm on both sides. The trace printed with a failure takes its
// name from the nettle side.
const Pair kPairs[] = {
    {EVP_md2(), &nettle_md2},       {EVP_md5(), &nettle_md5},       {EVP_sha1(), &nettle_sha1},
    {EVP_sha224(), &nettle_sha224}, {EVP_sha256(), &nettle_sha256}, {EVP_sha384(), &nettle_sha384},
    {EVP_sha512(), &nettle_sha512},
};

// Takes one draw per byte and keeps its low eight bits; a length of zero gives an empty vector and
// draws nothing.
std::vector<unsigned char> random_bytes(std::mt19937& rng, std::size_t n) {
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

std::string nettle_digest(const nettle_hash* hash, const std::vector<unsigned char>& m) {
  // The context size is known only at run time, so the context lives in a vector, whose heap
  // memory is aligned well enough for any of nettle's structs.
  std::vector<unsigned char> ctx(hash->context_size);
  std::vector<unsigned char> out(hash->digest_size);
  hash->init(ctx.data());
  hash->update(ctx.data(), m.size(), m.data());
  hash->digest(ctx.data(), out.size(), out.data());
  return to_hex(out.data(), out.size());
}

std::string nettle_hmac(const nettle_hash* hash, const std::vector<unsigned char>& key,
                        const std::vector<unsigned char>& m) {
  // Nettle keeps three contexts: the key goes into outer and inner, the message runs through
  // state, and hmac_digest combines them.
  std::vector<unsigned char> outer(hash->context_size), inner(hash->context_size), state(hash->context_size);
  std::vector<unsigned char> out(hash->digest_size);
  hmac_set_key(outer.data(), inner.data(), state.data(), hash, key.size(), key.data());
  hmac_update(state.data(), hash, m.size(), m.data());
  hmac_digest(outer.data(), inner.data(), state.data(), hash, out.size(), out.data());
  return to_hex(out.data(), out.size());
}

// Ours, with the message fed in random pieces.
std::string our_digest(const EVP_MD* md, const std::vector<unsigned char>& m, std::mt19937& rng) {
  EVP_MD_CTX c;
  // The failure strings are not hex, so they can't equal a real digest and surface as a mismatch
  // in the caller's comparison.
  if (EVP_DigestInit(&c, md) != 1) return "init failed";
  std::size_t at = 0;
  while (at < m.size()) {
    // A piece is 0 to 299 bytes, cut to what is left: with 10 bytes to go and a draw of 250 it is
    // 10. A draw of 0 makes an empty update, which must change nothing.
    const std::size_t piece = std::min<std::size_t>(m.size() - at, rng() % 300);
    if (EVP_DigestUpdate(&c, m.data() + at, piece) != 1) return "update failed";
    at += piece;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal(&c, out, &length) != 1) return "final failed";
  return to_hex(out, length);
}

TEST(DigestNettle, RandomMessages) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // The long lengths are 1000, 4097, 65549 and 1048583; none is a multiple of 64, so each ends in
  // a partial block.
  for (std::size_t n : {1000u, 4097u, 65536u + 13u, (1u << 20) + 7u}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::vector<unsigned char> m = random_bytes(rng, n);
    for (const Pair& p : kPairs) {
      SCOPED_TRACE(std::string(p.theirs->name) + ", " + std::to_string(n) + " bytes");
      // The generator is passed by reference, so each digest gets the same message cut in
      // different places.
      ASSERT_EQ(our_digest(p.ours, m, rng), nettle_digest(p.theirs, m));
    }
  }
}

TEST(DigestNettle, RandomHmac) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 rng(kSeed + 1);
  for (int round = 0; round < 300; ++round) {
    // Keys run from 0 to 199 bytes, which passes the largest block size, 128; HMAC hashes a key
    // longer than the block before using it.
    const std::vector<unsigned char> key = random_bytes(rng, rng() % 200);
    const std::vector<unsigned char> m = random_bytes(rng, rng() % 400);
    for (const Pair& p : kPairs) {
      SCOPED_TRACE(std::string(p.theirs->name) + ", key " + std::to_string(key.size()) + ", message " +
                   std::to_string(m.size()) + " bytes");
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      ASSERT_EQ(
          HMAC_oneshot(p.ours, key.data(), static_cast<int>(key.size()), m.data(), m.size(), out, &length),
          out);
      ASSERT_EQ(to_hex(out, length), nettle_hmac(p.theirs, key, m));
    }
  }
}

}  // namespace
