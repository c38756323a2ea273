// Ciphers by name in the name registry.
#include "crypto/evp/cipher.h"
#include "crypto/objects/names.h"
#include "crypto/objects/objects.h"

int EVP_register_cipher(const EVP_CIPHER* cipher) {
  if (cipher == nullptr) return 0;
  const char* short_name = OBJ_nid2sn(cipher->nid);
  if (short_name == nullptr) return 0;
  int result = OBJ_NAME_register(short_name, OBJ_NAME_KIND_CIPHER, cipher);
  if (result != 0) {
    const char* long_name = OBJ_nid2ln(cipher->nid);
    result = long_name != nullptr ? OBJ_NAME_register(long_name, OBJ_NAME_KIND_CIPHER, cipher) : 0;
  }
  return result;
}

const EVP_CIPHER* EVP_cipher_by_name(const char* name) {
  if (name == nullptr) return nullptr;
  return static_cast<const EVP_CIPHER*>(OBJ_NAME_lookup(name, OBJ_NAME_KIND_CIPHER));
}

// The library keeps no list of password-based encryption algorithms, so the registry is
// all there is to clear.
void EVP_registry_cleanup() {
  OBJ_NAME_clear(OBJ_NAME_KIND_CIPHER);
  OBJ_NAME_clear(OBJ_NAME_KIND_DIGEST);
  OBJ_NAME_clear(-1);
}
