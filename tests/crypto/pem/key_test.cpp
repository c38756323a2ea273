// Private keys in the text form: clear and legacy encrypted keys written by certtool and
// pycryptodome, and by the fixture script with its own key derivation; the encryption
// header's cases; the password-to-key derivation; wrong and missing passwords; every
// truncation of an encrypted key.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/rsa/rsa.h"
#include "pem_support.h"
#include "support/errors.h"

namespace {

using namespace pem_testing;
using testing_support::drain_errors;
using testing_support::sole_error;

// A modifiable array, since the readers take user data as a plain void pointer. With no callback
// given, the default password routine uses this text as the password.
char kPassword[] = "kestrav pass";

using PemKeys = CipherTest;

// Only the member that the type selects is read. Any other type gives an empty result, which
// cannot match a fixture that has content, so the comparison fails instead of encoding the wrong
// kind of key.
Bytes der_of(EVP_PKEY* key) {
  if (key->type == EVP_PKEY_RSA) return encoded(key->pkey.rsa, i2d_RSAPrivateKey);
  if (key->type == EVP_PKEY_DSA) return encoded(key->pkey.dsa, i2d_DSAPrivateKey);
  return {};
}

// The channel lives only for this call. The caller owns the returned key and frees it; on null the
// errors stay queued for the caller to examine.
EVP_PKEY* read_key(const std::string& text, pem_password_cb callback, void* user_data) {
  Channel channel = channel_over(text);
  return PEM_read_bio_PrivateKey(channel.get(), nullptr, callback, user_data);
}

// The fixture class registers the ciphers first, because an encrypted block names its cipher in
// its header and an unregistered name fails the read.
TEST_F(PemKeys, EveryFixtureDecryptsToItsKey) {
  struct Case {
    const char* file;
    const char* der;
    int type;
  };
  const Case cases[] = {
      {"certtool_rsa.pem", "certtool_rsa.der", EVP_PKEY_RSA},  // text before the block
      {"rsa_clear.pem", "rsa.der", EVP_PKEY_RSA},
      {"rsa_des3.pem", "rsa.der", EVP_PKEY_RSA},  // pycryptodome's own encryption
      {"rsa_des3_own.pem", "rsa.der", EVP_PKEY_RSA},
      {"rsa_des.pem", "rsa.der", EVP_PKEY_RSA},
      {"rsa_aes128.pem", "rsa.der", EVP_PKEY_RSA},
      {"rsa_aes256.pem", "rsa.der", EVP_PKEY_RSA},
      {"dsa.pem", "dsa.der", EVP_PKEY_DSA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // With a null callback the password comes from the user data, so nothing is asked on the
    // console. The same call serves the clear files, which have no use for it.
    EVP_PKEY* key = read_key(read_text(c.file), nullptr, kPassword);
    ASSERT_NE(key, nullptr) << testing::PrintToString(drain_errors());
    EXPECT_EQ(key->type, c.type);
    EXPECT_EQ(der_of(key), read_bytes(c.der));
    EXPECT_EQ(ERR_peek_oldest_error(), 0u);
    EVP_PKEY_free(key);
  }
  // The typed reader does the same for its own name.
  Channel channel = channel_over(read_text("rsa_aes256.pem"));
  RSA* rsa = PEM_read_bio_RSAPrivateKey(channel.get(), nullptr, nullptr, kPassword);
  ASSERT_NE(rsa, nullptr) << testing::PrintToString(drain_errors());
  EXPECT_EQ(encoded(rsa, i2d_RSAPrivateKey), read_bytes("rsa.der"));
  RSA_free(rsa);
}

TEST_F(PemKeys, AGivenPlaceTakesTheNewKey) {
  // Neither a callback nor user data is given here or in the second read, so both files must hold
  // clear keys; an encrypted one would prompt on the console.
  EVP_PKEY* old_key = read_key(read_text("dsa.pem"), nullptr, nullptr);
  ASSERT_NE(old_key, nullptr);
  EVP_PKEY* key = old_key;
  Channel channel = channel_over(read_text("rsa_clear.pem"));
  EVP_PKEY* result = PEM_read_bio_PrivateKey(channel.get(), &key, nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  // The reader stores the new key in the slot and returns the same pointer. That makes one key to
  // free, not two, and old_key must not be used from here on: the test counts on the reader having
  // released it.
  EXPECT_EQ(key, result);
  EXPECT_EQ(key->type, EVP_PKEY_RSA);
  EVP_PKEY_free(key);
}

struct Recorded {
  int calls = 0;
  int size = 0;
  // Starts at a value the reader does not pass, so a later 0 shows that the callback ran and was
  // told it was reading.
  int writing = -1;
  const char* answer = nullptr;
};

// Returns the number of octets copied, without a terminator. A null answer returns 0, which stands
// for no password given.
int recording_callback(char* buffer, int size, int writing, void* user_data) {
  auto* r = static_cast<Recorded*>(user_data);
  ++r->calls;
  r->size = size;
  r->writing = writing;
  if (r->answer == nullptr) return 0;
  int n = static_cast<int>(std::strlen(r->answer));
  std::memcpy(buffer, r->answer, static_cast<std::size_t>(n));
  return n;
}

TEST_F(PemKeys, WrongAndMissingPasswords) {
  const std::string text = read_text("rsa_des3.pem");
  Recorded none;
  EXPECT_EQ(read_key(text, recording_callback, &none), nullptr);
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(none.size, PEM_BUFSIZE);
  EXPECT_EQ(none.writing, 0);
  // An empty answer stops the read before any decryption: one record from the header step, and
  // none from the key decoder after it.
  EXPECT_EQ(drain_errors(), (std::vector<testing_support::QueuedError>{
                                {ERR_LIB_PEM, PEM_F_PEM_DO_HEADER, PEM_R_BAD_PASSWORD_READ, ""}}));
  // A wrong password fails the padding check, or (rarely) gives octets that do not decode.
  for (const char* wrong : {"kestrav pas", "Kestrav pass", "wrong"}) {
    // The first two differ from the real password by a dropped last letter and by the case of one
    // letter, so near misses have to fail as well.
    Recorded r;
    r.answer = wrong;
    EXPECT_EQ(read_key(text, recording_callback, &r), nullptr) << wrong;
    auto errors = drain_errors();
    ASSERT_FALSE(errors.empty());
    bool explained = false;
    for (const auto& e : errors) {
      // A wrong key turns the last block into noise. About once in 256 tries its final octet is
      // 01, which is valid padding, so decryption passes and the failure comes from the key reader
      // instead. Both outcomes must be accepted or the test would depend on the fixture's salt.
      explained |= e.reason == PEM_R_BAD_DECRYPT || (e.function == PEM_F_PEM_READ_BIO_PRIVATEKEY);
    }
    EXPECT_TRUE(explained) << testing::PrintToString(errors);
  }
  // A clear key never asks.
  Recorded clear;
  EVP_PKEY* key = read_key(read_text("rsa_clear.pem"), recording_callback, &clear);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(clear.calls, 0);
  EVP_PKEY_free(key);
}

TEST_F(PemKeys, FormsWithoutADecoderFailCleanly) {
  for (const char* name : {"EC PRIVATE KEY", "PRIVATE KEY", "ENCRYPTED PRIVATE KEY"}) {
    SCOPED_TRACE(name);
    // These names are accepted as private keys, so the block is read and the failure comes at the
    // decoding step. The certificate file below is different: its block is skipped by name and the
    // reader runs out of input.
    EXPECT_EQ(read_key(wrap(name, "MAMCAQA=\n"), nullptr, kPassword), nullptr);
    auto errors = drain_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().function, PEM_F_PEM_READ_BIO_PRIVATEKEY);
    EXPECT_EQ(errors.back().reason, ERR_R_ASN1_LIB);
  }
  // No key at all: "no start line", expecting any private key.
  EXPECT_EQ(read_key(read_text("ca.pem"), nullptr, kPassword), nullptr);
  auto errors = drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, PEM_R_NO_START_LINE);
  EXPECT_EQ(errors[0].text, "Expecting: ANY PRIVATE KEY");
}

TEST_F(PemKeys, EveryTruncationOfAnEncryptedKey) {
  const std::string text = read_text("rsa_aes128.pem");
  const Bytes der = read_bytes("rsa.der");
  // The bound is inclusive, so the lengths run from the empty text to the whole file.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    EVP_PKEY* key = read_key(text.substr(0, n), nullptr, kPassword);
    if (key != nullptr) {
      EXPECT_EQ(der_of(key), der);
      // A key may come back only if at most the last character is missing. Any shorter text that
      // still gave a key would mean a damaged block was accepted.
      EXPECT_GE(n, text.size() - 1);
      EVP_PKEY_free(key);
    } else {
      EXPECT_NE(ERR_peek_oldest_error(), 0u);
      // Empties the queue for the next length; otherwise an old record would satisfy the check
      // above even if the next failure queued nothing.
      drain_errors();
    }
  }
}

TEST_F(PemKeys, EncryptionHeaders) {
  struct Case {
    const char* header;
    int function;  // 0: no error record
    int reason;
    int result;
  };
  // The rows follow the order of parsing: process type, encryption mark, line end, DEK-Info,
  // cipher name, IV. Each failing row is sound up to the step it tests. An empty header, or one
  // that starts with a newline, means not encrypted and succeeds. DES-CBC needs an 8-octet IV, so
  // 16 hex digits; 0011 supplies four and then meets the newline, which is reported as a bad
  // character.
  const Case cases[] = {
      {"", 0, 0, 1},
      {"\nwhatever", 0, 0, 1},
      {"Proc-Typo: 4,ENCRYPTED\n", PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_PROC_TYPE, 0},
      {"Proc-Type: 5,ENCRYPTED\n", PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_PROC_TYPE, 0},
      {"Proc-Type: 4", PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_PROC_TYPE, 0},
      {"Proc-Type: 4,MIC-ONLY\n", PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_NOT_ENCRYPTED, 0},
      {"Proc-Type: 4,ENCRYPTED", PEM_F_PEM_GET_EVP_CIPHER_INFO, PEM_R_SHORT_HEADER, 0},
      {"Proc-Type: 4,ENCRYPTED\nDEK-Inf: DES-CBC,0011223344556677\n", PEM_F_PEM_GET_EVP_CIPHER_INFO,
       PEM_R_NOT_DEK_INFO, 0},
      {"Proc-Type: 4,ENCRYPTED\nDEK-Info: RC9-CBC,0011223344556677\n", PEM_F_PEM_GET_EVP_CIPHER_INFO,
       PEM_R_UNSUPPORTED_ENCRYPTION, 0},
      {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,00112233445566ZZ\n", PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS, 0},
      {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,0011\n", PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS, 0},
      {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,", PEM_F_LOAD_IV, PEM_R_BAD_IV_CHARS, 0},
      {"Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,a1b2c3d4e5f60718\n", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EVP_CIPHER_INFO info;
    EXPECT_EQ(PEM_get_EVP_CIPHER_INFO(c.header, &info), c.result);
    if (c.function == 0) {
      EXPECT_EQ(ERR_peek_oldest_error(), 0u);
    } else {
      // Exactly one record is expected, which also leaves the queue empty for the next row.
      EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_PEM, c.function, c.reason));
    }
  }
  EVP_CIPHER_INFO info;
  ASSERT_EQ(PEM_get_EVP_CIPHER_INFO("Proc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,a1b2c3d4e5f60718\n", &info),
            1);
  EXPECT_EQ(info.cipher, EVP_des_cbc());
  // Each pair of digits gives one octet, high half first, and lower case is accepted: a1 becomes
  // 0xA1.
  const unsigned char iv[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
  EXPECT_EQ(std::memcmp(info.iv, iv, sizeof iv), 0);
  // The structure still holds DES-CBC from the call above, so a null cipher afterwards shows that
  // a null header resets it.
  EXPECT_EQ(PEM_get_EVP_CIPHER_INFO(nullptr, &info), 1);
  EXPECT_EQ(info.cipher, nullptr);
}

Bytes md5(const Bytes& data) {
  unsigned char out[16];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr), 1);
  return Bytes(out, out + n);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(PemKeys, PasswordToKeyRounds) {
  const Bytes password = {'p', 'a', 's', 's'};
  const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
  // The digests form one stream, each taking in the one before it: D1 is MD5 of password and salt,
  // D2 is MD5 of D1, password and salt. The key is cut from the front of the stream and the IV
  // from what follows.
  const Bytes d1 = md5(join({password, salt}));
  const Bytes d2 = md5(join({d1, password, salt}));
  unsigned char key[32];
  unsigned char iv[16];
  // Key 16, IV 16: key = D1, IV = D2.
  ASSERT_EQ(EVP_password_to_key(EVP_aes_128_cbc(), EVP_md5(), salt.data(), password.data(), 4, 1, key, iv),
            16);
  EXPECT_EQ(Bytes(key, key + 16), d1);
  EXPECT_EQ(Bytes(iv, iv + 16), d2);
  // Key 24, IV 8: key = D1 and the first half of D2, IV the second half.
  ASSERT_EQ(EVP_password_to_key(EVP_des_ede3_cbc(), EVP_md5(), salt.data(), password.data(), 4, 1, key, iv),
            24);
  // The key takes 16 octets of D1 and octets 0 to 7 of D2, 24 in all; the IV takes octets 8 to 15
  // of D2.
  EXPECT_EQ(Bytes(key, key + 24), join({d1, Bytes(d2.begin(), d2.begin() + 8)}));
  EXPECT_EQ(Bytes(iv, iv + 8), Bytes(d2.begin() + 8, d2.end()));
  // Three digests a round, and no salt.
  const Bytes e1 = md5(md5(md5(password)));
  // Key and IV need 8 + 8 = 16 octets, so a single D1 fills both. A count of 3 means the password
  // is digested once and the result twice more.
  ASSERT_EQ(EVP_password_to_key(EVP_des_cbc(), EVP_md5(), nullptr, password.data(), 4, 3, key, iv), 8);
  EXPECT_EQ(Bytes(key, key + 8), Bytes(e1.begin(), e1.begin() + 8));
  EXPECT_EQ(Bytes(iv, iv + 8), Bytes(e1.begin() + 8, e1.end()));
  // Without a password only the key length comes back.
  std::memset(key, 0x5A, sizeof key);
  // The fill value shows that the key buffer is left alone on this path.
  EXPECT_EQ(EVP_password_to_key(EVP_aes_256_cbc(), EVP_md5(), salt.data(), nullptr, 0, 1, key, iv), 32);
  EXPECT_EQ(key[0], 0x5A);
}

}  // namespace

namespace {

using namespace pem_testing;

// A typed reader's value, as DER.
template <typename T, T* (*Read)(BIO*, T**, pem_password_cb, void*), int (*Encode)(T*, unsigned char**),
          void (*Free)(T*)>
Bytes read_der(BIO* channel) {
  T* value = Read(channel, nullptr, nullptr, nullptr);
  // A failed read becomes an empty result, which the caller tells apart by checking for empty
  // before comparing.
  Bytes der = value != nullptr ? encoded(value, Encode) : Bytes{};
  Free(value);
  return der;
}

// The readers of public keys and parameters: each gives a value whose DER is the block's.
TEST(PemPublicValues, ReadersGiveTheBlocksValue) {
  struct Case {
    const char* file;
    // Each template instance binds a reader, its encoder and its release function, so readers of
    // different value types fit one table.
    Bytes (*read)(BIO* channel);
  };
  const Case cases[] = {
      {"rsa_public_pkcs1.pem", read_der<RSA, PEM_read_bio_RSAPublicKey, i2d_RSAPublicKey, RSA_free>},
      {"rsa_public.pem", read_der<X509_PUBKEY, PEM_read_bio_X509_PUBKEY, i2d_X509_PUBKEY, X509_PUBKEY_free>},
      {"dh.pem", read_der<DH, PEM_read_bio_DHparams, i2d_DHparams, DH_free>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The raw block is the reference. It is read over a channel of its own, so the typed reader
    // below starts again from the beginning of the text.
    Block block = read_block(read_text(c.file));
    ASSERT_EQ(block.result, 1);
    Channel channel = channel_over(read_text(c.file));
    Bytes der = c.read(channel.get());
    EXPECT_FALSE(der.empty()) << testing::PrintToString(drain_errors());
    EXPECT_EQ(der, block.data);
  }
}

}  // namespace
