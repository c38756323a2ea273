// The container itself: creation, references, assignment and retrieval.
#include "crypto/crypto.h"
#include "crypto/pkey/internal.h"

namespace {

PTR_STACK_FREE_FN g_attribute_free = nullptr;

// Releases the record the key holds, if any.
void release_record(EVP_PKEY* key) {
  if (key->pkey.ptr == nullptr) return;
  const kv::pkey::KeyTypeOps* ops = kv::pkey::ops_for(key->type);
  // assign admits no record of a family without an entry, so there always is one.
  KV_ASSERT(ops != nullptr);
  ops->free(key->pkey.ptr);
  key->pkey.ptr = nullptr;
}

// set1 for any family: the new reference is taken before the old record is released,
// so setting the record a key already holds keeps it alive.
int set1(EVP_PKEY* key, int type, void* record) {
  const kv::pkey::KeyTypeOps* ops = kv::pkey::ops_for(type);
  if (key == nullptr || record == nullptr || ops == nullptr) return 0;
  ops->up_ref(record);
  if (EVP_PKEY_assign(key, type, record) == 0) {
    ops->free(record);
    return 0;
  }
  return 1;
}

void* get1(EVP_PKEY* key, int type, int function, int reason) {
  if (key == nullptr || key->type != type || key->pkey.ptr == nullptr) {
    KV_EVP_ERR(function, reason);
    return nullptr;
  }
  kv::pkey::ops_for(type)->up_ref(key->pkey.ptr);
  return key->pkey.ptr;
}

}  // namespace

EVP_PKEY* EVP_PKEY_new() {
  auto* key = KV_ALLOC_RECORD(EVP_PKEY);
  if (key == nullptr) {
    KV_EVP_ERR(EVP_F_EVP_PKEY_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *key = EVP_PKEY{};
  key->type = EVP_PKEY_NONE;
  key->save_type = EVP_PKEY_NONE;
  key->references = 1;
  key->save_parameters = 1;
  return key;
}

void EVP_PKEY_free(EVP_PKEY* key) {
  if (key == nullptr) return;
  if (KV_ADD_LOCKED(&key->references, -1, CRYPTO_LOCK_EVP_PKEY) > 0) return;
  release_record(key);
  if (key->attributes != nullptr) PTR_STACK_pop_free(key->attributes, g_attribute_free);
  CRYPTO_free(key);
}

int EVP_PKEY_up_ref(EVP_PKEY* key) { return KV_ADD_LOCKED(&key->references, 1, CRYPTO_LOCK_EVP_PKEY); }

void EVP_PKEY_set_attribute_free(PTR_STACK_FREE_FN free_attribute) { g_attribute_free = free_attribute; }

int EVP_PKEY_assign(EVP_PKEY* key, int code, void* record) {
  if (key == nullptr || record == nullptr) return 0;
  const int type = EVP_PKEY_type(code);
  // A record of a family without an entry could never be released.
  if (kv::pkey::ops_for(type) == nullptr) return 0;
  release_record(key);
  key->type = type;
  key->save_type = code;
  key->pkey.ptr = record;
  return 1;
}

int EVP_PKEY_set1_RSA(EVP_PKEY* key, RSA* rsa) { return set1(key, EVP_PKEY_RSA, rsa); }
int EVP_PKEY_set1_DSA(EVP_PKEY* key, DSA* dsa) { return set1(key, EVP_PKEY_DSA, dsa); }
int EVP_PKEY_set1_DH(EVP_PKEY* key, DH* dh) { return set1(key, EVP_PKEY_DH, dh); }
int EVP_PKEY_set1_EC_KEY(EVP_PKEY* key, EC_KEY* ec) { return set1(key, EVP_PKEY_EC, ec); }

RSA* EVP_PKEY_get1_RSA(EVP_PKEY* key) {
  return static_cast<RSA*>(get1(key, EVP_PKEY_RSA, EVP_F_EVP_PKEY_GET1_RSA, EVP_R_EXPECTING_AN_RSA_KEY));
}
DSA* EVP_PKEY_get1_DSA(EVP_PKEY* key) {
  return static_cast<DSA*>(get1(key, EVP_PKEY_DSA, EVP_F_EVP_PKEY_GET1_DSA, EVP_R_EXPECTING_A_DSA_KEY));
}
DH* EVP_PKEY_get1_DH(EVP_PKEY* key) {
  return static_cast<DH*>(get1(key, EVP_PKEY_DH, EVP_F_EVP_PKEY_GET1_DH, EVP_R_EXPECTING_A_DH_KEY));
}
EC_KEY* EVP_PKEY_get1_EC_KEY(EVP_PKEY* key) {
  return static_cast<EC_KEY*>(get1(key, EVP_PKEY_EC, EVP_F_EVP_PKEY_GET1_EC_KEY, EVP_R_EXPECTING_A_EC_KEY));
}
