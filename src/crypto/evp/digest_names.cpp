// Digests by name: registration in the name registry and lookup.
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/objects/names.h"
#include "crypto/objects/objects.h"

namespace {

[[nodiscard]] int register_names(int nid, int kind, const void* data) {
  const char* short_name = OBJ_nid2sn(nid);
  const char* long_name = OBJ_nid2ln(nid);
  if (short_name == nullptr || long_name == nullptr) return 0;
  return OBJ_NAME_register(short_name, kind, data) && OBJ_NAME_register(long_name, kind, data);
}

}  // namespace

int EVP_register_digest(const EVP_MD* type) {
  if (type == nullptr) {
    KV_ERR(ERR_LIB_EVP, EVP_F_EVP_REGISTER_DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!register_names(type->nid, OBJ_NAME_KIND_DIGEST, type)) return 0;
  if (type->sig_nid == type->nid) return 1;
  // The signature algorithm's names stand for the digest's short name.
  return register_names(type->sig_nid, OBJ_NAME_KIND_DIGEST | OBJ_NAME_ALIAS_BIT, OBJ_nid2sn(type->nid));
}

const EVP_MD* EVP_digest_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  return static_cast<const EVP_MD*>(OBJ_NAME_lookup(name, OBJ_NAME_KIND_DIGEST));
}
