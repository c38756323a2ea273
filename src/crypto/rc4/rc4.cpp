// RC4: the key-scheduling swap loop with the key repeated cyclically, and the generator.
#include "crypto/rc4/rc4.h"

// Side channels: state indexing by key-derived values leaks the key through cache timing, as in any RC4.
void RC4_set_key(RC4_KEY* key, int length, const unsigned char* data) {
  static constexpr unsigned char kZero = 0;
  if (length <= 0 || data == nullptr) {
    length = 1;
    data = &kZero;
  }
  int* s = key->data;
  key->x = 0;
  key->y = 0;
  for (int i = 0; i < 256; ++i) s[i] = i;
  int j = 0;
  for (int i = 0, k = 0; i < 256; ++i) {
    const int t = s[i];
    j = (j + t + data[k]) & 0xFF;
    s[i] = s[j];
    s[j] = t;
    if (++k == length) k = 0;
  }
}

// The state lives in registers for the loop; the indices are masked to a byte, so every
// access stays inside the table.
// Side channels: state indexing by its own secret entries leaks the key stream through cache timing.
void RC4(RC4_KEY* key, std::size_t length, const unsigned char* in, unsigned char* out) {
  int* s = key->data;
  unsigned x = static_cast<unsigned>(key->x);
  unsigned y = static_cast<unsigned>(key->y);
  for (std::size_t i = 0; i < length; ++i) {
    x = (x + 1) & 0xFF;
    const int tx = s[x];
    y = (y + static_cast<unsigned>(tx)) & 0xFF;
    const int ty = s[y];
    s[x] = ty;
    s[y] = tx;
    out[i] = static_cast<unsigned char>(in[i] ^ s[static_cast<unsigned>(tx + ty) & 0xFF]);
  }
  key->x = static_cast<int>(x);
  key->y = static_cast<int>(y);
}

const char* RC4_options() { return "rc4(idx,int)"; }
