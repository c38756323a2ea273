// PKCS #1 v1.5 verification. The DigestInfo inside the signature must be exactly the DER
// a signer writes: decoding it and encoding the result again must give the same bytes.
// A lax decoder lets a forger with a small public exponent hide garbage in long-form
// lengths or constructed strings (Bleichenbacher, 2006). The one variation kept is the
// algorithm identifier without its NULL parameter, which real signers have produced
// (RFC 8017, 9.2, note 1; Wycheproof calls it acceptable).
#include <cstdio>
#include <cstring>

#include "crypto/asn1/algor.h"
#include "crypto/crypto.h"
#include "crypto/objects/objects.h"
#include "crypto/rsa/internal.h"

namespace {

constexpr int kFunction = RSA_F_RSA_VERIFY;

int bad(int reason) {
  KV_RSA_ERR(kFunction, reason);
  return 0;
}

// 1 when the DER of the decoded record is the decoded bytes themselves, 0 when it is
// not, -1 (with the reason pushed) when it cannot be made.
int is_der(X509_SIG* info, const unsigned char* bytes, int length) {
  const int encoded_length = i2d_X509_SIG(info, nullptr);
  if (encoded_length != length) return 0;
  kv::rsa::WorkBuffer encoded(length);
  if (encoded.get() == nullptr) {
    KV_RSA_ERR(kFunction, ERR_R_MALLOC_FAILURE);
    return -1;
  }
  unsigned char* cursor = encoded.get();
  if (i2d_X509_SIG(info, &cursor) != length) return 0;
  return std::memcmp(encoded.get(), bytes, static_cast<std::size_t>(length)) == 0 ? 1 : 0;
}

// Checks the DigestInfo of a decrypted signature against the digest. 1 or 0.
int check_digest_info(int type, const unsigned char* m, unsigned int m_len, const unsigned char* bytes,
                      int length) {
  const unsigned char* cursor = bytes;
  X509_SIG* info = d2i_X509_SIG(nullptr, &cursor, length);
  if (info == nullptr) return 0;
  struct Owner {
    X509_SIG* info;
    ~Owner() { X509_SIG_free(info); }
  } owner{info};
  if (cursor != bytes + length) return bad(RSA_R_BAD_SIGNATURE);
  const int der = is_der(info, bytes, length);
  if (der < 0) return 0;
  if (der == 0) return bad(RSA_R_BAD_SIGNATURE);
  const ASN1_TYPE* parameter = info->algor->parameter;
  if (parameter != nullptr && parameter->type != ASN1_TAG_NULL) return bad(RSA_R_BAD_SIGNATURE);
  const int signed_type = OBJ_obj2nid(info->algor->algorithm);
  if (signed_type != type) {
    // Some old signers named the signature algorithm where the digest belongs.
    if ((type == NID_md5 && signed_type == NID_md5WithRSAEncryption) ||
        (type == NID_md2 && signed_type == NID_md2WithRSAEncryption)) {
      std::fputs("signature has problems, re-make with post Zevrin045\n", stderr);
    } else {
      return bad(RSA_R_ALGORITHM_MISMATCH);
    }
  }
  const ASN1_OCTET_STRING* digest = info->digest;
  if (digest->length < 0 || static_cast<unsigned int>(digest->length) != m_len ||
      (m_len > 0 && std::memcmp(digest->data, m, m_len) != 0)) {
    return bad(RSA_R_BAD_SIGNATURE);
  }
  return 1;
}

}  // namespace

int RSA_verify(int type, const unsigned char* m, unsigned int m_len, const unsigned char* sigbuf,
               unsigned int siglen, RSA* rsa) {
  if (rsa == nullptr || sigbuf == nullptr || (m == nullptr && m_len > 0))
    return bad(ERR_R_PASSED_NULL_PARAMETER);
  if (siglen != static_cast<unsigned int>(RSA_size(rsa))) return bad(RSA_R_WRONG_SIGNATURE_LENGTH);
  if ((rsa->flags & RSA_FLAG_SIGN_VER) != 0 && rsa->meth->rsa_verify != nullptr) {
    return rsa->meth->rsa_verify(type, m, m_len, sigbuf, siglen, rsa);
  }
  kv::rsa::WorkBuffer buffer(static_cast<int>(siglen));
  if (buffer.get() == nullptr) return bad(ERR_R_MALLOC_FAILURE);
  if (type == NID_md5_sha1 && m_len != RSA_MD5_SHA1_LENGTH) return bad(RSA_R_INVALID_MESSAGE_LENGTH);
  const int length =
      RSA_public_decrypt(static_cast<int>(siglen), sigbuf, buffer.get(), rsa, RSA_PKCS1_PADDING);
  if (length < 0) return 0;
  if (type == NID_md5_sha1) {
    if (static_cast<unsigned int>(length) != RSA_MD5_SHA1_LENGTH ||
        std::memcmp(buffer.get(), m, RSA_MD5_SHA1_LENGTH) != 0) {
      return bad(RSA_R_BAD_SIGNATURE);
    }
    return 1;
  }
  return check_digest_info(type, m, m_len, buffer.get(), length);
}
