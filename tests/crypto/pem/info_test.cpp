// The mixed-file reader and the typed certificate readers over certtool's files.
#include <gtest/gtest.h>

#include "crypto/asn1/item.h"
#include "crypto/err/err.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/crl.h"
#include "pem_support.h"
#include "support/errors.h"

namespace {

using namespace pem_testing;
using testing_support::drain_errors;
using testing_support::sole_error;

Bytes der_of(X509* certificate) { return encoded(certificate, i2d_X509); }

void free_infos(PTR_STACK* stack) {
  PTR_STACK_pop_free(stack, [](void* info) { X509_INFO_free(static_cast<X509_INFO*>(info)); });
}

// The newest error names function and reason; the queue is emptied.
void expect_last_error(int function, int reason) {
  auto errors = drain_errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().function, function);
  EXPECT_EQ(errors.back().reason, reason);
}

X509_INFO* info_at(PTR_STACK* stack, int i) { return static_cast<X509_INFO*>(PTR_STACK_value(stack, i)); }

TEST(PemInfo, CertificateListCertificateGivesTwoRecords) {
  Channel channel = channel_over(read_text("mixed.pem"));
  PTR_STACK* stack = PEM_X509_INFO_read_bio(channel.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(stack, nullptr) << testing::PrintToString(drain_errors());
  EXPECT_EQ(ERR_peek_oldest_error(), 0u);
  ASSERT_EQ(PTR_STACK_count(stack), 2);
  X509_INFO* first = info_at(stack, 0);
  X509_INFO* second = info_at(stack, 1);
  ASSERT_NE(first->certificate, nullptr);
  EXPECT_EQ(der_of(first->certificate), read_bytes("ca.der"));
  ASSERT_NE(first->crl, nullptr);
  unsigned char* crl_der = nullptr;
  const int crl_length = i2d_X509_CRL(first->crl, &crl_der);
  ASSERT_GT(crl_length, 0);
  EXPECT_EQ(Bytes(crl_der, crl_der + crl_length), read_bytes("crl.der"));
  CRYPTO_free(crl_der);
  EXPECT_EQ(first->key, nullptr);
  ASSERT_NE(second->certificate, nullptr);
  EXPECT_EQ(der_of(second->certificate), read_bytes("leaf.der"));
  EXPECT_EQ(second->crl, nullptr);
  free_infos(stack);
}

TEST(PemInfo, KeysJoinTheirRecordAndEncryptedOnesStayEncrypted) {
  const std::string text = read_text("ca.pem") + read_text("rsa_clear.pem") + read_text("rsa_des3.pem") +
                           wrap("SOMETHING ELSE", "TWFu\n");
  // The cipher has to be known even to keep the key encrypted.
  std::string unknown_text = text;
  unknown_text.replace(unknown_text.find("DES-EDE3-CBC"), 12, "RC9-CBC");
  Channel unknown = channel_over(unknown_text);
  EXPECT_EQ(PEM_X509_INFO_read_bio(unknown.get(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(sole_error(),
            ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_UNSUPPORTED_ENCRYPTION));
  ASSERT_EQ(EVP_register_cipher(EVP_des_ede3_cbc()), 1);  // registering again is harmless
  Channel channel = channel_over(text);
  PTR_STACK* stack = PEM_X509_INFO_read_bio(channel.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(stack, nullptr) << testing::PrintToString(drain_errors());
  ASSERT_EQ(PTR_STACK_count(stack), 2);
  X509_INFO* first = info_at(stack, 0);
  X509_INFO* second = info_at(stack, 1);
  ASSERT_NE(first->key, nullptr);
  ASSERT_NE(first->key->dec_pkey, nullptr);
  EXPECT_EQ(first->key->dec_pkey->type, EVP_PKEY_RSA);
  EXPECT_EQ(second->certificate, nullptr);
  ASSERT_NE(second->key, nullptr);
  EXPECT_EQ(second->key->dec_pkey, nullptr);
  EXPECT_EQ(second->enc_cipher.cipher, EVP_des_ede3_cbc());
  EXPECT_GT(second->enc_length, 600);
  EXPECT_EQ(ERR_peek_oldest_error(), 0u);
  free_infos(stack);
}

TEST(PemInfo, AFailingBlockLeavesTheCallersRecords) {
  PTR_STACK* stack = PTR_STACK_new_null();
  ASSERT_NE(stack, nullptr);
  {
    Channel channel = channel_over(read_text("ca.pem"));
    ASSERT_EQ(PEM_X509_INFO_read_bio(channel.get(), stack, nullptr, nullptr), stack);
  }
  ASSERT_EQ(PTR_STACK_count(stack), 1);
  // A good certificate, then a block whose END line is wrong: nothing of this call stays.
  Channel channel =
      channel_over(read_text("ca.pem") + "-----BEGIN CERTIFICATE-----\nTWFu\n-----END X-----\n");
  EXPECT_EQ(PEM_X509_INFO_read_bio(channel.get(), stack, nullptr, nullptr), nullptr);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_BAD_END_LINE));
  ASSERT_EQ(PTR_STACK_count(stack), 1);
  EXPECT_EQ(der_of(info_at(stack, 0)->certificate), read_bytes("ca.der"));
  // A certificate block that does not decode fails the read too.
  Channel bad = channel_over(wrap("CERTIFICATE", "TWFu\n"));
  EXPECT_EQ(PEM_X509_INFO_read_bio(bad.get(), stack, nullptr, nullptr), nullptr);
  expect_last_error(PEM_F_PEM_X509_INFO_READ_BIO, ERR_R_ASN1_LIB);
  EXPECT_EQ(PTR_STACK_count(stack), 1);
  free_infos(stack);
}

// The end of the input is told by the reader's status: an error left on the queue by
// earlier work neither ends nor fails the read, and stays where it was.
TEST(PemInfo, EndOfInputIsAStatusNotTheErrorQueue) {
  KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_NO_START_LINE);
  Channel channel = channel_over(read_text("mixed.pem"));
  PTR_STACK* stack = PEM_X509_INFO_read_bio(channel.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(PTR_STACK_count(stack), 2);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_NO_START_LINE));
  free_infos(stack);
  // An empty file is an empty list, not a failure.
  Channel empty = channel_over("");
  stack = PEM_X509_INFO_read_bio(empty.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(PTR_STACK_count(stack), 0);
  EXPECT_EQ(ERR_peek_oldest_error(), 0u);
  free_infos(stack);
}

TEST(PemTyped, CertificateReaders) {
  const std::string ca = read_text("ca.pem");
  std::string trusted = ca;
  for (std::string from : {"BEGIN CERTIFICATE", "END CERTIFICATE"}) {
    std::string to = from.substr(0, from.find(' ')) + " TRUSTED CERTIFICATE";
    trusted.replace(trusted.find(from), from.size(), to);
  }
  {
    // The trusted-certificate reader takes a plain certificate.
    Channel channel = channel_over(ca);
    X509* x = PEM_read_bio_X509_AUX(channel.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(der_of(x), read_bytes("ca.der"));
    X509_free(x);
  }
  {
    // The plain reader skips a trusted one and finds the next.
    Channel channel = channel_over(trusted + read_text("mixed.pem"));
    X509* x = PEM_read_bio_X509(channel.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(der_of(x), read_bytes("ca.der"));
    X509_free(x);
    // Then the next certificate, past the revocation list.
    x = PEM_read_bio_X509(channel.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(der_of(x), read_bytes("leaf.der"));
    X509_free(x);
    // And at the end "no start line", naming what was wanted.
    EXPECT_EQ(PEM_read_bio_X509(channel.get(), nullptr, nullptr, nullptr), nullptr);
    auto errors = drain_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].reason, PEM_R_NO_START_LINE);
    EXPECT_EQ(errors[0].text, "Expecting: CERTIFICATE");
  }
  {
    Channel channel = channel_over(wrap("CERTIFICATE", "TWFu\n"));
    EXPECT_EQ(PEM_read_bio_X509(channel.get(), nullptr, nullptr, nullptr), nullptr);
    expect_last_error(PEM_F_PEM_ASN1_READ_BIO, ERR_R_ASN1_LIB);
  }
}

}  // namespace

namespace {

using namespace pem_testing;

// The loader's loop: certificates until the reader says the input has ended, which it
// says by its status with nothing queued; a bad block is a failure, not an end.
TEST(PemTyped, ValuesUntilTheEndOfInput) {
  auto decode = [](void** slot, const unsigned char** cursor, long length) -> void* {
    return d2i_X509_AUX(reinterpret_cast<X509**>(slot), cursor, length);
  };
  Channel channel = channel_over(read_text("mixed.pem"));
  int certificates = 0;
  for (;;) {
    void* value = nullptr;
    PemReadStatus status =
        pem_read_value(decode, PEM_STRING_X509_TRUSTED, channel.get(), nullptr, nullptr, nullptr, &value);
    if (status != PemReadStatus::kBlock) {
      EXPECT_EQ(status, PemReadStatus::kEndOfInput);
      EXPECT_EQ(value, nullptr);
      break;
    }
    ++certificates;
    X509_free(static_cast<X509*>(value));
  }
  EXPECT_EQ(certificates, 2);
  EXPECT_EQ(ERR_peek_oldest_error(), 0u);
  Channel bad = channel_over(read_text("ca.pem") + "-----BEGIN CERTIFICATE-----\nTWFu\n");
  void* value = nullptr;
  ASSERT_EQ(pem_read_value(decode, PEM_STRING_X509, bad.get(), nullptr, nullptr, nullptr, &value),
            PemReadStatus::kBlock);
  X509_free(static_cast<X509*>(value));
  EXPECT_EQ(pem_read_value(decode, PEM_STRING_X509, bad.get(), nullptr, nullptr, nullptr, &value),
            PemReadStatus::kFailed);
  EXPECT_EQ(testing_support::sole_error(),
            ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_BAD_END_LINE));
}

}  // namespace
