// Hostile certificate encodings: each one a clean error (or, where the damage leaves a
// valid certificate, a certificate), never a crash, an overread or a leak.
#include <gtest/gtest.h>

#include <random>

#include "crypto/evp/digest.h"
#include "crypto/pkey/pkey.h"
#include "x509_support.h"

namespace {

using namespace x509_testing;

// Positions of the identifier octets of the certificate's elements, to the given depth.
void collect(const Bytes& der, std::size_t start, std::size_t end, int depth, std::vector<std::size_t>* out) {
  std::size_t i = start;
  while (i + 2 <= end) {
    out->push_back(i);
    const unsigned char tag = der[i];
    std::size_t length = der[i + 1];
    std::size_t header = 2;
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      length = 0;
      for (std::size_t k = 0; k < count; ++k) length = length << 8 | der[i + 2 + k];
      header += count;
    }
    if ((tag & 0x20) != 0 && depth > 0) collect(der, i + header, i + header + length, depth - 1, out);
    i += header + length;
  }
}

void expect_clean_failure(const Bytes& der, const std::string& what) {
  SCOPED_TRACE(what);
  ERR_clear_queue();
  Cert x = decode_cert(der);
  EXPECT_FALSE(x);
  EXPECT_FALSE(asn1_testing::drain_errors().empty());
}

TEST(HostileCertificates, EveryTruncation) {
  Bytes der = read_fixture("server.der");
  ASSERT_FALSE(der.empty());
  for (std::size_t n = 0; n < der.size(); ++n) {
    expect_clean_failure(Bytes(der.begin(), der.begin() + static_cast<long>(n)),
                         "first " + std::to_string(n));
  }
}

// Each field of the certificate and of its body given the tag of a NULL.
TEST(HostileCertificates, WrongTagInEachField) {
  Bytes der = read_fixture("server.der");
  std::vector<std::size_t> tags;
  collect(der, 0, der.size(), 2, &tags);
  ASSERT_GT(tags.size(), 12u);
  for (std::size_t at : tags) {
    // The algorithms' parameters are NULLs already (and may be anything).
    if (der[at] == 0x05) continue;
    Bytes bad = der;
    bad[at] = 0x05;
    expect_clean_failure(bad, "tag at " + std::to_string(at));
  }
}

TEST(HostileCertificates, TrailingDataAndLengths) {
  Bytes der = read_fixture("server.der");
  ASSERT_EQ(der[0], 0x30);
  ASSERT_EQ(der[1], 0x82);
  // One octet more inside the certificate's SEQUENCE.
  Bytes inside = der;
  inside.push_back(0x00);
  int n = (inside[2] << 8 | inside[3]) + 1;
  inside[2] = static_cast<unsigned char>(n >> 8);
  inside[3] = static_cast<unsigned char>(n);
  expect_clean_failure(inside, "an octet inside");
  // After the certificate: it decodes, and the cursor stops where the octets start.
  Bytes after = der;
  after.insert(after.end(), {0xDE, 0xAD});
  asn1_testing::ExactCopy copy(after);
  const unsigned char* p = copy.data();
  Cert x(d2i_X509(nullptr, &p, copy.size()));
  ASSERT_TRUE(x);
  EXPECT_EQ(p - copy.data(), static_cast<long>(der.size()));
  // Lengths far past the data, in each of the outer headers.
  for (std::size_t at : {std::size_t{0}, std::size_t{4}}) {
    Bytes huge = der;
    huge.erase(huge.begin() + static_cast<long>(at) + 1, huge.begin() + static_cast<long>(at) + 4);
    huge.insert(huge.begin() + static_cast<long>(at) + 1, {0x84, 0x7F, 0xFF, 0xFF, 0xFF});
    expect_clean_failure(huge, "huge length at " + std::to_string(at));
    Bytes too_many = der;
    too_many[at + 1] = 0x89;
    expect_clean_failure(too_many, "nine length octets at " + std::to_string(at));
  }
  expect_clean_failure(Bytes{0x30, 0x80, 0x00, 0x00}, "an empty indefinite certificate");
}

// Random damage to every fixture, from a fixed seed: whatever decodes must survive
// every question asked of a certificate.
TEST(HostileCertificates, RandomDamage) {
  ASSERT_EQ(EVP_add_signature_digests(), 1);
  const unsigned seed = 20261223;
  std::mt19937 random(seed);
  for (const char* name : {"ca.der", "server.der", "proxy.der", "dsa_leaf.der", "dsa_ca.der"}) {
    Bytes der = read_fixture(name);
    for (int round = 0; round < 400; ++round) {
      SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed) + " round " + std::to_string(round));
      Bytes bad = der;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int c = 0; c < changes; ++c) bad[random() % bad.size()] = static_cast<unsigned char>(random());
      ERR_clear_queue();
      Cert x = decode_cert(bad);
      if (!x) {
        EXPECT_FALSE(asn1_testing::drain_errors().empty());
        continue;
      }
      X509_check_ca(x.get());
      X509_check_issued(x.get(), x.get());
      for (int purpose = 1; purpose <= 8; ++purpose) X509_check_purpose(x.get(), purpose, purpose % 2);
      oneline(X509_get_issuer_name(x.get()));
      if (EVP_PKEY* key = X509_get_pubkey(x.get())) {
        const int answer = X509_verify(x.get(), key);
        EXPECT_TRUE(answer >= -1 && answer <= 1);
        EVP_PKEY_free(key);
      }
      EXPECT_EQ(encode_cert(x.get()), bad);
      ERR_clear_queue();
    }
  }
}

}  // namespace
