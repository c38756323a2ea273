// The writers: certtool's file written again octet for octet, keys encrypted under every
// legacy cipher and read back, the header helpers' bounds, and an info record written out
// and read in again.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/err/err.h"
#include "crypto/rsa/rsa.h"
#include "crypto/stack/stack.h"
#include "pem_support.h"
#include "support/errors.h"

namespace {

using namespace pem_testing;
using testing_support::drain_errors;
using testing_support::sole_error;

const unsigned char kPassword[] = "kestrav pass";

using PemWrite = CipherTest;

TEST_F(PemWrite, CerttoolsFileAgain) {
  const Bytes der = read_bytes("ca.der");
  const std::string pem = read_text("ca.pem");
  Channel channel = channel_over("");
  int n = PEM_write_bio(channel.get(), "CERTIFICATE", "", der.data(), static_cast<long>(der.size()));
  const std::string written = contents(channel.get());
  EXPECT_EQ(written, pem);
  const std::size_t frame =
      std::strlen("-----BEGIN CERTIFICATE-----\n") + std::strlen("-----END CERTIFICATE-----\n");
  EXPECT_EQ(static_cast<std::size_t>(n), pem.size() - frame);
  // An empty body writes only the frame, and counts nothing.
  Channel empty = channel_over("");
  EXPECT_EQ(PEM_write_bio(empty.get(), "X", nullptr, nullptr, 0), 0);
  EXPECT_EQ(contents(empty.get()), "-----BEGIN X-----\n-----END X-----\n");
}

TEST_F(PemWrite, EncryptedKeysReadBack) {
  const Bytes der = read_bytes("rsa.der");
  const unsigned char* cursor = der.data();
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
  ASSERT_NE(rsa, nullptr);
  for (const EVP_CIPHER* cipher : {static_cast<const EVP_CIPHER*>(nullptr), EVP_des_cbc(), EVP_des_ede3_cbc(),
                                   EVP_aes_128_cbc(), EVP_aes_256_cbc()}) {
    SCOPED_TRACE(cipher != nullptr ? cipher->nid : 0);
    Channel channel = channel_over("");
    ASSERT_EQ(PEM_write_bio_RSAPrivateKey(channel.get(), rsa, cipher, kPassword, 12, nullptr, nullptr), 1);
    const std::string text = contents(channel.get());
    EXPECT_EQ(text.find("Proc-Type: 4,ENCRYPTED\nDEK-Info: ") != std::string::npos, cipher != nullptr);
    // The password through the default routine's user data, as a reader would give it.
    Channel back = channel_over(text);
    char password[] = "kestrav pass";
    EVP_PKEY* key = PEM_read_bio_PrivateKey(back.get(), nullptr, nullptr, password);
    ASSERT_NE(key, nullptr) << testing::PrintToString(drain_errors());
    EXPECT_EQ(encoded(key->pkey.rsa, i2d_RSAPrivateKey), der);
    EVP_PKEY_free(key);
  }
  // A cipher without an 8-octet IV has no salt for the key derivation.
  Channel stream = channel_over("");
  EXPECT_EQ(PEM_write_bio_RSAPrivateKey(stream.get(), rsa, EVP_rc4(), kPassword, 12, nullptr, nullptr), 0);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, PEM_R_UNSUPPORTED_CIPHER));
  EXPECT_EQ(contents(stream.get()), "");
  // A routine that gives no password: "read key".
  Channel channel = channel_over("");
  auto refuse = [](char*, int, int, void*) { return 0; };
  EXPECT_EQ(PEM_write_bio_RSAPrivateKey(channel.get(), rsa, EVP_aes_128_cbc(), nullptr, 0, refuse, nullptr),
            0);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_PEM_ASN1_WRITE_BIO, PEM_R_READ_KEY));
  EXPECT_EQ(contents(channel.get()), "");
  RSA_free(rsa);
}

TEST_F(PemWrite, HeaderHelpers) {
  char header[PEM_BUFSIZE];
  header[0] = '\0';
  PEM_add_proc_type(header, PEM_TYPE_ENCRYPTED);
  PEM_add_proc_type(header, PEM_TYPE_MIC_ONLY);
  PEM_add_proc_type(header, PEM_TYPE_MIC_CLEAR);
  PEM_add_proc_type(header, 99);
  const unsigned char iv[] = {0x01, 0xAB, 0xFF, 0x00};
  PEM_add_dek_info(header, "DES-CBC", 4, iv);
  EXPECT_STREQ(
      header,
      "Proc-Type: 4,ENCRYPTED\nProc-Type: 4,MIC-ONLY\nProc-Type: 4,MIC-CLEAR\nProc-Type: 4,BAD-TYPE\n"
      "DEK-Info: DES-CBC,01ABFF00\n");
  // A DEK-Info line that does not fit is left out whole; a Proc-Type line is cut.
  std::string fill(PEM_BUFSIZE - 20, 'h');
  std::strcpy(header, fill.c_str());
  PEM_add_dek_info(header, "DES-CBC", 4, iv);
  EXPECT_EQ(std::string(header), fill);
  PEM_add_proc_type(header, PEM_TYPE_ENCRYPTED);
  EXPECT_EQ(std::strlen(header), static_cast<std::size_t>(PEM_BUFSIZE - 1));
}

TEST_F(PemWrite, InfoRecordsWriteAndReadAgain) {
  const std::string text =
      read_text("ca.pem") + read_text("rsa_des3.pem") + read_text("leaf.pem") + read_text("rsa_clear.pem");
  Channel in = channel_over(text);
  PTR_STACK* stack = PEM_X509_INFO_read_bio(in.get(), nullptr, nullptr, nullptr);
  ASSERT_NE(stack, nullptr) << testing::PrintToString(drain_errors());
  ASSERT_EQ(PTR_STACK_count(stack), 2);
  Channel out = channel_over("");
  for (int i = 0; i < PTR_STACK_count(stack); ++i) {
    auto* info = static_cast<X509_INFO*>(PTR_STACK_value(stack, i));
    ASSERT_EQ(PEM_X509_INFO_write_bio(out.get(), info, nullptr, nullptr, 0, nullptr, nullptr), 1);
  }
  const std::string again = contents(out.get());
  // The kept-encrypted key goes out as it came in; the clear key is written in the clear.
  EXPECT_EQ(again, read_text("rsa_des3.pem") + read_text("ca.pem") + read_text("rsa_clear.pem") +
                       read_text("leaf.pem"));
  PTR_STACK_pop_free(stack, [](void* info) { X509_INFO_free(static_cast<X509_INFO*>(info)); });
}

}  // namespace
