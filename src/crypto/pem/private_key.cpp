// Private keys: the families' own DER forms into a key container, and the reader of a
// private key of any form.
#include <cstring>

#include "crypto/dsa/dsa.h"
#include "crypto/ec/ec.h"
#include "crypto/err/err.h"
#include "crypto/pem/internal.h"
#include "crypto/rsa/rsa.h"

namespace {

// The families whose private keys have a DER form of their own.
struct KeyFamily {
  int type;
  // Records travel as void* so that one table serves RSA, DSA and EC. A record must go back to the
  // release of the entry that decoded it.
  void* (*decode)(const unsigned char** cursor, long length);
  void (*release)(void* record);
};

constexpr KeyFamily kFamilies[] = {
    {.type = EVP_PKEY_RSA,
     .decode = [](const unsigned char** cursor, long length) -> void* {
       // The null target asks for a new record, so a key already held by the caller's container is
       // not decoded over.
       return d2i_RSAPrivateKey(nullptr, cursor, length);
     },
     .release = [](void* record) { RSA_free(static_cast<RSA*>(record)); }},
    {.type = EVP_PKEY_DSA,
     .decode = [](const unsigned char** cursor, long length) -> void* {
       return d2i_DSAPrivateKey(nullptr, cursor, length);
     },
     .release = [](void* record) { DSA_free(static_cast<DSA*>(record)); }},
    // --- EC keys: SEQUENCE { version, privateKey, [0] parameters, [1] publicKey }.
    {.type = EVP_PKEY_EC,
     .decode = [](const unsigned char** cursor, long length) -> void* {
       return d2i_ECPrivateKey(nullptr, cursor, length);
     },
     .release = [](void* record) { EC_KEY_free(static_cast<EC_KEY*>(record)); }},
};

}  // namespace

// Decodes into a fresh record, then puts it in the container at *key if there is one, else in a
// new one that the caller owns. On failure the result is null and *key still points where it did.
EVP_PKEY* d2i_PrivateKey(int type, EVP_PKEY** key, const unsigned char** cursor, long length) {
  const KeyFamily* family = nullptr;
  for (const KeyFamily& f : kFamilies) {
    if (f.type == EVP_PKEY_type(type)) family = &f;
  }
  if (family == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PRIVATEKEY, ASN1_R_UNKNOWN_PUBLIC_KEY_TYPE);
    return nullptr;
  }
  EVP_PKEY* target = key != nullptr ? *key : nullptr;
  const bool made = target == nullptr;
  if (made) {
    target = EVP_PKEY_new();
    if (target == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PRIVATEKEY, ERR_R_EVP_LIB);
      return nullptr;
    }
  }
  void* record = family->decode(cursor, length);
  // Once assigned, the record belongs to the container, so it is released only on this path. A
  // null record comes here too, so release has to accept null.
  if (record == nullptr || EVP_PKEY_assign(target, type, record) == 0) {
    family->release(record);
    KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_PRIVATEKEY, ERR_R_ASN1_LIB);
    // A container passed in stays the caller's; only one made here is freed.
    if (made) EVP_PKEY_free(target);
    return nullptr;
  }
  if (key != nullptr) *key = target;
  return target;
}

namespace {

// Names must match whole: "EC PRIVATE KEY" gives EVP_PKEY_EC, while "PRIVATE KEY" gives
// EVP_PKEY_NONE, which the reader below turns into a failure.
int key_type_of(const char* name) {
  if (std::strcmp(name, PEM_STRING_RSA) == 0) return EVP_PKEY_RSA;
  if (std::strcmp(name, PEM_STRING_DSA) == 0) return EVP_PKEY_DSA;
  if (std::strcmp(name, PEM_STRING_ECPRIVATEKEY) == 0) return EVP_PKEY_EC;
  return EVP_PKEY_NONE;
}

}  // namespace

EVP_PKEY* PEM_read_bio_PrivateKey(BIO* channel, EVP_PKEY** key, pem_password_cb callback, void* user_data) {
  unsigned char* data = nullptr;
  long length = 0;
  char* name = nullptr;
  if (PEM_bytes_read(&data, &length, &name, PEM_STRING_EVP_PKEY, channel, callback, user_data) == 0)
    return nullptr;
  // Decoding moves the cursor, while data keeps the start of the block for pem_free_data.
  const unsigned char* cursor = data;
  EVP_PKEY* result = nullptr;
  int type = key_type_of(name);
  if (type != EVP_PKEY_NONE) {
    // Null is passed instead of key, so a block that fails to decode leaves the caller's old key
    // alone.
    result = d2i_PrivateKey(type, nullptr, &cursor, length);
  } else {
    // "PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" (PKCS #8) need the key container's
    // PKCS #8 conversion and the password-based schemes, which this library lacks.
    result = nullptr;
  }
  if (result == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO_PRIVATEKEY, ERR_R_ASN1_LIB);
  } else if (key != nullptr) {
    // The old container goes only once the new one is ready. *key and the result are then the same
    // pointer with no reference added, so the caller frees it once.
    EVP_PKEY_free(*key);
    *key = result;
  }
  CRYPTO_free(name);
  pem_free_data(data, length);
  return result;
}

EVP_PKEY* PEM_read_PrivateKey(std::FILE* file, EVP_PKEY** key, pem_password_cb callback, void* user_data) {
  return pem_on_file(file, PEM_F_PEM_READ_PRIVATEKEY, [&](BIO* channel) {
    return PEM_read_bio_PrivateKey(channel, key, callback, user_data);
  });
}
