// The TLS 1.0 PRF and everything derived from it, against mbedTLS's TLS 1.0 PRF on random
// inputs: secrets of every length up to 80 (odd ones share their middle byte), the master
// secret, the key block of every suite shape, the export keys and IVs, and the finished
// values. The seed is printed on failure.
#include <gtest/gtest.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/ssl.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/err/err.h"
#include "running_hashes.h"
#include "ssl/holders.h"
#include "ssl/keys.h"
#include "support/vector_file.h"

namespace {

using testing_support::Bytes;
using testing_support::to_hex;

// Each test adds its own offset (0, 1 or 2), so the tests draw from separate streams and one can
// be rerun alone with the same inputs.
constexpr unsigned kSeed = 20261224;

// Takes one draw from the generator per byte and keeps its low eight bits. The inputs therefore
// depend on the order and length of all earlier draws: adding a call in the middle of a test
// changes everything after it.
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

// The order of the arguments matters to the callers: the master secret is seeded with the client
// random first, the key block with the server random first.
Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Computes the expected value with mbedTLS. A nonzero return is reported but does not stop the
// test, so the comparison that follows is likely to fail as well; look at the first message.
Bytes peer_prf(const Bytes& secret, const char* label, const Bytes& seed, std::size_t length) {
  Bytes out(length);
  const int rc = mbedtls_ssl_tls_prf(MBEDTLS_SSL_TLS_PRF_TLS1, secret.data(), secret.size(), label,
                                     seed.data(), seed.size(), out.data(), out.size());
  EXPECT_EQ(rc, 0) << "mbedTLS was built without its TLS 1.0 PRF";
  return out;
}

// Stops before the terminating zero, which is not part of a TLS label.
Bytes label_bytes(const char* label) { return Bytes(label, label + std::strlen(label)); }

TEST(Tls1Prf, AgreesWithMbedtlsOnEverySecretLength) {
  std::mt19937 rng(kSeed);
  // The PRF cuts the secret into two halves of rounded-up length. A 5-byte secret gives bytes 0 to
  // 2 to MD5 and bytes 2 to 4 to SHA-1; length 0 covers the empty secret that the export IVs rely
  // on.
  for (std::size_t secret_length = 0; secret_length <= 80; ++secret_length) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", secret length " + std::to_string(secret_length));
    const Bytes secret = random_bytes(rng, secret_length);
    // Seeds run from 1 to 100 bytes and outputs from 1 to 200, so most outputs need several digest
    // blocks and end partway through one, for MD5's 16 bytes and SHA-1's 20 alike.
    const Bytes seed = random_bytes(rng, 1 + rng() % 100);
    const std::size_t length = 1 + rng() % 200;
    Bytes ours(length);
    // The label and the seed go in as two pieces, and the result must be that of hashing them
    // joined together.
    ASSERT_TRUE(kv::ssl::tls1_prf(EVP_md5(), EVP_sha1(), secret,
                                  {kv::ssl::Bytes(label_bytes("test label")), kv::ssl::Bytes(seed)}, ours));
    EXPECT_EQ(to_hex(ours), to_hex(peer_prf(secret, "test label", seed, length)));
  }
}

// Sizes in bytes for one direction. exported is the length of the secret part of an export key and
// 0 for an ordinary suite, while key stays the final length: EXP-RC4-MD5 draws 5 bytes and expands
// them to 16.
struct Shape {
  const char* name;
  std::size_t mac, key, iv, exported;
};
constexpr Shape kShapes[] = {
    {"NULL-MD5", 16, 0, 0, 0},        {"NULL-SHA", 20, 0, 0, 0},     {"EXP-RC4-MD5", 16, 16, 0, 5},
    {"RC4-MD5", 16, 16, 0, 0},        {"RC4-SHA", 20, 16, 0, 0},     {"EXP-RC2-CBC-MD5", 16, 16, 8, 5},
    {"EXP-DES-CBC-SHA", 20, 8, 8, 5}, {"DES-CBC-SHA", 20, 8, 8, 0},  {"DES-CBC3-SHA", 20, 24, 8, 0},
    {"AES128-SHA", 20, 16, 16, 0},    {"AES256-SHA", 20, 32, 16, 0},
};

TEST(Tls1Keys, MasterSecretKeyBlockAndKeysOfEveryShape) {
  std::mt19937 rng(kSeed + 1);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(std::string(s.name) + ", seed " + std::to_string(kSeed + 1));
    const Bytes pre = random_bytes(rng, 48);
    const Bytes cr = random_bytes(rng, 32);
    const Bytes sr = random_bytes(rng, 32);
    unsigned char master[kv::ssl::kMasterSecretLength];
    ASSERT_TRUE(kv::ssl::tls1_master_secret(EVP_md5(), EVP_sha1(), pre, cr, sr, master));
    // The peer works from its own master secret from here on, so the expected key block does not
    // depend on the code under test.
    const Bytes peer_master = peer_prf(pre, "master secret", cat(cr, sr), 48);
    EXPECT_EQ(to_hex(master, 48), to_hex(peer_master));

    // The block is sized with the full key length even for export suites, which then use just its
    // front. EXP-RC4-MD5 asks for 2 * (16 + 16) = 64 bytes and uses 2 * (16 + 5) = 42.
    const std::size_t length = 2 * (s.mac + s.key + s.iv);
    Bytes block(length);
    ASSERT_TRUE(kv::ssl::tls1_key_block(EVP_md5(), EVP_sha1(), master, cr, sr, block));
    // The randoms swap places here: server first, unlike every other derivation in this test.
    const Bytes peer_block = peer_prf(peer_master, "key expansion", cat(sr, cr), length);
    EXPECT_EQ(to_hex(block), to_hex(peer_block));

    const std::size_t j = s.exported != 0 ? s.exported : s.key;
    const kv::ssl::KeyShape shape = {.mac_size = s.mac,
                                     .key_length = s.key,
                                     .iv_length = s.iv,
                                     .secret_key_length = j,
                                     .exported = s.exported != 0};
    // Export IVs come from public values alone, with an empty secret. One call makes both, the
    // client's half first.
    const Bytes peer_ivs = s.exported != 0 ? peer_prf({}, "IV block", cat(cr, sr), 2 * s.iv) : Bytes();
    for (const bool client : {true, false}) {
      kv::ssl::DirectionKeys keys;
      ASSERT_TRUE(kv::ssl::split_key_block(true, EVP_md5(), EVP_sha1(), shape, block, cr, sr, client,
                                           SSL_F_TLS1_CHANGE_CIPHER_STATE, &keys));
      // The block holds both MAC secrets, then both keys, then both IVs, client before server in
      // each pair. For DES-CBC3-SHA the MAC secrets start at 0 and 20, the keys at 40 and 64 and
      // the IVs at 88 and 96, which ends at 104.
      const std::size_t side = client ? 0 : 1;
      const Bytes mac(peer_block.begin() + static_cast<long>(side * s.mac),
                      peer_block.begin() + static_cast<long>((side + 1) * s.mac));
      const auto key_at = peer_block.begin() + static_cast<long>(2 * s.mac + side * j);
      Bytes key(key_at, key_at + static_cast<long>(j));
      const auto iv_at = peer_block.begin() + static_cast<long>(2 * s.mac + 2 * j + side * s.iv);
      Bytes iv(iv_at, iv_at + static_cast<long>(s.iv));
      // For an export suite the bytes cut out above are not final: the short key becomes the
      // secret of one more PRF call, whose label depends on the direction, and the IV is replaced
      // by this side's half of the IV block.
      if (s.exported != 0) {
        key = peer_prf(key, client ? "client write key" : "server write key", cat(cr, sr), s.key);
        iv.assign(peer_ivs.begin() + static_cast<long>(side * s.iv),
                  peer_ivs.begin() + static_cast<long>((side + 1) * s.iv));
      }
      EXPECT_EQ(to_hex(keys.mac, s.mac), to_hex(mac));
      EXPECT_EQ(to_hex(keys.key, s.key), to_hex(key));
      EXPECT_EQ(to_hex(keys.iv, s.iv), to_hex(iv));
    }
  }
}

TEST(Tls1Keys, FinishedValuesAndCertificateVerifyDigests) {
  std::mt19937 rng(kSeed + 2);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("seed " + std::to_string(kSeed + 2) + ", round " + std::to_string(round));
    const Bytes master = random_bytes(rng, 48);
    // The length runs from 0 to 1999, so an empty transcript is possible and many others end
    // inside a digest block.
    const Bytes messages = random_bytes(rng, rng() % 2000);
    ssl_test::RunningHashes running(messages);
    // MD5 of the messages fills bytes 0 to 15 and SHA-1 bytes 16 to 35. The same 36 bytes are the
    // PRF seed of the finished values and the expected certificate-verify digests.
    Bytes hashes(36);
    ASSERT_EQ(mbedtls_md5_ret(messages.data(), messages.size(), hashes.data()), 0);
    ASSERT_EQ(mbedtls_sha1_ret(messages.data(), messages.size(), hashes.data() + 16), 0);
    // Both labels and the digests further down read the same running hashes, so each call has to
    // leave them as it found them.
    for (const char* label : {"client finished", "server finished"}) {
      unsigned char finished[kv::ssl::kTls1FinishedLength];
      ASSERT_TRUE(kv::ssl::tls1_finished(EVP_md5(), EVP_sha1(), running.md5.get(), running.sha1.get(),
                                         label_bytes(label), master, finished));
      EXPECT_EQ(to_hex(finished, sizeof finished), to_hex(peer_prf(master, label, hashes, 12)));
    }
    unsigned char verify[36];
    // Unlike the SSL 3.0 call this one takes no master secret: the result is the plain digest of
    // the messages.
    ASSERT_EQ(kv::ssl::tls1_cert_verify(running.md5.get(), verify), 16);
    ASSERT_EQ(kv::ssl::tls1_cert_verify(running.sha1.get(), verify + 16), 20);
    EXPECT_EQ(to_hex(verify, 36), to_hex(hashes));
  }
}

}  // namespace
