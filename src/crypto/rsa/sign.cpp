// PKCS #1 v1.5 signing: the DigestInfo of the digest, or the 36 bytes of MD5 and SHA-1
// side by side that SSL 3.0 and TLS 1.0 sign, padded with block type 1.
#include <cstring>

#include "crypto/asn1/algor.h"
#include "crypto/crypto.h"
#include "crypto/objects/objects.h"
#include "crypto/rsa/internal.h"

// The encoder runs twice, first with a null output to measure and then into a buffer of that size.
// On success the caller owns *out, releases it with CRYPTO_free and gets its length; on failure
// the result is -1 and there is nothing to free. Errors are raised under the caller's function
// code.
int kv::rsa::encode_digest_info(unsigned char** out, int type, const unsigned char* m, unsigned int m_len,
                                int function) {
  const ASN1_OBJECT* object = OBJ_nid2obj(type);
  if (object == nullptr) {
    KV_RSA_ERR(function, RSA_R_UNKNOWN_ALGORITHM_TYPE);
    return -1;
  }
  // A type can be known by number and still have no identifier bytes, and then there is nothing to
  // encode as the algorithm.
  if (object->length == 0) {
    KV_RSA_ERR(function, RSA_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
    return -1;
  }
  // Keeps the cast to int below in range, with 64 bytes to spare for what DER adds around the
  // digest.
  if (m_len > 0x7FFFFFFF - 64) {
    KV_RSA_ERR(function, RSA_R_INVALID_MESSAGE_LENGTH);
    return -1;
  }
  // The record is built in place around the caller's bytes; the codec only reads it.
  ASN1_TYPE parameter{.type = ASN1_TAG_NULL, .value = {.pointer = ASN1_NULL_marker()}};
  X509_ALGOR algor{.algorithm = const_cast<ASN1_OBJECT*>(object), .parameter = &parameter};
  ASN1_OCTET_STRING digest{.length = static_cast<int>(m_len),
                           .type = ASN1_TAG_OCTET_STRING,
                           .data = const_cast<unsigned char*>(m),
                           .flags = 0};
  X509_SIG info{.algor = &algor, .digest = &digest};
  const int length = i2d_X509_SIG(&info, nullptr);
  if (length <= 0) return -1;
  *out = static_cast<unsigned char*>(KV_ALLOC(length));
  if (*out == nullptr) {
    KV_RSA_ERR(function, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  // The encoder advances the pointer it is given, so a copy goes in and *out keeps the start.
  unsigned char* cursor = *out;
  if (i2d_X509_SIG(&info, &cursor) != length) {
    CRYPTO_free(*out);
    *out = nullptr;
    return -1;
  }
  return length;
}

int RSA_sign(int type, const unsigned char* m, unsigned int m_len, unsigned char* sigret,
             unsigned int* siglen, RSA* rsa) {
  constexpr int kFunction = RSA_F_RSA_SIGN;
  if (rsa == nullptr || sigret == nullptr || siglen == nullptr || (m == nullptr && m_len > 0)) {
    KV_RSA_ERR(kFunction, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A method's own signer takes over completely: the length checks and the encoding below do not
  // run for it.
  if ((rsa->flags & RSA_FLAG_SIGN_VER) != 0 && rsa->meth->rsa_sign != nullptr) {
    return rsa->meth->rsa_sign(type, m, m_len, sigret, siglen, rsa);
  }
  const int num = RSA_size(rsa);
  // Stays null for the MD5 and SHA-1 pair, which means that m itself is signed and nothing is
  // freed at the end.
  unsigned char* encoded = nullptr;
  int length;
  if (type == NID_md5_sha1) {
    if (m_len != RSA_MD5_SHA1_LENGTH) {
      KV_RSA_ERR(kFunction, RSA_R_INVALID_MESSAGE_LENGTH);
      return 0;
    }
    length = static_cast<int>(m_len);
  } else {
    length = kv::rsa::encode_digest_info(&encoded, type, m, m_len, kFunction);
    if (length < 0) return 0;
  }
  int result = 0;
  // Block type 1 costs at least 11 bytes: 00 01, eight FF and a closing 00. A 64-byte modulus
  // leaves 53, enough for the 51-byte DigestInfo of SHA-256 but not for the 67 bytes of SHA-384.
  if (length > num - 11) {
    KV_RSA_ERR(kFunction, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
  } else {
    const int signed_length =
        RSA_private_encrypt(length, encoded != nullptr ? encoded : m, sigret, rsa, RSA_PKCS1_PADDING);
    if (signed_length > 0) {
      *siglen = static_cast<unsigned int>(signed_length);
      result = 1;
    }
  }
  if (encoded != nullptr) {
    CRYPTO_wipe(encoded, static_cast<std::size_t>(length));
    CRYPTO_free(encoded);
  }
  return result;
}
