#include <bit>

#include "crypto/md_block/md_block.h"
#include "crypto/sha/sha.h"

namespace {

constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Nested rotations: rotr(x ^ rotr(x ^ rotr(x, c), b), a) equals rotr(x, a) ^
// rotr(x, a + b) ^ rotr(x, a + b + c), with one copy of x fewer on targets whose rotate
// overwrites its operand.
inline std::uint32_t big_sigma0(std::uint32_t x) {
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 9), 11), 2);
}
inline std::uint32_t big_sigma1(std::uint32_t x) {
  return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 14), 5), 6);
}
inline std::uint32_t small_sigma0(std::uint32_t x) { return std::rotr(x ^ std::rotr(x, 11), 7) ^ (x >> 3); }
inline std::uint32_t small_sigma1(std::uint32_t x) { return std::rotr(x ^ std::rotr(x, 2), 17) ^ (x >> 10); }

// The schedule is a rolling window of 16 words (constant indices once unrolled).
#define SHA256_LOAD(i) (w[i] = md_load_be32(p + 4 * (i)))
#define SHA256_NEXT(i) \
  (w[(i)&15] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + small_sigma0(w[((i) + 1) & 15]))
// h takes the round's sum; d += h makes the next e, and h becomes the next a. Maj(a,b,c)
// is b ^ ((a ^ b) & (b ^ c)), and a ^ b of this round is b ^ c of the next, so the term
// carries over in ab/bc.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, k, x) \
  do {                                             \
    h += (x) + (k);                                \
    h += big_sigma1(e) + (g ^ (e & (f ^ g)));      \
    d += h;                                        \
    ab = a ^ b;                                    \
    h += big_sigma0(a) + (b ^ (ab & bc));          \
    bc = ab;                                       \
  } while (0)
#define SHA256_EIGHT(W, i)                                       \
  SHA256_ROUND(a, b, c, d, e, f, g, h, kK[i], W(i));             \
  SHA256_ROUND(h, a, b, c, d, e, f, g, kK[(i) + 1], W((i) + 1)); \
  SHA256_ROUND(g, h, a, b, c, d, e, f, kK[(i) + 2], W((i) + 2)); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, kK[(i) + 3], W((i) + 3)); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, kK[(i) + 4], W((i) + 4)); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, kK[(i) + 5], W((i) + 5)); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, kK[(i) + 6], W((i) + 6)); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, kK[(i) + 7], W((i) + 7))

// Side channels: constant time: additions, rotations and logic only, the time set by the count.
void sha256_blocks(SHA256_STATE* state, const unsigned char* p, std::size_t count) {
  std::uint32_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3];
  std::uint32_t e = state->h[4], f = state->h[5], g = state->h[6], h = state->h[7];
  std::uint32_t w[16];
  for (; count != 0; --count, p += 64) {
    std::uint32_t ab, bc = b ^ c;
    SHA256_EIGHT(SHA256_LOAD, 0);
    SHA256_EIGHT(SHA256_LOAD, 8);
    SHA256_EIGHT(SHA256_NEXT, 16);
    SHA256_EIGHT(SHA256_NEXT, 24);
    SHA256_EIGHT(SHA256_NEXT, 32);
    SHA256_EIGHT(SHA256_NEXT, 40);
    SHA256_EIGHT(SHA256_NEXT, 48);
    SHA256_EIGHT(SHA256_NEXT, 56);
    a += state->h[0];
    b += state->h[1];
    c += state->h[2];
    d += state->h[3];
    e += state->h[4];
    f += state->h[5];
    g += state->h[6];
    h += state->h[7];
    state->h[0] = a;
    state->h[1] = b;
    state->h[2] = c;
    state->h[3] = d;
    state->h[4] = e;
    state->h[5] = f;
    state->h[6] = g;
    state->h[7] = h;
  }
}

#undef SHA256_LOAD
#undef SHA256_NEXT
#undef SHA256_ROUND
#undef SHA256_EIGHT

void sha256_start(SHA256_STATE* state, const std::uint32_t (&iv)[8], std::uint32_t output_length) {
  *state = SHA256_STATE{};
  for (int i = 0; i < 8; ++i) state->h[i] = iv[i];
  state->output_length = output_length;
}

}  // namespace

int SHA224_Init(SHA256_STATE* state) {
  static constexpr std::uint32_t kIv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                           0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  sha256_start(state, kIv, SHA224_DIGEST_LENGTH);
  return 1;
}

int SHA256_Init(SHA256_STATE* state) {
  static constexpr std::uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  sha256_start(state, kIv, SHA256_DIGEST_LENGTH);
  return 1;
}

int SHA256_Update(SHA256_STATE* state, const void* data, std::size_t length) {
  md_block64_absorb(state, data, length, sha256_blocks);
  return 1;
}

int SHA256_Final(unsigned char* output, SHA256_STATE* state) {
  md_block64_pad(state, true, sha256_blocks);
  if (state->output_length > SHA256_DIGEST_LENGTH) return 0;
  // 28 and 32 are the two lengths the start routines set; any other is honoured as
  // whole words.
  const std::uint32_t words = state->output_length / 4;
  for (std::uint32_t i = 0; i < words; ++i) md_store_be32(output + 4 * i, state->h[i]);
  return 1;
}
