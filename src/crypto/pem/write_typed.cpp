// The typed writers and the writer of an info record.
#include <cstring>

#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/pem/internal.h"
#include "crypto/rsa/rsa.h"

namespace {

// Writes certificates, private keys and info records as PEM blocks. Each typed writer pairs a
// block name with its encoder through one template and leaves the encoding, encryption and output
// to PEM_ASN1_write_bio. The info writer sends the key first and the certificate second, choosing
// for the key between the decoded form, written by its family's typed writer, and the still
// encrypted octets, which go to PEM_write_bio directly.
template <typename T, int (*Encode)(T*, unsigned char**)>
int write_typed(const char* name, BIO* channel, T* value, const EVP_CIPHER* cipher,
                const unsigned char* password, int password_length, pem_password_cb callback,
                void* user_data) {
  // Encode is a template argument, so the lambda captures nothing and can convert to the plain
  // function pointer that PEM_ASN1_write_bio takes.
  auto encode = [](void* v, unsigned char** cursor) { return Encode(static_cast<T*>(v), cursor); };
  return PEM_ASN1_write_bio(encode, name, channel, value, cipher, password, password_length, callback,
                            user_data);
}

// A key kept encrypted goes out as it came in, under its own header.
[[nodiscard]] int write_kept(BIO* channel, const X509_INFO* info) {
  // A type other than DSA is written under the RSA name.
  const char* name = info->key->type == EVP_PKEY_DSA ? PEM_STRING_DSA : PEM_STRING_RSA;
  const EVP_CIPHER* cipher = info->enc_cipher.cipher;
  const char* cipher_name = cipher != nullptr ? OBJ_nid2sn(cipher->nid) : nullptr;
  // Covers both a record without a cipher and a cipher without a short name; either way the
  // DEK-Info line could not be written.
  if (cipher_name == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_WRITE_BIO, PEM_R_UNSUPPORTED_CIPHER);
    return 0;
  }
  char header[PEM_BUFSIZE];
  header[0] = '\0';
  PEM_add_proc_type(header, PEM_TYPE_ENCRYPTED);
  // The stored IV must go out unchanged: the body was encrypted under it, and its first octets
  // salt the key derivation.
  PEM_add_dek_info(header, cipher_name, cipher->iv_length, info->enc_cipher.iv);
  return PEM_write_bio(channel, name, header, info->enc_data, info->enc_length) > 0 ? 1 : 0;
}

}  // namespace

int PEM_write_bio_X509(BIO* channel, X509* certificate) {
  // No cipher, so the certificate is written in the clear, without a header, and no password is
  // asked for.
  return write_typed<X509, i2d_X509>(PEM_STRING_X509, channel, certificate, nullptr, nullptr, 0, nullptr,
                                     nullptr);
}

int PEM_write_bio_RSAPrivateKey(BIO* channel, RSA* key, const EVP_CIPHER* cipher,
                                const unsigned char* password, int password_length, pem_password_cb callback,
                                void* user_data) {
  return write_typed<RSA, i2d_RSAPrivateKey>(PEM_STRING_RSA, channel, key, cipher, password, password_length,
                                             callback, user_data);
}

int PEM_write_bio_DSAPrivateKey(BIO* channel, DSA* key, const EVP_CIPHER* cipher,
                                const unsigned char* password, int password_length, pem_password_cb callback,
                                void* user_data) {
  return write_typed<DSA, i2d_DSAPrivateKey>(PEM_STRING_DSA, channel, key, cipher, password, password_length,
                                             callback, user_data);
}

// Returns 1 when each part present was written, which includes a record with neither key nor
// certificate, where nothing is sent.
int PEM_X509_INFO_write_bio(BIO* channel, X509_INFO* info, const EVP_CIPHER* cipher,
                            const unsigned char* password, int password_length, pem_password_cb callback,
                            void* user_data) {
  if (channel == nullptr || info == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_WRITE_BIO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (info->key != nullptr) {
    EVP_PKEY* key = info->key->dec_pkey;
    int written = 0;
    // The encrypted octets are used only when there is no decoded key. The caller's cipher,
    // password and callback play no part then, as the body is already encrypted.
    if (key == nullptr && info->enc_data != nullptr) {
      written = write_kept(channel, info);
    } else if (key != nullptr && key->type == EVP_PKEY_RSA) {
      written = PEM_write_bio_RSAPrivateKey(channel, key->pkey.rsa, cipher, password, password_length,
                                            callback, user_data);
    } else if (key != nullptr && key->type == EVP_PKEY_DSA) {
      written = PEM_write_bio_DSAPrivateKey(channel, key->pkey.dsa, cipher, password, password_length,
                                            callback, user_data);
    } else {
      // Reached by a key holder with neither a decoded key nor encrypted octets, or by a decoded
      // key of a family other than RSA and DSA.
      KV_ERR(ERR_LIB_PEM, PEM_F_PEM_X509_INFO_WRITE_BIO, ERR_R_ASN1_LIB);
    }
    // A failed key stops the record before its certificate; blocks already sent stay on the
    // channel.
    if (written == 0) return 0;
  }
  if (info->certificate != nullptr && PEM_write_bio_X509(channel, info->certificate) == 0) return 0;
  return 1;
}
