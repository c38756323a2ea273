// The RC2 block function of RFC 2268, sections 3 and 4, for the modes: mixing and mashing
// rounds on four 16-bit words. The steps are one long chain, so the words are 16-bit
// values throughout, which lets each rotation be one instruction where the processor has
// 16-bit rotations; the expanded key words are 16-bit values in 32-bit words.
#pragma once

#include <cstdint>

#include "crypto/rc2/rc2.h"

namespace rc2_core {

using Word = std::uint16_t;

[[gnu::always_inline]] inline Word rotl(Word x, int n) {
  return static_cast<Word>((x << n) | (x >> (16 - n)));
}
[[gnu::always_inline]] inline Word rotr(Word x, int n) {
  return static_cast<Word>((x >> n) | (x << (16 - n)));
}
[[gnu::always_inline]] inline Word key_word(const std::uint32_t* k, unsigned i) {
  return static_cast<Word>(k[i]);
}

// One mixing round: the four MIX steps with key words k[0] to k[3].
[[gnu::always_inline]] inline void mix(Word& r0, Word& r1, Word& r2, Word& r3, const std::uint32_t* k) {
  r0 = rotl(static_cast<Word>(r0 + key_word(k, 0) + (r3 & r2) + (~r3 & r1)), 1);
  r1 = rotl(static_cast<Word>(r1 + key_word(k, 1) + (r0 & r3) + (~r0 & r2)), 2);
  r2 = rotl(static_cast<Word>(r2 + key_word(k, 2) + (r1 & r0) + (~r1 & r3)), 3);
  r3 = rotl(static_cast<Word>(r3 + key_word(k, 3) + (r2 & r1) + (~r2 & r0)), 5);
}

[[gnu::always_inline]] inline void mash(Word& r0, Word& r1, Word& r2, Word& r3, const std::uint32_t* k) {
  r0 = static_cast<Word>(r0 + key_word(k, r3 & 63U));
  r1 = static_cast<Word>(r1 + key_word(k, r0 & 63U));
  r2 = static_cast<Word>(r2 + key_word(k, r1 & 63U));
  r3 = static_cast<Word>(r3 + key_word(k, r2 & 63U));
}

// The inverse of one mixing round that used key words k[0] to k[3].
[[gnu::always_inline]] inline void unmix(Word& r0, Word& r1, Word& r2, Word& r3, const std::uint32_t* k) {
  r3 = static_cast<Word>(rotr(r3, 5) - key_word(k, 3) - (r2 & r1) - (~r2 & r0));
  r2 = static_cast<Word>(rotr(r2, 3) - key_word(k, 2) - (r1 & r0) - (~r1 & r3));
  r1 = static_cast<Word>(rotr(r1, 2) - key_word(k, 1) - (r0 & r3) - (~r0 & r2));
  r0 = static_cast<Word>(rotr(r0, 1) - key_word(k, 0) - (r3 & r2) - (~r3 & r1));
}

[[gnu::always_inline]] inline void unmash(Word& r0, Word& r1, Word& r2, Word& r3, const std::uint32_t* k) {
  r3 = static_cast<Word>(r3 - key_word(k, r2 & 63U));
  r2 = static_cast<Word>(r2 - key_word(k, r1 & 63U));
  r1 = static_cast<Word>(r1 - key_word(k, r0 & 63U));
  r0 = static_cast<Word>(r0 - key_word(k, r3 & 63U));
}

// Five mixing rounds, a mashing round, six mixing rounds, a mashing round, five mixing rounds.
[[gnu::always_inline]] inline void encrypt(Word* w, const RC2_KEY* key) {
  const std::uint32_t* k = key->data;
  Word r0 = w[0], r1 = w[1], r2 = w[2], r3 = w[3];
  for (int i = 0; i < 5; ++i) mix(r0, r1, r2, r3, k + 4 * i);
  mash(r0, r1, r2, r3, k);
  for (int i = 5; i < 11; ++i) mix(r0, r1, r2, r3, k + 4 * i);
  mash(r0, r1, r2, r3, k);
  for (int i = 11; i < 16; ++i) mix(r0, r1, r2, r3, k + 4 * i);
  w[0] = r0;
  w[1] = r1;
  w[2] = r2;
  w[3] = r3;
}

[[gnu::always_inline]] inline void decrypt(Word* w, const RC2_KEY* key) {
  const std::uint32_t* k = key->data;
  Word r0 = w[0], r1 = w[1], r2 = w[2], r3 = w[3];
  for (int i = 15; i >= 11; --i) unmix(r0, r1, r2, r3, k + 4 * i);
  unmash(r0, r1, r2, r3, k);
  for (int i = 10; i >= 5; --i) unmix(r0, r1, r2, r3, k + 4 * i);
  unmash(r0, r1, r2, r3, k);
  for (int i = 4; i >= 0; --i) unmix(r0, r1, r2, r3, k + 4 * i);
  w[0] = r0;
  w[1] = r1;
  w[2] = r2;
  w[3] = r3;
}

// The words are little-endian byte pairs (RFC 2268, section 3).
inline void load(const unsigned char* p, Word* w) {
  for (int i = 0; i < 4; ++i) w[i] = static_cast<Word>(p[2 * i] | (p[2 * i + 1] << 8));
}
inline void store(const Word* w, unsigned char* p) {
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = static_cast<unsigned char>(w[i]);
    p[2 * i + 1] = static_cast<unsigned char>(w[i] >> 8);
  }
}

}  // namespace rc2_core
