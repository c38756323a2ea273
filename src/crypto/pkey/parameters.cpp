// Sizes, parameters and comparison, each through the key's family.
#include "crypto/pkey/internal.h"

namespace {

// Answers questions about a key by passing its record to the routine in its family's table entry.
// A null key, an empty one or a family without an entry yields no operations, and each caller
// turns that, like a null routine, into its own neutral answer.
const kv::pkey::KeyTypeOps* ops_of(const EVP_PKEY* key) {
  return key == nullptr || key->pkey.ptr == nullptr ? nullptr : kv::pkey::ops_for(key->type);
}

}  // namespace

int EVP_PKEY_size(const EVP_PKEY* key) {
  const kv::pkey::KeyTypeOps* ops = ops_of(key);
  return ops != nullptr && ops->size != nullptr ? ops->size(key->pkey.ptr) : 0;
}

int EVP_PKEY_bits(const EVP_PKEY* key) {
  const kv::pkey::KeyTypeOps* ops = ops_of(key);
  return ops != nullptr && ops->bits != nullptr ? ops->bits(key->pkey.ptr) : 0;
}

int EVP_PKEY_missing_parameters(const EVP_PKEY* key) {
  const kv::pkey::KeyTypeOps* ops = ops_of(key);
  return ops != nullptr && ops->missing_parameters != nullptr ? ops->missing_parameters(key->pkey.ptr) : 0;
}

int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  if (to == nullptr || from == nullptr || to->type != from->type) {
    KV_EVP_ERR(EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  // Checked before the target is touched, so an incomplete source cannot overwrite its parameters.
  if (EVP_PKEY_missing_parameters(from) != 0) {
    KV_EVP_ERR(EVP_F_EVP_PKEY_COPY_PARAMETERS, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const kv::pkey::KeyTypeOps* ops = ops_of(to);
  // A family without a copy routine, such as RSA or DH, has nothing to copy and counts as success.
  if (ops == nullptr || ops->copy_parameters == nullptr || from->pkey.ptr == nullptr) return 1;
  return ops->copy_parameters(to->pkey.ptr, from->pkey.ptr);
}

int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  const kv::pkey::KeyTypeOps* ops = ops_of(a);
  // Each family has a single entry, so equal pointers mean the same family.
  if (ops == nullptr || ops_of(b) != ops || ops->cmp_parameters == nullptr) return -1;
  return ops->cmp_parameters(a->pkey.ptr, b->pkey.ptr);
}

int EVP_PKEY_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a == nullptr || b == nullptr || a->type != b->type) return -1;
  const kv::pkey::KeyTypeOps* ops = ops_of(a);
  if (ops == nullptr || b->pkey.ptr == nullptr) return -2;
  // Differing parameters settle the answer as 0; any other result leaves it to the public parts.
  // DH has neither routine, so two DH keys give -2.
  if (ops->cmp_parameters != nullptr && ops->cmp_parameters(a->pkey.ptr, b->pkey.ptr) == 0) return 0;
  return ops->cmp != nullptr ? ops->cmp(a->pkey.ptr, b->pkey.ptr) : -2;
}
