// One RC2 block; the rounds are in block.h.
#include "crypto/rc2/block.h"

// Side channels: mashing indexes the key schedule by data, leaking key and data through cache timing.
void RC2_ecb_encrypt(const unsigned char* in, unsigned char* out, const RC2_KEY* key, int enc) {
  rc2_core::Word w[4];
  rc2_core::load(in, w);
  if (enc != 0) {
    rc2_core::encrypt(w, key);
  } else {
    rc2_core::decrypt(w, key);
  }
  rc2_core::store(w, out);
}
