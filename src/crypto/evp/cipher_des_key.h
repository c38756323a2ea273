// The random-key control shared by the DES and triple-DES descriptors.
#pragma once

#include "crypto/evp/cipher.h"

// Control 6: RAND_bytes for the key length, then odd parity on each 8-byte key; -1 for
// other types.
int des_family_ctrl(EVP_CIPHER_CTX* context, int type, int argument, void* pointer);
