// The families the container holds, and the codes that stand for them.
#include "crypto/pkey/internal.h"

namespace {

// Every family's entry. Add a family by adding its entry here.
constexpr const kv::pkey::KeyTypeOps* kFamilies[] = {
    &kv::pkey::kRsaOps,
    &kv::pkey::kDsaOps,
    &kv::pkey::kDhOps,
    &kv::pkey::kEcOps,
};

struct Alias {
  int code;
  int type;
};

// The codes an assignment may use and the base family each stands for. These are the
// object numbers of the key types, aliases included, whether or not the family has an
// entry yet.
constexpr Alias kAliases[] = {
    {EVP_PKEY_RSA, EVP_PKEY_RSA},  {EVP_PKEY_RSA2, EVP_PKEY_RSA}, {EVP_PKEY_DH, EVP_PKEY_DH},
    {EVP_PKEY_DSA, EVP_PKEY_DSA},  {EVP_PKEY_DSA1, EVP_PKEY_DSA}, {EVP_PKEY_DSA2, EVP_PKEY_DSA},
    {EVP_PKEY_DSA3, EVP_PKEY_DSA}, {EVP_PKEY_DSA4, EVP_PKEY_DSA}, {EVP_PKEY_EC, EVP_PKEY_EC},
};

}  // namespace

int EVP_PKEY_type(int code) {
  for (const Alias& alias : kAliases) {
    if (alias.code == code) return alias.type;
  }
  return EVP_PKEY_NONE;
}

const kv::pkey::KeyTypeOps* kv::pkey::ops_for(int type) {
  for (const KeyTypeOps* family : kFamilies) {
    if (family->type == type) return family;
  }
  return nullptr;
}
