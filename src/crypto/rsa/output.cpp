// Results to their fixed-length byte form.
#include "crypto/rsa/internal.h"

void kv::rsa::write_fixed(const BIGNUM* r, unsigned char* to, int num) {
  constexpr int kWordBytes = static_cast<int>(sizeof(BN_WORD));
  for (int i = 0; i < num; ++i) {
    const int w = i / kWordBytes;
    // The allocation is public; whether a word is in use is read through a mask.
    const BN_WORD word = w < r->allocated ? r->words[w] : 0;
    const BN_WORD in_use = ct::lt<BN_WORD>(static_cast<BN_WORD>(w), static_cast<BN_WORD>(r->used));
    to[num - 1 - i] = static_cast<unsigned char>((word & in_use) >> (8 * (i % kWordBytes)));
  }
}
