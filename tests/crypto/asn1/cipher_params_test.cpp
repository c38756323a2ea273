// Cipher parameters through the codec, as a host of the library writes and reads them: no
// set-up beyond the library's own, DER in and out. The program is a process of its own, so
// nothing has touched the codec before its first test.
#include <gtest/gtest.h>

#include <string>

#include "crypto/asn1/item.h"
#include "crypto/asn1/support.h"
#include "crypto/crypto.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_support.h"
#include "support/failing_alloc.h"

namespace {

using asn1_testing::drain_errors;
using asn1_testing::from_hex;
using asn1_testing::has_error;
using asn1_testing::to_hex;

const bool g_hooks_installed = testing_support::install_failing_allocator();

const Bytes kKey16 = from_hex("2B7E151628AED2A6ABF7158809CF4F3C");
const Bytes kIv16 = from_hex("000102030405060708090A0B0C0D0E0F");
const Bytes kIv8 = from_hex("3333333333333333");

// An ANY value that frees itself.
class Parameter {
 public:
  Parameter() : value_(ASN1_TYPE_new()) {}
  explicit Parameter(const std::string& der_hex) : value_(nullptr) {
    const Bytes der = from_hex(der_hex);
    const unsigned char* p = der.data();
    value_ = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
  }
  ~Parameter() { ASN1_TYPE_free(value_); }
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;
  ASN1_TYPE* get() const { return value_; }
  std::string der() const {
    unsigned char* out = nullptr;
    const int n = i2d_ASN1_TYPE(value_, &out);
    std::string hex = n > 0 ? to_hex(out, static_cast<std::size_t>(n)) : "";
    CRYPTO_free(out);
    return hex;
  }

 private:
  ASN1_TYPE* value_;
};

Bytes bytes_of(const unsigned char* p, std::size_t n) { return Bytes(p, p + n); }

// The first test of the program: decoding a parameter is the codec's first use.
TEST(CipherParameters, AesCbcIvDecodedFirst) {
  ASSERT_TRUE(g_hooks_installed);
  Parameter decoded("0410" + to_hex(kIv16));
  ASSERT_NE(decoded.get(), nullptr);
  CipherContext d;
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), EVP_aes_128_cbc(), nullptr, kKey16.data(), nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_asn1_to_param(d.get(), decoded.get()), 16);
  EXPECT_EQ(bytes_of(d.get()->orig_iv, 16), kIv16);
  EXPECT_EQ(bytes_of(d.get()->iv, 16), kIv16);
  EXPECT_TRUE(drain_errors().empty());
}

TEST(CipherParameters, AesCbcIvEncodedAndDecryptsWhatWasEncrypted) {
  CipherContext e;
  ASSERT_EQ(EVP_EncryptInit_ex(e.get(), EVP_aes_128_cbc(), nullptr, kKey16.data(), kIv16.data()), 1);
  Parameter p;
  ASSERT_NE(p.get(), nullptr);
  EXPECT_EQ(EVP_CIPHER_param_to_asn1(e.get(), nullptr), 0);
  ASSERT_EQ(EVP_CIPHER_param_to_asn1(e.get(), p.get()), 1);
  EXPECT_EQ(p.der(), "0410" + to_hex(kIv16));

  // A message encrypted under the IV decrypts with a context set up from the DER alone.
  const Bytes message(40, 0x5A);
  Bytes sealed(64);
  int n = 0;
  int m = 0;
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), sealed.data(), &n, message.data(), 40), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(e.get(), sealed.data() + n, &m), 1);
  sealed.resize(static_cast<std::size_t>(n + m));

  Parameter received(p.der());
  CipherContext d;
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), EVP_aes_128_cbc(), nullptr, kKey16.data(), nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_asn1_to_param(d.get(), received.get()), 16);
  Bytes opened(64);
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), opened.data(), &n, sealed.data(), static_cast<int>(sealed.size())), 1);
  ASSERT_EQ(EVP_DecryptFinal_ex(d.get(), opened.data() + n, &m), 1);
  opened.resize(static_cast<std::size_t>(n + m));
  EXPECT_EQ(opened, message);
}

TEST(CipherParameters, Rc2CbcEncodesTheKeyBitsAsTheVersion) {
  const std::string iv = to_hex(kIv8);
  struct Case {
    int bits;
    const char* head;  // the DER before the IV's OCTET STRING
  };
  // 40 bits travel as 160, 64 as 120, 128 as 58; any other count as 0.
  const Case cases[] = {
      {40, "300E020200A0"},
      {64, "300D020178"},
      {128, "300D02013A"},
      {100, "300D020100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    CipherContext e;
    ASSERT_EQ(EVP_EncryptInit_ex(e.get(), EVP_rc2_cbc(), nullptr, nullptr, kIv8.data()), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(e.get(), EVP_CTRL_SET_RC2_KEY_BITS, c.bits, nullptr), 1);
    Parameter p;
    ASSERT_EQ(EVP_CIPHER_param_to_asn1(e.get(), p.get()), 1);
    EXPECT_EQ(p.der(), std::string(c.head) + "0408" + iv);
  }
}

TEST(CipherParameters, Rc2CbcDecodedSetsIvBitsAndKeyLength) {
  struct Case {
    const char* version;
    int bits;
  };
  for (const Case& c : {Case{"0201A0", 0}, Case{"020200A0", 40}, Case{"020178", 64}, Case{"02013A", 128}}) {
    SCOPED_TRACE(c.version);
    // 0201A0 is -96, no version of ours; the others are the three known ones.
    const std::string body = std::string(c.version) + "0408" + to_hex(kIv8);
    const std::string der = "30" + to_hex(Bytes{static_cast<unsigned char>(body.size() / 2)}) + body;
    Parameter p(der);
    ASSERT_NE(p.get(), nullptr);
    CipherContext d;
    ASSERT_EQ(EVP_DecryptInit_ex(d.get(), EVP_rc2_cbc(), nullptr, nullptr, nullptr), 1);
    if (c.bits == 0) {
      EXPECT_EQ(EVP_CIPHER_asn1_to_param(d.get(), p.get()), -1);
      EXPECT_EQ(sole_error(), evp_error(EVP_F_RC2_MAGIC_TO_METH, EVP_R_UNSUPPORTED_KEY_SIZE));
      continue;
    }
    ASSERT_EQ(EVP_CIPHER_asn1_to_param(d.get(), p.get()), 8);
    int bits = 0;
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(d.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &bits), 1);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(EVP_CIPHER_CTX_key_length(d.get()), c.bits / 8);
    EXPECT_EQ(bytes_of(d.get()->iv, 8), kIv8);
    EXPECT_EQ(bytes_of(d.get()->orig_iv, 8), kIv8);
    EXPECT_TRUE(drain_errors().empty());
  }
}

// Parameters of the wrong form or length fail with -1; a value of the wrong kind says so.
TEST(CipherParameters, RefusedWhenMalformed) {
  const std::string iv = to_hex(kIv8);
  struct Case {
    const EVP_CIPHER* cipher;
    std::string der;
    int wrong_kind;  // the function that reports a value of the wrong kind, or 0
  };
  const int aes_kind = ASN1_F_ASN1_TYPE_GET_OCTETSTRING;
  const int rc2_kind = ASN1_F_ASN1_TYPE_GET_INT_OCTETSTRING;
  const Case cases[] = {
      {EVP_aes_128_cbc(), "04080001020304050607", 0},  // an IV of the wrong length
      {EVP_aes_128_cbc(), "0400", 0},
      {EVP_aes_128_cbc(), "0500", aes_kind},
      {EVP_aes_128_cbc(), "020101", aes_kind},
      {EVP_aes_128_cbc(), "3012041000000000000000000000000000000000", aes_kind},
      {EVP_rc2_cbc(), "300902013A040433333333", 0},          // a short IV
      {EVP_rc2_cbc(), "300D0408333333333333333302013A", 0},  // the fields swapped
      {EVP_rc2_cbc(), "300302013A", 0},                      // no IV
      {EVP_rc2_cbc(), "3011020900FFFFFFFFFFFFFFFF0404" + iv.substr(0, 8), 0},
      {EVP_rc2_cbc(), "0408" + iv, rc2_kind},  // an IV alone
      {EVP_rc2_cbc(), "0500", rc2_kind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    Parameter p(c.der);
    ASSERT_NE(p.get(), nullptr);
    CipherContext d;
    ASSERT_EQ(EVP_DecryptInit_ex(d.get(), c.cipher, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(d.get(), p.get()), -1);
    const auto errors = drain_errors();
    EXPECT_EQ(has_error(errors, c.wrong_kind, ASN1_R_DATA_IS_WRONG), c.wrong_kind != 0)
        << asn1_testing::describe(errors);
  }
}

TEST(CipherParameters, StreamCipherHasNone) {
  CipherContext c;
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_rc4(), nullptr, nullptr, nullptr), 1);
  Parameter p;
  EXPECT_EQ(EVP_CIPHER_param_to_asn1(c.get(), p.get()), -1);
  EXPECT_EQ(EVP_CIPHER_asn1_to_param(c.get(), p.get()), -1);
  EXPECT_EQ(ASN1_TYPE_get(p.get()), 0);
}

// Running out of memory at any allocation fails the call cleanly, leaving the parameter's
// old content or a complete new one.
TEST(CipherParameters, AllocationFailures) {
  for (const EVP_CIPHER* cipher : {EVP_aes_128_cbc(), EVP_rc2_cbc()}) {
    CipherContext e;
    ASSERT_EQ(EVP_EncryptInit_ex(e.get(), cipher, nullptr, nullptr, kIv16.data()), 1);
    Parameter expected;
    ASSERT_EQ(EVP_CIPHER_param_to_asn1(e.get(), expected.get()), 1);
    bool succeeded = false;
    for (int budget = 0; !succeeded && budget < 64; ++budget) {
      SCOPED_TRACE(budget);
      Parameter p;
      ASSERT_NE(p.get(), nullptr);
      const int result =
          testing_support::with_successes(budget, [&] { return EVP_CIPHER_param_to_asn1(e.get(), p.get()); });
      succeeded = result == 1;
      if (succeeded) {
        EXPECT_EQ(p.der(), expected.der());
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ASN1_TYPE_get(p.get()), 0);
      }
      ERR_clear_queue();
    }
    EXPECT_TRUE(succeeded);
  }
}

}  // namespace
