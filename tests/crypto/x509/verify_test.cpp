// Signatures of certificates: every fixture against its issuer's key, tampered ones, a
// certificate in a BER form signed over those octets, and signing with the root's key.
#include <gtest/gtest.h>

#include <kestrav/rand.h>

#include "crypto/evp/digest.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rsa/rsa.h"
#include "x509_support.h"

namespace {

using namespace x509_testing;

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

Key public_key(X509* x) { return Key(X509_get_pubkey(x)); }

Key root_private_key() {
  Bytes der = read_fixture("ca_key.der");
  const unsigned char* p = der.data();
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  Key key(EVP_PKEY_new());
  if (rsa == nullptr || !key || EVP_PKEY_assign_RSA(key.get(), rsa) == 0) return Key();
  return key;
}

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EVP_add_signature_digests(), 1); }
};

TEST_F(Signatures, EveryFixtureAgainstItsIssuer) {
  const struct {
    const char* subject;
    const char* issuer;
  } pairs[] = {
      {"ca.der", "ca.der"},         {"intermediate.der", "ca.der"},
      {"server.der", "ca.der"},     {"client.der", "intermediate.der"},
      {"smime.der", "ca.der"},      {"critical_unknown.der", "ca.der"},
      {"proxy.der", "server.der"},  {"v1_root.der", "v1_root.der"},
      {"ber_server.der", "ca.der"},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.subject);
    Cert subject = load_cert(pair.subject);
    Cert issuer = load_cert(pair.issuer);
    ASSERT_TRUE(subject && issuer);
    Key key = public_key(issuer.get());
    ASSERT_TRUE(key);
    EXPECT_EQ(X509_verify(subject.get(), key.get()), 1)
        << asn1_testing::describe(asn1_testing::drain_errors());
    // Another issuer's key does not do.
    Cert stranger = load_cert("intermediate.der");
    if (std::string(pair.issuer) != "intermediate.der") {
      Key wrong = public_key(stranger.get());
      EXPECT_EQ(X509_verify(subject.get(), wrong.get()), 0);
      ERR_clear_queue();
    }
  }
}

// The BER form was signed as it is: checked over the received octets it verifies, and
// its fingerprint is the digest of the file.
TEST_F(Signatures, BerFormKeepsItsOctets) {
  Bytes ber = read_fixture("ber_server.der");
  Cert x = decode_cert(ber);
  Cert ca = load_cert("ca.der");
  ASSERT_TRUE(x && ca);
  Key key = public_key(ca.get());
  EXPECT_EQ(X509_verify(x.get(), key.get()), 1);
  unsigned char md[20];
  unsigned char expected[20];
  ASSERT_EQ(X509_digest(x.get(), EVP_sha1(), md, nullptr), 1);
  ASSERT_EQ(EVP_Digest(ber.data(), ber.size(), expected, nullptr, EVP_sha1(), nullptr), 1);
  EXPECT_EQ(std::memcmp(md, expected, 20), 0);
}

TEST_F(Signatures, TamperedCertificatesFail) {
  Bytes der = read_fixture("server.der");
  Cert ca = load_cert("ca.der");
  Key key = public_key(ca.get());
  // One octet of the subject's common name, and the signature's last octet.
  auto at = std::search(der.begin(), der.end(), std::begin("www.example"), std::end("www.example") - 1);
  ASSERT_NE(at, der.end());
  for (std::size_t position : {static_cast<std::size_t>(at - der.begin()), der.size() - 1}) {
    SCOPED_TRACE(position);
    Bytes bad = der;
    bad[position] ^= 0x01;
    Cert x = decode_cert(bad);
    ASSERT_TRUE(x);
    ERR_clear_queue();
    EXPECT_EQ(X509_verify(x.get(), key.get()), 0);
    auto errors = asn1_testing::drain_errors();
    EXPECT_TRUE(asn1_testing::has_error(errors, ASN1_F_ASN1_ITEM_VERIFY, ERR_R_EVP_LIB));
  }
  // An algorithm without a digest.
  Cert x = load_cert("server.der");
  ASN1_OBJECT_free(x->sig_alg->algorithm);
  x->sig_alg->algorithm = const_cast<ASN1_OBJECT*>(OBJ_nid2obj(NID_commonName));
  ERR_clear_queue();
  EXPECT_EQ(X509_verify(x.get(), key.get()), -1);
  auto errors = asn1_testing::drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].function, ASN1_F_ASN1_ITEM_VERIFY);
  EXPECT_EQ(errors[0].reason, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
}

TEST_F(Signatures, SigningWithTheRootsKey) {
  // The private operation is blinded with numbers from the pool.
  const unsigned char seed[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  RAND_seed(seed, sizeof seed);
  Key private_key = root_private_key();
  ASSERT_TRUE(private_key);
  Cert ca = load_cert("ca.der");
  Cert server = load_cert("server.der");
  Key ca_key = public_key(ca.get());
  EXPECT_EQ(X509_check_private_key(ca.get(), private_key.get()), 1);
  ERR_clear_queue();
  EXPECT_EQ(X509_check_private_key(server.get(), private_key.get()), 0);
  auto errors = asn1_testing::drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, X509_R_KEY_VALUES_MISMATCH);

  for (const EVP_MD* digest : {EVP_sha1(), EVP_sha256(), EVP_sha512(), EVP_md5()}) {
    SCOPED_TRACE(OBJ_nid2sn(digest->nid));
    Cert x(X509_dup(server.get()));
    ASSERT_EQ(ASN1_INTEGER_set(x->cert_info->serialNumber, 77), 1);
    EXPECT_EQ(X509_sign(x.get(), private_key.get(), digest), 128)
        << asn1_testing::describe(asn1_testing::drain_errors());
    EXPECT_EQ(OBJ_obj2nid(x->sig_alg->algorithm), digest->sig_nid);
    EXPECT_EQ(ASN1_TYPE_get(x->sig_alg->parameter), ASN1_TAG_NULL);
    EXPECT_EQ(OBJ_obj2nid(x->cert_info->signature->algorithm), digest->sig_nid);
    // Written out and read back, the new certificate carries a good signature.
    Cert back = decode_cert(encode_cert(x.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(ASN1_INTEGER_get(back->cert_info->serialNumber), 77);
    EXPECT_EQ(X509_verify(back.get(), ca_key.get()), 1);
    EXPECT_EQ(X509_verify(x.get(), ca_key.get()), 1);
  }
}

TEST_F(Signatures, PublicKeyField) {
  Cert server = load_cert("server.der");
  X509_PUBKEY* field = server->cert_info->key;
  EVP_PKEY* first = X509_PUBKEY_get(field);
  EVP_PKEY* second = X509_PUBKEY_get(field);
  ASSERT_NE(first, nullptr);
  // The same container: the field's own reference and one for each caller.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->references, 3);
  EXPECT_EQ(first->type, EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_bits(first), 1024);
  EVP_PKEY_free(second);
  // A field made from the key encodes as the certificate's own.
  X509_PUBKEY* made = nullptr;
  ASSERT_EQ(X509_PUBKEY_set(&made, first), 1);
  EXPECT_EQ(asn1_testing::encode(reinterpret_cast<ASN1_VALUE*>(made), &X509_PUBKEY_ITEM),
            asn1_testing::encode(reinterpret_cast<ASN1_VALUE*>(field), &X509_PUBKEY_ITEM));
  X509_PUBKEY_free(made);
  EVP_PKEY_free(first);
  // A DSA key: the group from the algorithm's parameter, y from the key octets; made into
  // a field again it is the certificate's own.
  for (const char* name : {"dsa_ca.der", "dsa_leaf.der"}) {
    SCOPED_TRACE(name);
    Cert dsa = load_cert(name);
    Key key = public_key(dsa.get());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, EVP_PKEY_DSA);
    EXPECT_EQ(EVP_PKEY_bits(key.get()), 1024);
    EXPECT_EQ(EVP_PKEY_missing_parameters(key.get()), 0);
    X509_PUBKEY* again = nullptr;
    ASSERT_EQ(X509_PUBKEY_set(&again, key.get()), 1);
    EXPECT_EQ(asn1_testing::encode(reinterpret_cast<ASN1_VALUE*>(again), &X509_PUBKEY_ITEM),
              asn1_testing::encode(reinterpret_cast<ASN1_VALUE*>(dsa->cert_info->key), &X509_PUBKEY_ITEM));
    X509_PUBKEY_free(again);
  }
  // Decoded again into the same record, a certificate answers for its new contents: its
  // extension cache and its key are made anew.
  Cert reused = load_cert("server.der");
  Cert ca = load_cert("ca.der");
  EXPECT_EQ(X509_check_ca(reused.get()), 0);
  Key before = public_key(reused.get());
  Bytes ca_der = read_fixture("ca.der");
  const unsigned char* p = ca_der.data();
  X509* same = reused.get();
  ASSERT_EQ(d2i_X509(&same, &p, static_cast<long>(ca_der.size())), reused.get());
  EXPECT_EQ(X509_check_ca(reused.get()), 1);
  Key after = public_key(reused.get());
  Key ca_key = public_key(ca.get());
  EXPECT_EQ(EVP_PKEY_cmp(after.get(), ca_key.get()), 1);
  EXPECT_EQ(EVP_PKEY_cmp(before.get(), ca_key.get()), 0);
  // A key the field cannot read: nothing is kept, and a later call tries again.
  Cert broken(X509_dup(server.get()));
  broken->cert_info->key->public_key->data[0] ^= 0x20;
  ERR_clear_queue();
  EXPECT_EQ(X509_get_pubkey(broken.get()), nullptr);
  EXPECT_FALSE(asn1_testing::drain_errors().empty());
  EXPECT_EQ(broken->cert_info->key->pkey, nullptr);
}

}  // namespace
