// RSA against independent implementations on random keys and messages: nettle (hogweed)
// generates keys of several sizes, and each side encrypts for the other to decrypt and
// signs for the other to verify (PKCS #1 v1.5 encryption, signatures over SHA-1 and
// SHA-256 DigestInfos and the bare MD5+SHA-1 form, raw private operations); mbedTLS does
// the same for OAEP with SHA-1. Every random choice comes from one seed, printed on
// failure so a case can be replayed (KESTRAV_RSA_SEED=<seed>).
#include <gmp.h>
#include <gtest/gtest.h>
#include <mbedtls/rsa.h>
#include <nettle/rsa.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/evp/digest.h"
#include "crypto/objects/objects.h"
#include "support.h"

namespace {

using namespace rsa_testing;

// The value is read as decimal. With the variable unset the seed is a fixed number, so ordinary
// runs repeat the same cases.
std::uint64_t seed_from_environment() {
  const char* text = std::getenv("KESTRAV_RSA_SEED");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 20261223;
}

// The one source of randomness for both sides: nettle and mbedTLS draw from it too.
std::mt19937_64& rng() {
  // Made at first use and shared by all tests in the process, so the values a test sees depend on
  // the draws before it; a replay needs the same tests in the same order.
  static std::mt19937_64 generator(seed_from_environment());
  return generator;
}

void fill_random(std::size_t length, std::uint8_t* out) {
  // One draw per byte, keeping its low eight bits. Drawing in another way would change every case
  // that a given seed stands for.
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(rng()());
}
void nettle_random(void*, std::size_t length, std::uint8_t* out) { fill_random(length, out); }
// Takes the buffer before the length, unlike the nettle callback, and answers 0 for success as
// mbedTLS expects.
int mbedtls_random(void*, unsigned char* out, std::size_t length) {
  fill_random(length, out);
  return 0;
}

Bytes random_bytes(std::size_t length) {
  Bytes out(length);
  fill_random(length, out.data());
  return out;
}

std::string mpz_hex(const mpz_t value) {
  // The two extra characters are for a minus sign and the terminator, as mpz_get_str requires.
  std::vector<char> text(mpz_sizeinbase(value, 16) + 2);
  mpz_get_str(text.data(), 16, value);
  return text.data();
}

// Big-endian bytes padded with zeros on the left to a fixed width, since mpz_export drops leading
// zeros: 0x1234 at length 4 becomes 00 00 12 34. The value must fit in the length. Without the
// padding, about one result in 256 would come out short and fail a comparison.
Bytes mpz_bytes(const mpz_t value, std::size_t length) {
  Bytes out(length, 0);
  std::size_t count = 0;
  std::vector<unsigned char> raw((mpz_sizeinbase(value, 2) + 7) / 8 + 1);
  mpz_export(raw.data(), &count, 1, 1, 1, 0, value);
  EXPECT_LE(count, length);
  std::memcpy(out.data() + (length - count), raw.data(), count);
  return out;
}

// A key pair made by nettle, and the same key as the library's record.
struct PeerKey {
  rsa_public_key pub;
  rsa_private_key priv;
  RsaPtr ours;
  explicit PeerKey(unsigned bits) {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&priv);
    // The exponent has to be set before the key is generated: the final 0 in the call below tells
    // nettle to use the one already in pub.e.
    mpz_set_ui(pub.e, 65537);
    EXPECT_EQ(rsa_generate_keypair(&pub, &priv, nullptr, nettle_random, nullptr, nullptr, bits, 0), 1);
    // nettle's a, b and c are d mod (p - 1), d mod (q - 1) and the inverse of q mod p, the same
    // three CRT values under other names.
    KeyParts parts{{"n", mpz_hex(pub.n)},     {"e", mpz_hex(pub.e)},    {"d", mpz_hex(priv.d)},
                   {"p", mpz_hex(priv.p)},    {"q", mpz_hex(priv.q)},   {"dmp1", mpz_hex(priv.a)},
                   {"dmq1", mpz_hex(priv.b)}, {"iqmp", mpz_hex(priv.c)}};
    ours = make_key(parts);
  }
  ~PeerKey() {
    // Releases just nettle's numbers; the library's key is released by its own holder.
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&priv);
  }
  // A copy would share the GMP numbers and clear them twice.
  PeerKey(const PeerKey&) = delete;
  PeerKey& operator=(const PeerKey&) = delete;
};

class RsaDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library's own random choices, such as encryption padding, come from its pool, which must
    // be seeded before they are made.
    seed_pool();
    drain_errors();
  }
};

// 1031 is the size that is not a whole number of bytes: 128 * 8 + 7 bits, so the modulus takes 129
// bytes and its top byte has only 7 bits in use.
constexpr unsigned kSizes[] = {1024, 1031, 1536, 2048};
constexpr int kRounds = 6;

// A macro because it expands to a chain of stream operands; it needs variables named bits and
// round where it is used.
#define SEED_NOTE "seed " << seed_from_environment() << ", " << bits << " bits, round " << round

TEST_F(RsaDifferential, Pkcs1EncryptionBothWays) {
  for (unsigned bits : kSizes) {
    PeerKey key(bits);
    const std::size_t num = static_cast<std::size_t>(RSA_size(key.ours.get()));
    // Both sides must agree on the modulus length in bytes, as it sizes every buffer below.
    ASSERT_EQ(num, key.pub.size);
    for (int round = 0; round < kRounds; ++round) {
      // PKCS #1 v1.5 padding takes at least 11 bytes, so lengths run from 0 to num - 11, both
      // included: 0 to 117 for a 1024-bit key.
      const Bytes message = random_bytes(rng()() % (num - 11 + 1));
      // nettle encrypts, the library decrypts.
      mpz_t c;
      mpz_init(c);
      ASSERT_EQ(rsa_encrypt(&key.pub, nullptr, nettle_random, message.size(), message.data(), c), 1);
      // Widened to num bytes, because a ciphertext number with leading zero bytes would otherwise
      // be too short for the library.
      const Bytes ct = mpz_bytes(c, num);
      mpz_clear(c);
      std::vector<unsigned char> out(num);
      const int got = RSA_private_decrypt(static_cast<int>(num), ct.data(), out.data(), key.ours.get(),
                                          RSA_PKCS1_PADDING);
      // An ASSERT, since a negative result must not reach the iterator arithmetic on the next
      // line.
      ASSERT_EQ(got, static_cast<int>(message.size())) << SEED_NOTE << " " << describe(drain_errors());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + got), message) << SEED_NOTE;
      // The library encrypts, nettle decrypts.
      std::vector<unsigned char> sealed(num);
      ASSERT_EQ(RSA_public_encrypt(static_cast<int>(message.size()), message.data(), sealed.data(),
                                   key.ours.get(), RSA_PKCS1_PADDING),
                static_cast<int>(num));
      mpz_t s;
      mpz_init(s);
      mpz_import(s, num, 1, 1, 1, 0, sealed.data());
      std::vector<std::uint8_t> plain(num);
      // Goes in as the room in the buffer and comes back as the length of the message.
      std::size_t length = num;
      EXPECT_EQ(rsa_decrypt_tr(&key.pub, &key.priv, nullptr, nettle_random, &length, plain.data(), s), 1)
          << SEED_NOTE;
      mpz_clear(s);
      EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<long>(length)), message) << SEED_NOTE;
    }
  }
}

TEST_F(RsaDifferential, SignaturesBothWays) {
  for (unsigned bits : kSizes) {
    PeerKey key(bits);
    const std::size_t num = key.pub.size;
    for (int round = 0; round < kRounds; ++round) {
      const Bytes message = random_bytes(1 + rng()() % 100);
      // A null md marks the form that has no single digest function and is signed without a
      // DigestInfo.
      struct Form {
        int nid;
        const EVP_MD* md;
      } forms[] = {{NID_sha1, EVP_sha1()}, {NID_sha256, EVP_sha256()}, {NID_md5_sha1, nullptr}};
      for (const Form& form : forms) {
        Bytes digest;
        if (form.md != nullptr) {
          digest.resize(static_cast<std::size_t>(form.md->digest_size));
          ASSERT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), nullptr, form.md, nullptr), 1);
        } else {
          // Random bytes will do, as both sides sign the value as it is given.
          digest = random_bytes(RSA_MD5_SHA1_LENGTH);  // what SSL 3.0 and TLS 1.0 sign
        }
        // The library signs, nettle verifies.
        std::vector<unsigned char> sig(num);
        unsigned int siglen = 0;
        ASSERT_EQ(RSA_sign(form.nid, digest.data(), static_cast<unsigned int>(digest.size()), sig.data(),
                           &siglen, key.ours.get()),
                  1);
        mpz_t s;
        mpz_init(s);
        mpz_import(s, siglen, 1, 1, 1, 0, sig.data());
        // Stays 0 if no branch below matches, so a form added to the table without a nettle
        // counterpart fails.
        int peer_ok = 0;
        if (form.nid == NID_sha1) peer_ok = rsa_sha1_verify_digest(&key.pub, digest.data(), s);
        if (form.nid == NID_sha256) peer_ok = rsa_sha256_verify_digest(&key.pub, digest.data(), s);
        if (form.nid == NID_md5_sha1) peer_ok = rsa_pkcs1_verify(&key.pub, digest.size(), digest.data(), s);
        EXPECT_EQ(peer_ok, 1) << SEED_NOTE << " nid " << form.nid;
        // nettle signs, the library verifies; both are deterministic, so they agree.
        int made = 0;
        // Overwrites s, which held the library's signature until here; the checks on that one must
        // come first.
        if (form.nid == NID_sha1)
          made = rsa_sha1_sign_digest_tr(&key.pub, &key.priv, nullptr, nettle_random, digest.data(), s);
        if (form.nid == NID_sha256)
          made = rsa_sha256_sign_digest_tr(&key.pub, &key.priv, nullptr, nettle_random, digest.data(), s);
        if (form.nid == NID_md5_sha1)
          made =
              rsa_pkcs1_sign_tr(&key.pub, &key.priv, nullptr, nettle_random, digest.size(), digest.data(), s);
        ASSERT_EQ(made, 1);
        // Padded to the modulus length, so that a signature that begins with a zero byte still
        // compares equal.
        const Bytes theirs = mpz_bytes(s, num);
        mpz_clear(s);
        EXPECT_EQ(Bytes(sig.begin(), sig.end()), theirs) << SEED_NOTE << " nid " << form.nid;
        // The library is given nettle's bytes, not its own, so signing and verifying cannot merely
        // agree with each other.
        EXPECT_EQ(RSA_verify(form.nid, digest.data(), static_cast<unsigned int>(digest.size()), theirs.data(),
                             static_cast<unsigned int>(num), key.ours.get()),
                  1)
            << SEED_NOTE << " " << describe(drain_errors());
      }
    }
  }
}

TEST_F(RsaDifferential, RawPrivateOperation) {
  for (unsigned bits : kSizes) {
    PeerKey key(bits);
    const std::size_t num = key.pub.size;
    for (int round = 0; round < kRounds; ++round) {
      // A random value below n.
      mpz_t x, root;
      mpz_init(x);
      mpz_init(root);
      const Bytes raw = random_bytes(num);
      mpz_import(x, num, 1, 1, 1, 0, raw.data());
      // Random bytes of the modulus length may be as large as n or larger, and the raw operation
      // is defined only below it.
      mpz_mod(x, x, key.pub.n);
      // Without padding the input must be exactly num bytes, so the zeros that a small remainder
      // loses are put back.
      const Bytes input = mpz_bytes(x, num);
      // Computes x^d mod n with no padding, which is what RSA_private_encrypt does under
      // RSA_NO_PADDING.
      rsa_compute_root(&key.priv, root, x);
      const Bytes theirs = mpz_bytes(root, num);
      mpz_clear(x);
      mpz_clear(root);
      std::vector<unsigned char> ours(num);
      ASSERT_EQ(RSA_private_encrypt(static_cast<int>(num), input.data(), ours.data(), key.ours.get(),
                                    RSA_NO_PADDING),
                static_cast<int>(num))
          << SEED_NOTE;
      EXPECT_EQ(Bytes(ours.begin(), ours.end()), theirs) << SEED_NOTE;
    }
  }
}

// OAEP with SHA-1 against mbedTLS, on the fixture keys (made by pycryptodome).
TEST_F(RsaDifferential, OaepWithMbedtls) {
  for (const char* name : {"rsa1024", "rsa1536", "rsa2048", "rsa3072"}) {
    const KeyParts& parts = fixture_keys().at(name);
    RsaPtr ours = make_key(parts);
    const std::size_t num = static_cast<std::size_t>(RSA_size(ours.get()));
    mbedtls_rsa_context peer;
    // The SHA-1 chosen here serves for both the label hash and the mask generation, matching the
    // library's OAEP.
    mbedtls_rsa_init(&peer, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA1);
    // Hex is read in pairs of digits, so an exponent with an odd count gets a leading zero:
    // "10001" becomes "010001".
    const Bytes n = from_hex(parts.at("n")), p = from_hex(parts.at("p")), q = from_hex(parts.at("q")),
                d = from_hex(parts.at("d")),
                e = from_hex(parts.at("e").size() % 2 ? "0" + parts.at("e") : parts.at("e"));
    ASSERT_EQ(mbedtls_rsa_import_raw(&peer, n.data(), n.size(), p.data(), p.size(), q.data(), q.size(),
                                     d.data(), d.size(), e.data(), e.size()),
              0);
    // Derives the values that were not imported, the CRT ones among them, before the private
    // operation needs them.
    ASSERT_EQ(mbedtls_rsa_complete(&peer), 0);
    // Used only by SEED_NOTE; it is the modulus length in bytes times 8.
    const unsigned bits = static_cast<unsigned>(num * 8);
    for (int round = 0; round < kRounds; ++round) {
      // OAEP with SHA-1 takes 2 * 20 + 2 = 42 bytes, so a 1024-bit key carries 0 to 86 bytes.
      const Bytes message = random_bytes(rng()() % (num - 42 + 1));
      // mbedTLS encrypts, the library decrypts.
      std::vector<unsigned char> ct(num);
      // The null pointer and 0 after the mode are an empty label; a different label on either side
      // would make decryption fail.
      ASSERT_EQ(mbedtls_rsa_rsaes_oaep_encrypt(&peer, mbedtls_random, nullptr, MBEDTLS_RSA_PUBLIC, nullptr, 0,
                                               message.size(), message.data(), ct.data()),
                0);
      std::vector<unsigned char> out(num);
      const int got = RSA_private_decrypt(static_cast<int>(num), ct.data(), out.data(), ours.get(),
                                          RSA_PKCS1_OAEP_PADDING);
      ASSERT_EQ(got, static_cast<int>(message.size())) << SEED_NOTE << " " << describe(drain_errors());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + got), message) << SEED_NOTE;
      // The library encrypts, mbedTLS decrypts.
      ASSERT_EQ(RSA_public_encrypt(static_cast<int>(message.size()), message.data(), ct.data(), ours.get(),
                                   RSA_PKCS1_OAEP_PADDING),
                static_cast<int>(num));
      // Set by the call to the message length; the room in the buffer is passed separately as
      // out.size().
      std::size_t length = 0;
      ASSERT_EQ(mbedtls_rsa_rsaes_oaep_decrypt(&peer, mbedtls_random, nullptr, MBEDTLS_RSA_PRIVATE, nullptr,
                                               0, &length, ct.data(), out.data(), out.size()),
                0)
          << SEED_NOTE;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(length)), message) << SEED_NOTE;
    }
    // The context is made anew for each key, so it is released at the end of each pass.
    mbedtls_rsa_free(&peer);
  }
}

}  // namespace
