#include "crypto/evp/cipher_des_key.h"
#include "crypto/des/des.h"
#include "crypto/rand/rand.h"

// Side channels: the new key's parity comes from DES_set_odd_parity's table, leaking it to cache timing.
int des_family_ctrl(EVP_CIPHER_CTX* context, int type, int, void* pointer) {
  if (type != EVP_CTRL_RAND_KEY) return -1;
  auto* key = static_cast<unsigned char*>(pointer);
  if (key == nullptr || RAND_bytes(key, context->key_len) <= 0) return 0;
  for (int offset = 0; offset + DES_BLOCK_SIZE <= context->key_len && offset < 3 * DES_BLOCK_SIZE;
       offset += DES_BLOCK_SIZE) {
    DES_set_odd_parity(key + offset);
  }
  return 1;
}
