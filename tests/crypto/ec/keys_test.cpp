// EC keys in their DER forms, in the key container and in certificates: parameters by
// name and explicit for every curve, private keys, public-key fields, the Wycheproof
// ECDH cases over DER public keys, and self-signed ECDSA certificates made by GnuTLS's
// certtool that decode and verify.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/bio/bio.h"
#include "crypto/pem/pem.h"
#include "crypto/pkey/pkey.h"
#include "crypto/x509/x509.h"
#include "ec_support.h"
#include "support/json.h"

namespace {

using namespace ec_testing;
using testing_support::JsonValue;

// One deleter serves the three key and certificate types, as overload resolution picks the free
// function from the pointer type. unique_ptr calls it only for a pointer that is not null, so a
// failed decode held in one needs no cleanup.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509_PUBKEY* k) const { X509_PUBKEY_free(k); }
  void operator()(X509* c) const { X509_free(c); }
};

// Given a null output pointer, the encoder allocates the buffer itself, and it is released here
// after the copy. A failed encoding is reported without ending the test. The length is then
// clamped to 0, so the copy is empty instead of taking a negative range.
Bytes der_of_group(const EC_GROUP* g) {
  unsigned char* der = nullptr;
  const int n = i2d_ECPKParameters(g, &der);
  EXPECT_GT(n, 0);
  Bytes out(der, der + (n > 0 ? n : 0));
  CRYPTO_free(der);
  return out;
}

TEST(EcParameters, EveryCurveByNameAndExplicitly) {
  CtxPtr ctx(BN_CTX_new());
  for (size_t i = 0; i < EC_get_builtin_curve_count(); ++i) {
    const int nid = EC_get_builtin_curve_nid(i);
    SCOPED_TRACE(::testing::Message() << "nid " << nid);
    GroupPtr g = group(nid);
    // The flag set below changes g itself, so each pass encodes the same group in the other form.
    for (int named : {1, 0}) {
      EC_GROUP_set_asn1_flag(g.get(), named != 0 ? EC_FLAG_NAMED_CURVE : 0);
      const Bytes der = der_of_group(g.get());
      // The first octet is the DER tag: 0x06 is an OBJECT IDENTIFIER, the curve's name, and 0x30
      // is the SEQUENCE that holds explicit parameters.
      EXPECT_EQ(der[0], named != 0 ? 0x06 : 0x30);
      const unsigned char* p = der.data();
      GroupPtr back(d2i_ECPKParameters(nullptr, &p, static_cast<long>(der.size())));
      ASSERT_NE(back, nullptr);
      // The decoder moves p past what it has read, so reaching the end shows that no octets were
      // left over.
      EXPECT_EQ(p, der.data() + der.size());
      // Explicit parameters carry no curve name. It is put back so that this comparison sees the
      // same name on both groups.
      if (named == 0) EC_GROUP_set_curve_name(back.get(), nid);
      EXPECT_EQ(EC_GROUP_cmp(g.get(), back.get(), ctx.get()), 0);
      // The explicit form carries everything: compared without the names too.
      if (named == 0) {
        // Work on a duplicate, so that clearing the name leaves g as it was.
        GroupPtr plain(EC_GROUP_dup(g.get()));
        EC_GROUP_set_curve_name(plain.get(), 0);
        EC_GROUP_set_curve_name(back.get(), 0);
        EXPECT_EQ(EC_GROUP_cmp(plain.get(), back.get(), ctx.get()), 0);
        // The flag of the decoded group is not set in this test. Equal octets therefore show that
        // the decoder itself left the group set to encode explicitly, with no value lost.
        EXPECT_EQ(der_of_group(back.get()), der);
      }
    }
  }
  EXPECT_TRUE(drain_errors().empty());
}

TEST(EcParameters, HostileExplicitParametersFailCleanly) {
  GroupPtr g = group(kB283);
  EC_GROUP_set_asn1_flag(g.get(), 0);
  const Bytes good = der_of_group(g.get());
  // Every truncation, and every single-octet change, either decodes to a group that is
  // checked or fails with an error.
  for (size_t n = 0; n < good.size(); ++n) {
    // A successful decode moves the pointer, so each attempt starts from a fresh one. Lengths run
    // from 0 to one octet short of the whole.
    const unsigned char* p = good.data();
    EXPECT_EQ(d2i_ECPKParameters(nullptr, &p, static_cast<long>(n)), nullptr) << n;
    EXPECT_FALSE(drain_errors().empty());
  }
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    // The mask flips bits 0 and 6, so no octet keeps its value: the leading SEQUENCE tag 0x30
    // becomes 0x71, for example.
    bad[i] ^= 0x41;
    const unsigned char* p = bad.data();
    EC_GROUP* back = d2i_ECPKParameters(nullptr, &p, static_cast<long>(bad.size()));
    // Some changes still give a group that decodes, so success is allowed here. The rule is only
    // that a null result comes with a queued error.
    if (back == nullptr) {
      EXPECT_FALSE(drain_errors().empty()) << i;
    }
    EC_GROUP_free(back);
    // Errors must not carry over to the next octet, where they would satisfy the check for a
    // queued error.
    ERR_clear_queue();
  }
  // A base at infinity (the single octet 00) is refused.
  {
    GroupPtr named = group(kP256);
    BnPtr fp(BN_new()), a(BN_new()), b(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve_GFp(named.get(), fp.get(), a.get(), b.get(), nullptr), 1);
    // The group is rebuilt from the field prime and coefficients of P-256, without a generator.
    // Infinity can then be set as its base with the curve's own order and cofactor 1, which leaves
    // the base as the only wrong value.
    GroupPtr bare(EC_GROUP_new_curve_GFp(fp.get(), a.get(), b.get(), nullptr));
    ASSERT_NE(bare, nullptr);
    PointPtr infinity(EC_POINT_new(bare.get()));
    ASSERT_EQ(EC_POINT_set_to_infinity(bare.get(), infinity.get()), 1);
    ASSERT_EQ(EC_GROUP_set_generator(bare.get(), infinity.get(), &named->order, BN_value_one()), 1);
    const Bytes der = der_of_group(bare.get());
    const unsigned char* q = der.data();
    EXPECT_EQ(d2i_ECPKParameters(nullptr, &q, static_cast<long>(der.size())), nullptr);
    const auto queued = drain_errors();
    // The whole queue is searched, because the refusal need not be the first or last error in it.
    EXPECT_NE(std::find(queued.begin(), queued.end(),
                        err(ERR_LIB_EC, EC_F_EC_ASN1_PARAMETERS2GROUP, EC_R_POINT_AT_INFINITY)),
              queued.end());
  }
  // The implicitly-CA choice is refused.
  const Bytes null_choice = {0x05, 0x00};
  const unsigned char* p = null_choice.data();
  EXPECT_EQ(d2i_ECPKParameters(nullptr, &p, 2), nullptr);
  EXPECT_FALSE(drain_errors().empty());
  // A named curve the table does not have.
  const Bytes unknown = {0x06, 0x03, 0x2b, 0x81, 0x04};
  p = unknown.data();
  // The identifier is well formed, with a length that matches its three content octets, so it is
  // the lookup of the curve that has to fail.
  EXPECT_EQ(d2i_ECPKParameters(nullptr, &p, static_cast<long>(unknown.size())), nullptr);
  EXPECT_FALSE(drain_errors().empty());
}

TEST(EcKeys, PrivateKeysRoundTripAndCheck) {
  seed_pool();
  // Three curves over prime fields and two over binary fields, so both kinds of arithmetic are
  // covered.
  for (int nid : {kP256, kP384, kSecp256k1, kK283, kB163}) {
    SCOPED_TRACE(::testing::Message() << "nid " << nid);
    KeyPtr key(EC_KEY_new_by_curve_name(nid));
    ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
    ASSERT_EQ(EC_KEY_check_key(key.get()), 1);
    unsigned char* der = nullptr;
    const int n = i2d_ECPrivateKey(key.get(), &der);
    ASSERT_GT(n, 0);
    // The decoder advances p, while der keeps the start of the buffer for the release below.
    const unsigned char* p = der;
    KeyPtr back(d2i_ECPrivateKey(nullptr, &p, n));
    CRYPTO_free(der);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(BN_cmp(back->priv_key, key->priv_key), 0);
    EXPECT_EQ(EC_POINT_cmp(back->group, back->pub_key, key->pub_key, nullptr), 0);
    EXPECT_EQ(EC_KEY_check_key(back.get()), 1);
    // A private value that does not match the public point is caught by the check.
    ASSERT_EQ(BN_add_word(back->priv_key, 1), 1);
    // The private value is now d + 1 while the stored point is still d times the generator, so
    // multiplying again gives a different point.
    EXPECT_EQ(EC_KEY_check_key(back.get()), 0);
    EXPECT_EQ(last_error(), err(ERR_LIB_EC, EC_F_EC_KEY_CHECK_KEY, EC_R_INVALID_PRIVATE_KEY));
    // The point alone.
    unsigned char* octets = nullptr;
    const int m = i2o_ECPublicKey(key.get(), &octets);
    ASSERT_GT(m, 0);
    // The octets hold the point and nothing about its curve, so the receiving key must have its
    // group before decoding.
    KeyPtr pub(EC_KEY_new_by_curve_name(nid));
    // raw is a second, non-owning pointer to the key. The decoder fills that key and returns the
    // same pointer, and pub still frees it once.
    EC_KEY* raw = pub.get();
    p = octets;
    EXPECT_EQ(o2i_ECPublicKey(&raw, &p, m), raw);
    CRYPTO_free(octets);
    EXPECT_EQ(EC_POINT_cmp(pub->group, pub->pub_key, key->pub_key, nullptr), 0);
  }
  // This holds only if last_error has taken the expected check failure off the queue in each pass.
  EXPECT_TRUE(drain_errors().empty());
}

TEST(EcKeys, AStoredPublicPointAtInfinityIsRefused) {
  seed_pool();
  KeyPtr key(EC_KEY_new_by_curve_name(kP256));
  ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
  // Leaving out the parameters and the public key makes the encoding short, and leaves the end of
  // the SEQUENCE free for a public-key field made by hand.
  key->enc_flag = EC_PKEY_NO_PARAMETERS | EC_PKEY_NO_PUBKEY;
  unsigned char* der = nullptr;
  const int n = i2d_ECPrivateKey(key.get(), &der);
  ASSERT_GT(n, 0);
  Bytes bad(der, der + n);
  CRYPTO_free(der);
  // [1] BIT STRING holding the single octet 00, the point at infinity.
  ASSERT_LT(bad[1], 0x80 - 6);
  // The outer length has to cover the six octets appended next. The check above keeps the sum
  // below 0x80, where a length still fits in one octet. With a 32-octet private value the body is
  // 3 + 34 = 37 octets, so 0x25 becomes 0x2b.
  bad[1] = static_cast<unsigned char>(bad[1] + 6);
  // The tag [1] wraps four octets: a BIT STRING header, its length of two, a count of zero unused
  // bits, and the point.
  for (unsigned char octet : {0xa1, 0x04, 0x03, 0x02, 0x00, 0x00}) bad.push_back(octet);
  // Into a caller's key, which holds the curve and keeps its form.
  KeyPtr into(EC_KEY_new_by_curve_name(kP256));
  EC_KEY* raw = into.get();
  // Recorded before the call, because a decoder that took the form from the point's first octet
  // would store 0 in the caller's key even though it refuses the point.
  const point_conversion_form_t form = raw->conv_form;
  const unsigned char* p = bad.data();
  EXPECT_EQ(d2i_ECPrivateKey(&raw, &p, static_cast<long>(bad.size())), nullptr);
  EXPECT_EQ(raw->conv_form, form);
  const auto queued = drain_errors();
  EXPECT_NE(
      std::find(queued.begin(), queued.end(), err(ERR_LIB_EC, EC_F_D2I_ECPRIVATEKEY, EC_R_POINT_AT_INFINITY)),
      queued.end());
}

TEST(EcKeys, TheContainerSignsAndVerifiesWithSha1) {
  seed_pool();
  KeyPtr ec(EC_KEY_new_by_curve_name(kP256));
  ASSERT_EQ(EC_KEY_generate_key(ec.get()), 1);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new());
  // The container takes its own reference to the same EC_KEY. Both owners release it, and the flag
  // changed through ec further down is seen through key as well.
  ASSERT_EQ(EVP_PKEY_set1_EC_KEY(key.get(), ec.get()), 1);
  EXPECT_EQ(key->type, EVP_PKEY_EC);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 256);
  // The longest DER signature on a 256-bit curve: each INTEGER has up to 33 octets with a leading
  // zero, plus 2 of header, so 2 * 35 = 70, and the SEQUENCE header makes 72.
  EXPECT_EQ(EVP_PKEY_size(key.get()), 72);
  EXPECT_EQ(EVP_PKEY_missing_parameters(key.get()), 0);
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_ecdsa(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&ctx, "message", 7), 1);
  unsigned char sig[80];
  unsigned int siglen = 0;
  ASSERT_EQ(EVP_SignFinal(&ctx, sig, &siglen, key.get()), 1);
  EXPECT_LE(siglen, 72u);
  // Signing finishes a copy of the digest state, so the same context can go on to verify the same
  // message twice.
  EXPECT_EQ(EVP_VerifyFinal(&ctx, sig, siglen, key.get()), 1);
  // The last octet is the low end of s. Changing it keeps the DER structure valid, so the result
  // is 0 for a wrong signature and not an error from parsing.
  sig[siglen - 1] ^= 1;
  EXPECT_EQ(EVP_VerifyFinal(&ctx, sig, siglen, key.get()), 0);
  EVP_MD_CTX_cleanup(&ctx);
  // The public-key field of a certificate, both ways, named and explicit.
  for (int named : {1, 0}) {
    EC_GROUP_set_asn1_flag(ec->group, named != 0 ? EC_FLAG_NAMED_CURVE : 0);
    X509_PUBKEY* field = nullptr;
    ASSERT_EQ(X509_PUBKEY_set(&field, key.get()), 1);
    std::unique_ptr<X509_PUBKEY, PkeyFree> owner(field);
    std::unique_ptr<EVP_PKEY, PkeyFree> back(X509_PUBKEY_get(field));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EVP_PKEY_cmp(back.get(), key.get()), 1);
  }
  // Asking an EC container for an RSA key gives null. The errors this leaves are drained so that
  // later tests start with an empty queue.
  EXPECT_EQ(EVP_PKEY_get1_RSA(key.get()), nullptr);
  drain_errors();
}

TEST(EcCertificates, SelfSignedEcdsaSha1CertificatesVerify) {
  // Verification has to find the digest from the certificate's signature algorithm, so the
  // signature digests are registered first.
  ASSERT_EQ(EVP_add_signature_digests(), 1);
  for (const char* name : {"ec/ecdsa_p256_sha1_cert.der", "ec/ecdsa_p384_sha1_cert.der"}) {
    SCOPED_TRACE(name);
    const std::string der = testing_support::read_data_file(name);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, PkeyFree> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_NE(cert, nullptr);
    std::unique_ptr<EVP_PKEY, PkeyFree> key(X509_get_pubkey(cert.get()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->type, EVP_PKEY_EC);
    EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
    // A changed signature fails.
    std::string bad = der;
    // The signature is the last field of a certificate, so this octet lies inside it. No length
    // changes, so the certificate still decodes and only the verification can fail.
    bad[bad.size() - 3] ^= 0x10;
    p = reinterpret_cast<const unsigned char*>(bad.data());
    std::unique_ptr<X509, PkeyFree> forged(d2i_X509(nullptr, &p, static_cast<long>(bad.size())));
    ASSERT_NE(forged, nullptr);
    // Both 0, a wrong signature, and a negative result, an error, count as refusal.
    EXPECT_NE(X509_verify(forged.get(), key.get()), 1);
    drain_errors();
  }
}

TEST(EcCertificates, ThePemPrivateKeyMatchesItsCertificate) {
  BIO* file = BIO_new_file(testing_support::test_data_path("ec/ec_p256_key.pem").c_str(), "r");
  ASSERT_NE(file, nullptr);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(file, nullptr, nullptr, nullptr));
  BIO_free(file);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, EVP_PKEY_EC);
  EXPECT_EQ(EC_KEY_check_key(key->pkey.ec), 1);
  const std::string der = testing_support::read_data_file("ec/ecdsa_p256_sha1_cert.der");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, PkeyFree> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  // Another EC key does not match.
  seed_pool();
  // The other key is on the same curve, so the mismatch comes from the public point and not from
  // the parameters.
  KeyPtr other(EC_KEY_new_by_curve_name(kP256));
  ASSERT_EQ(EC_KEY_generate_key(other.get()), 1);
  std::unique_ptr<EVP_PKEY, PkeyFree> wrong(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_set1_EC_KEY(wrong.get(), other.get()), 1);
  EXPECT_EQ(X509_check_private_key(cert.get(), wrong.get()), 0);
  drain_errors();
}

TEST(EcWycheproof, EcdhOverDerPublicKeys) {
  int valid = 0, invalid = 0, acceptable = 0, ber = 0, curves = 0;
  for (const char* name : {"ecdh_secp256k1_test.json", "ecdh_sect283k1_test.json", "ecdh_sect283r1_test.json",
                           "ecdh_sect409k1_test.json", "ecdh_sect409r1_test.json", "ecdh_sect571k1_test.json",
                           "ecdh_sect571r1_test.json"}) {
    const JsonValue file = testing_support::read_json_file(std::string("ec/") + name);
    for (const JsonValue& grp : file["testGroups"].items()) {
      const int nid = nid_of(grp["curve"].text());
      // nid_of gives 0 for a name it does not know, and the test stops there instead of going on
      // without a curve.
      ASSERT_NE(nid, 0);
      for (const JsonValue& test : grp["tests"].items()) {
        SCOPED_TRACE(::testing::Message()
                     << name << " tcId " << test["tcId"].integer() << ": " << test["comment"].text());
        // The check for a queued error at the end of a refused case must see only the errors of
        // that case.
        ERR_clear_queue();
        const Bytes spki = bytes_of(test["public"].text());
        const unsigned char* p = spki.data();
        std::unique_ptr<X509_PUBKEY, PkeyFree> field(
            d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
        // Stays at -1 unless the agreement is really computed, so a refusal at any earlier step
        // reads as a failure below.
        int n = -1;
        // A key on another curve than ours (explicit parameters that differ) is the
        // caller's to refuse, as a handshake refuses a curve it did not offer.
        bool other_curve = false;
        // Large enough for the widest curves used here: a 571-bit field element takes (571 + 7) /
        // 8 = 72 octets.
        Bytes shared(80);
        // The codec reads BER lengths; the test takes a key only in its one DER form, as a
        // reader of keys from outside should.
        bool not_der = false;
        if (field != nullptr) {
          unsigned char* again = nullptr;
          const int length = i2d_X509_PUBKEY(field.get(), &again);
          // Encoding the decoded key again gives its DER form, and any difference from the input
          // means it was not DER. The lengths are compared first, so the octet comparison runs
          // only over buffers of equal size.
          not_der = length != static_cast<int>(spki.size()) || !std::equal(spki.begin(), spki.end(), again);
          CRYPTO_free(again);
        }
        if (field != nullptr && p == spki.data() + spki.size() && !not_der) {
          std::unique_ptr<EVP_PKEY, PkeyFree> peer(X509_PUBKEY_get(field.get()));
          // Our side needs only the private value and the group for the agreement, so no public
          // point is given.
          KeyPtr mine = key_of(nid, test["private"].text(), {});
          if (peer != nullptr && peer->type == EVP_PKEY_EC) {
            // The groups are compared before the agreement, as our private value may only be
            // multiplied with a point on its own curve.
            other_curve = EC_GROUP_cmp(peer->pkey.ec->group, mine->group, nullptr) != 0;
            if (!other_curve) {
              n = ECDH_compute_key(shared.data(), shared.size(), peer->pkey.ec->pub_key, mine.get(), nullptr);
            }
          }
        }
        if (n > 0) shared.resize(static_cast<size_t>(n));
        const std::string& expected = test["result"].text();
        bool compressed = false;
        for (const JsonValue& flag : test["flags"].items())
          compressed = compressed || flag.text() == "CompressedPoint";
        if (expected == "valid") {
          ++valid;
          ASSERT_GT(n, 0);
          EXPECT_EQ(testing_support::to_hex(shared), test["shared"].text());
        } else if (expected == "acceptable" && compressed) {
          // Acceptable: a compressed point, which this library decodes and uses.
          ++acceptable;
          ASSERT_GT(n, 0);
          EXPECT_EQ(testing_support::to_hex(shared), test["shared"].text());
        } else {
          // Invalid, and the acceptable points of small order: refused with an error.
          if (expected == "acceptable") {
            ++acceptable;
          } else {
            ++invalid;
          }
          EXPECT_LE(n, 0);
          ber += not_der ? 1 : 0;
          curves += other_curve ? 1 : 0;
          // A key refused by this test's own DER or curve check may leave no library error, so one
          // is required only when the library did the refusing. The two counts never overlap,
          // because the curves are compared only once the DER check has passed.
          if (!other_curve && !not_der) {
            EXPECT_FALSE(drain_errors().empty());
          }
        }
      }
    }
  }
  std::printf(
      "ECDH DER keys: %d valid, %d invalid, %d acceptable; refused by the caller: %d not in DER, %d on "
      "another curve\n",
      valid, invalid, acceptable, ber, curves);
  // Without this, files with no valid cases would let the test pass without one successful
  // agreement.
  EXPECT_GT(valid, 0);
}

}  // namespace
