// The RC2 key expansion of RFC 2268, section 2.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/rc2/rc2.h"
#include "crypto/rc2/tables.h"

// Side channels: the expansion's table look-ups on key bytes leak the key through cache timing.
void RC2_set_key(RC2_KEY* key, int length, const unsigned char* data, int bits) {
  static constexpr unsigned char kZero = 0;
  if (length <= 0 || data == nullptr) {
    length = 1;
    data = &kZero;
  }
  if (length > 128) length = 128;
  if (bits <= 0 || bits > 1024) bits = 1024;
  unsigned char l[128];
  WipeOnExit wipe(l, sizeof l);
  std::memcpy(l, data, static_cast<std::size_t>(length));
  for (int i = length; i < 128; ++i) l[i] = rc2_tables::kPiTable[(l[i - 1] + l[i - length]) & 0xFF];
  // Reduce the search space to the effective bits: T8 bytes, the top one masked.
  const int t8 = (bits + 7) / 8;
  const unsigned tm = 0xFFU >> (8 * t8 - bits);
  l[128 - t8] = rc2_tables::kPiTable[l[128 - t8] & tm];
  for (int i = 127 - t8; i >= 0; --i) l[i] = rc2_tables::kPiTable[l[i + 1] ^ l[i + t8]];
  for (int i = 0; i < 64; ++i) key->data[i] = l[2 * i] | (std::uint32_t{l[2 * i + 1]} << 8);
}
