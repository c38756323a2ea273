// Bit lengths and comparisons.
#include <array>

#include "crypto/bn/internal.h"

namespace {

// The bit length of every byte value.
constexpr std::array<unsigned char, 256> kByteBits = [] {
  std::array<unsigned char, 256> bits{};
  for (int v = 1; v < 256; ++v) bits[v] = static_cast<unsigned char>(bits[v / 2] + 1);
  return bits;
}();

}  // namespace

int BN_num_bits_word(BN_WORD w) {
  // The first shift from the top that leaves something finds the top non-zero byte.
  for (int shift = BN_WORD_BITS - 8; shift > 0; shift -= 8) {
    if ((w >> shift) != 0) return shift + kByteBits[(w >> shift) & 0xFF];
  }
  return kByteBits[w & 0xFF];
}

int BN_num_bits(const BIGNUM* a) {
  if (a->used == 0) return 0;
  return (a->used - 1) * BN_WORD_BITS + BN_num_bits_word(a->words[a->used - 1]);
}

int BN_ucmp(const BIGNUM* a, const BIGNUM* b) {
  if (a->used != b->used) return a->used - b->used;
  for (int i = a->used - 1; i >= 0; --i) {
    if (a->words[i] != b->words[i]) return a->words[i] > b->words[i] ? 1 : -1;
  }
  return 0;
}

int BN_cmp(const BIGNUM* a, const BIGNUM* b) {
  if (a == nullptr || b == nullptr) {
    if (a != nullptr) return -1;
    return b != nullptr ? 1 : 0;
  }
  if (a->negative != b->negative) return a->negative != 0 ? -1 : 1;
  // Equal signs: a larger magnitude is the larger value unless both are negative.
  const int larger = a->negative != 0 ? -1 : 1;
  if (a->used != b->used) return a->used > b->used ? larger : -larger;
  for (int i = a->used - 1; i >= 0; --i) {
    if (a->words[i] != b->words[i]) return a->words[i] > b->words[i] ? larger : -larger;
  }
  return 0;
}
