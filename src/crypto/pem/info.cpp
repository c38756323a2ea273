// The records of a mixed file: one info record per certificate with what follows it, and
// the private-key holder.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/pem/internal.h"

namespace {

// Creates and releases the records that hold what is read from a mixed file. The constructors null
// the pointers, so the release routines can run on a record that was filled only in part. An
// X509_INFO is counted: X509_INFO_free drops one reference and releases the members with the last
// one, while an X509_PKEY is released at once.
template <typename T>
T* new_record(int function) {
  auto* record = KV_ALLOC_RECORD(T);
  if (record == nullptr) KV_ERR(ERR_LIB_PEM, function, ERR_R_MALLOC_FAILURE);
  return record;
}

}  // namespace

X509_PKEY* X509_PKEY_new() {
  auto* key = new_record<X509_PKEY>(PEM_F_X509_PKEY_NEW);
  if (key != nullptr) {
    key->dec_pkey = nullptr;
    key->type = EVP_PKEY_NONE;
  }
  return key;
}

void X509_PKEY_free(X509_PKEY* key) {
  if (key == nullptr) return;
  EVP_PKEY_free(key->dec_pkey);
  CRYPTO_free(key);
}

X509_INFO* X509_INFO_new() {
  auto* info = new_record<X509_INFO>(PEM_F_X509_INFO_NEW);
  if (info == nullptr) return nullptr;
  info->certificate = nullptr;
  info->crl = nullptr;
  info->crl_data = nullptr;
  info->crl_length = 0;
  info->key = nullptr;
  info->enc_cipher.cipher = nullptr;
  std::memset(info->enc_cipher.iv, 0, sizeof info->enc_cipher.iv);
  info->enc_length = 0;
  info->enc_data = nullptr;
  info->references = 1;
  return info;
}

void X509_INFO_free(X509_INFO* info) {
  if (info == nullptr) return;
  // A result above 0 means that other holders remain: from 2 references the count falls to 1 and
  // the record stays.
  if (KV_ADD_LOCKED(&info->references, -1, CRYPTO_LOCK_X509_INFO) > 0) return;
  X509_free(info->certificate);
  pem_crl_release(info);
  X509_PKEY_free(info->key);
  pem_free_data(info->enc_data, info->enc_length);
  CRYPTO_free(info);
}
