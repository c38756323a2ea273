// Certificate sets and the server chain check: a connection's own set is a copy of its
// context's, the chain is verified against the context's store with the "ssl_server"
// settings (SHA-2 signatures included), and the result lands in the connection.
#include <gtest/gtest.h>

#include <string>

#include "crypto/bn/bn.h"
#include "crypto/dh/dh.h"
#include "crypto/pkey/pkey.h"
#include "crypto/rsa/rsa.h"
#include "crypto/x509/settings.h"
#include "crypto/x509/store.h"
#include "crypto/x509/x509.h"
#include "ssl/ssl_local.h"
#include "support/errors.h"
#include "support/vector_file.h"

namespace {

using testing_support::drain_errors;

class Library : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SSL_library_init(), 1); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

X509* load(const std::string& name) {
  const std::string der = testing_support::read_data_file("verify/" + name + ".der");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The fixtures' reference time, inside every certificate's validity.
constexpr ASN1_TIME_VALUE kReference = 1893456000;

struct ChainCase {
  const char* name;
  const char* chain;  // leaf first
  const char* anchors;
  int accepted;
  long result;
};

const ChainCase kChains[] = {
    {"good, SHA-256 signatures", "leaf,inter", "root", 1, 0},
    {"intermediate in the store", "leaf", "root,inter", 1, 0},
    {"SHA-1 leaf", "leaf_sha1,inter", "root", 1, 0},
    {"DSA intermediate", "dsa_leaf,dsa_inter", "root", 1, 0},
    // A client certificate is no server's: the "ssl_server" purpose refuses it.
    {"client certificate", "client,inter", "root", 0, 26},
    {"untrusted root", "stranger_leaf,stranger_inter,stranger", "root", 0, 19},
    {"missing intermediate", "leaf", "root", 0, 20},
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

TEST(ServerChain, VerifiedWithTheServerSettings) {
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.name);
    SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
    ASSERT_NE(ctx, nullptr);
    for (const std::string& name : split(c.anchors)) {
      X509* anchor = load(name);
      ASSERT_NE(anchor, nullptr);
      ASSERT_EQ(X509_STORE_add_cert(ctx->cert_store, anchor), 1);
      X509_free(anchor);
    }
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    X509_VERIFY_SETTINGS_set_time(s->verify_param, kReference);
    Stack<X509>* chain = Stack<X509>::make();
    for (const std::string& name : split(c.chain)) {
      X509* certificate = load(name);
      ASSERT_NE(certificate, nullptr);
      ASSERT_NE(chain->push(certificate), 0);
    }
    s->verify_result = 77;
    EXPECT_EQ(ssl_verify_cert_chain(s, chain), c.accepted);
    EXPECT_EQ(s->verify_result, c.result);
    EXPECT_EQ(SSL_get_verify_result(s), c.result);
    drain_errors();
    Stack<X509>::pop_free(chain, X509_free);
    SSL_free(s);
    SSL_CTX_free(ctx);
  }
}

TEST(ServerChain, AnEmptyChainIsRefusedWithoutAVerdict) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  s->verify_result = 55;
  EXPECT_EQ(ssl_verify_cert_chain(s, nullptr), 0);
  Stack<X509>* chain = Stack<X509>::make();
  EXPECT_EQ(ssl_verify_cert_chain(s, chain), 0);
  EXPECT_EQ(s->verify_result, 55);
  Stack<X509>::free(chain);
  SSL_free(s);
  SSL_CTX_free(ctx);
}

// The certificate the session keeps is handed out with a reference per call.
TEST(ServerChain, PeerCertificateReferences) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ssl_new_client_session(s), 1);
  EXPECT_EQ(SSL_get_peer_certificate(s), nullptr);
  X509* leaf = load("leaf");
  ASSERT_NE(leaf, nullptr);
  s->session->peer = leaf;  // the session's reference
  X509* first = SSL_get_peer_certificate(s);
  X509* second = SSL_get_peer_certificate(s);
  EXPECT_EQ(first, leaf);
  EXPECT_EQ(second, leaf);
  EXPECT_EQ(leaf->references, 3);
  X509_free(first);
  X509_free(second);
  EXPECT_EQ(leaf->references, 1);
  SSL_free(s);  // the session goes, and the certificate with it
  SSL_CTX_free(ctx);
}

TEST(CertificateSet, KeySlots) {
  X509* rsa = load("leaf");
  X509* dsa = load("dsa_leaf");
  ASSERT_NE(rsa, nullptr);
  ASSERT_NE(dsa, nullptr);
  EXPECT_EQ(ssl_cert_type(rsa, nullptr), SSL_PKEY_RSA_ENC);
  EXPECT_EQ(ssl_cert_type(dsa, nullptr), SSL_PKEY_DSA_SIGN);
  EXPECT_EQ(ssl_cert_type(nullptr, nullptr), -1);
  // The session's record of a DSA server: its certificate in the DSA slot.
  SSL_SESS_CERT* record = ssl_sess_cert_new();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->peer_slot, &record->peer_slots[SSL_PKEY_RSA_ENC]);
  record->peer_slot_index = ssl_cert_type(dsa, nullptr);
  record->peer_slot = &record->peer_slots[record->peer_slot_index];
  record->peer_slot->x509 = dsa;
  record->chain = Stack<X509>::make();
  ASSERT_NE(record->chain->push(rsa), 0);
  EXPECT_EQ(record->peer_slot_index, 2);
  ssl_sess_cert_release(record);  // releases both certificates
}

// A temporary DH key set on the context after a connection was made stays on the context.
TEST(CertificateSet, ConnectionsHoldACopy) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, SSL_OP_SINGLE_DH_USE, nullptr), SSL_OP_SINGLE_DH_USE);
  SSL* before = SSL_new(ctx);
  ASSERT_NE(before, nullptr);
  EXPECT_NE(before->cert, ctx->cert);
  DH* dh = DH_new();
  ASSERT_NE(dh, nullptr);
  dh->p = BN_new();
  dh->g = BN_new();
  ASSERT_TRUE(BN_set_word(dh->p, 23) && BN_set_word(dh->g, 5));
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TMP_DH, 0, dh), 1);
  EXPECT_NE(ctx->cert->tmp_dh, nullptr);
  EXPECT_NE(ctx->cert->tmp_dh, dh);  // a copy
  EXPECT_EQ(before->cert->tmp_dh, nullptr);
  SSL* after = SSL_new(ctx);
  ASSERT_NE(after, nullptr);
  ASSERT_NE(after->cert->tmp_dh, nullptr);
  EXPECT_NE(after->cert->tmp_dh, ctx->cert->tmp_dh);
  EXPECT_EQ(BN_cmp(after->cert->tmp_dh->p, dh->p), 0);
  // On a connection the command changes only its own set.
  EXPECT_EQ(SSL_ctrl(before, SSL_CTRL_SET_TMP_DH, 0, dh), 1);
  EXPECT_NE(before->cert->tmp_dh, nullptr);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TMP_DH, 0, nullptr), 0);
  EXPECT_EQ(drain_errors().size(), 1u);
  DH_free(dh);
  SSL_free(before);
  SSL_free(after);
  SSL_CTX_free(ctx);
}

X509* load_x509_fixture(const std::string& name) {
  const std::string der = testing_support::read_data_file("x509/" + name + ".der");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// Installing a certificate whose key is not the one in its slot keeps the certificate and
// drops the key; installing a key that does not fit the certificate there drops the
// certificate and fails.
TEST(CertificateSet, InstallingCertificatesAndKeys) {
  const std::string der = testing_support::read_data_file("x509/ca_key.der");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(rsa, nullptr);
  EVP_PKEY* key = EVP_PKEY_new();
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(EVP_PKEY_assign_RSA(key, rsa), 1);
  X509* own = load_x509_fixture("ca");
  X509* other = load_x509_fixture("server");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);

  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  SSL_CERT_SLOT& slot = s->cert->slots[SSL_PKEY_RSA_ENC];
  EXPECT_EQ(ssl_use_private_key(s, key), 1);
  EXPECT_EQ(ssl_use_certificate(s, own), 1);
  EXPECT_EQ(slot.x509, own);
  EXPECT_EQ(slot.privatekey, key);
  EXPECT_EQ(s->cert->current_slot, &slot);
  EXPECT_EQ(ssl_use_certificate(s, other), 1);
  EXPECT_EQ(slot.x509, other);
  EXPECT_EQ(slot.privatekey, nullptr);
  EXPECT_EQ(drain_errors().size(), 0u);
  EXPECT_EQ(ssl_use_private_key(s, key), 0);
  EXPECT_EQ(slot.x509, nullptr);
  EXPECT_EQ(slot.privatekey, nullptr);
  EXPECT_FALSE(drain_errors().empty());
  EXPECT_EQ(ssl_use_certificate(s, nullptr), 0);
  EXPECT_EQ(drain_errors().size(), 1u);
  // The context's own set is untouched by all of it.
  EXPECT_EQ(ctx->cert->slots[SSL_PKEY_RSA_ENC].x509, nullptr);
  SSL_free(s);
  SSL_CTX_free(ctx);
  X509_free(own);
  X509_free(other);
  EVP_PKEY_free(key);
}

}  // namespace
