#include <bit>

#include "crypto/md_block/md_block.h"
#include "crypto/sha/sha.h"

namespace {

constexpr std::uint32_t kK1 = 0x5a827999, kK2 = 0x6ed9eba1, kK3 = 0x8f1bbcdc, kK4 = 0xca62c1d6;

inline std::uint32_t sha1_ch(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
inline std::uint32_t sha1_parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
// The two terms are disjoint bit sets, so they are added: the halves run in parallel.
inline std::uint32_t sha1_maj(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (b & c) + (d & (b ^ c));
}

// The message schedule lives in a rolling window of 16 words; every index below is a
// constant once the rounds are unrolled, so the window stays in registers or fixed slots.
#define SHA1_LOAD(i) (w[i] = md_load_be32(p + 4 * (i)))
#define SHA1_NEXT(i) \
  (w[(i)&15] = std::rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_ROUND(a, b, c, d, e, f, k, x) \
  do {                                     \
    e += (x) + (k);                        \
    e += f(b, c, d);                       \
    e += std::rotl(a, 5);                  \
    b = std::rotl(b, 30);                  \
  } while (0)
// Five rounds bring the variables back to their names.
#define SHA1_FIVE(f, k, W, i)                  \
  SHA1_ROUND(a, b, c, d, e, f, k, W(i));       \
  SHA1_ROUND(e, a, b, c, d, f, k, W((i) + 1)); \
  SHA1_ROUND(d, e, a, b, c, f, k, W((i) + 2)); \
  SHA1_ROUND(c, d, e, a, b, f, k, W((i) + 3)); \
  SHA1_ROUND(b, c, d, e, a, f, k, W((i) + 4))

// Side channels: constant time: additions, rotations and logic only, the time set by the count.
void sha1_blocks(SHA1_STATE* state, const unsigned char* p, std::size_t count) {
  std::uint32_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3], e = state->h[4];
  std::uint32_t w[16];
  for (; count != 0; --count, p += 64) {
    const std::uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;
    SHA1_FIVE(sha1_ch, kK1, SHA1_LOAD, 0);
    SHA1_FIVE(sha1_ch, kK1, SHA1_LOAD, 5);
    SHA1_FIVE(sha1_ch, kK1, SHA1_LOAD, 10);
    SHA1_ROUND(a, b, c, d, e, sha1_ch, kK1, SHA1_LOAD(15));
    SHA1_ROUND(e, a, b, c, d, sha1_ch, kK1, SHA1_NEXT(16));
    SHA1_ROUND(d, e, a, b, c, sha1_ch, kK1, SHA1_NEXT(17));
    SHA1_ROUND(c, d, e, a, b, sha1_ch, kK1, SHA1_NEXT(18));
    SHA1_ROUND(b, c, d, e, a, sha1_ch, kK1, SHA1_NEXT(19));
    SHA1_FIVE(sha1_parity, kK2, SHA1_NEXT, 20);
    SHA1_FIVE(sha1_parity, kK2, SHA1_NEXT, 25);
    SHA1_FIVE(sha1_parity, kK2, SHA1_NEXT, 30);
    SHA1_FIVE(sha1_parity, kK2, SHA1_NEXT, 35);
    SHA1_FIVE(sha1_maj, kK3, SHA1_NEXT, 40);
    SHA1_FIVE(sha1_maj, kK3, SHA1_NEXT, 45);
    SHA1_FIVE(sha1_maj, kK3, SHA1_NEXT, 50);
    SHA1_FIVE(sha1_maj, kK3, SHA1_NEXT, 55);
    SHA1_FIVE(sha1_parity, kK4, SHA1_NEXT, 60);
    SHA1_FIVE(sha1_parity, kK4, SHA1_NEXT, 65);
    SHA1_FIVE(sha1_parity, kK4, SHA1_NEXT, 70);
    SHA1_FIVE(sha1_parity, kK4, SHA1_NEXT, 75);
    a += aa;
    b += bb;
    c += cc;
    d += dd;
    e += ee;
  }
  state->h[0] = a;
  state->h[1] = b;
  state->h[2] = c;
  state->h[3] = d;
  state->h[4] = e;
}

#undef SHA1_LOAD
#undef SHA1_NEXT
#undef SHA1_ROUND
#undef SHA1_FIVE

}  // namespace

int SHA1_Init(SHA1_STATE* state) {
  *state = SHA1_STATE{};
  state->h[0] = 0x67452301;
  state->h[1] = 0xefcdab89;
  state->h[2] = 0x98badcfe;
  state->h[3] = 0x10325476;
  state->h[4] = 0xc3d2e1f0;
  return 1;
}

int SHA1_Update(SHA1_STATE* state, const void* data, std::size_t length) {
  md_block64_absorb(state, data, length, sha1_blocks);
  return 1;
}

int SHA1_Final(unsigned char* output, SHA1_STATE* state) {
  md_block64_pad(state, true, sha1_blocks);
  for (int i = 0; i < 5; ++i) md_store_be32(output + 4 * i, state->h[i]);
  return 1;
}
